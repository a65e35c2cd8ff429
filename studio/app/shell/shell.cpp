// The program's side of the window shell: the calls of shell.hpp, forwarded to the window
// module, and the module's loading. Nothing here reads the toolkit's headers.
#include "studio/app/shell/shell.hpp"

#include "common/check.hpp"
#include "common/log.hpp"
#include "studio/app/shell/bridge.hpp"
#include "studio/app/shell/window_module.hpp"

#include <dlfcn.h>

#include <system_error>

#include <fmt/format.h>

namespace tavix::studio::shell {
namespace fs = std::filesystem;

namespace {

// The module keeps a pointer to this table and calls through it later, so the table has static
// storage. The initialisers are positional and must follow the field order of ProgramEntry. Each
// lambda captures nothing, which is what lets it convert to a plain function pointer.
const ProgramEntry kProgram{
    kWindowModuleVersion,
    [](std::string_view area, std::string_view message) { log_line(area, message); },
    [](std::string_view message) { log_plain(message); },
    [](std::string_view expression, std::string_view detail, const std::source_location& where) {
        // Handing on `where` keeps the place of the check that failed inside the module, not this
        // line.
        check_failed(expression, detail, where);
    },
    [] { return bridge_script(); },
    [](std::string_view message) { return parse_request(message); },
    [](std::uint64_t id, bool ok, const json::Json& value) { return settle_script(id, ok, value); },
    [](std::string_view name, const json::Json& payload) { return event_script(name, payload); },
    [](std::string_view uri) { return origin_of_uri(uri); },
    [](ScriptQueue& queue, std::string script, ScriptQueue::Kind kind) { return queue.offer(std::move(script), kind); },
    [](ScriptQueue& queue) { return queue.loaded(); },
    [](ScriptQueue& queue) { queue.loading(); },
};

} // namespace

// The checks run from cheap to costly: file, dlopen, entry symbol, version. For `/opt/t/bin` it
// tries `/opt/t/bin/tavix-studio-window.so`, then
// `/opt/t/lib/tavix-studio/tavix-studio-window.so`. Pass the folder without a trailing slash:
// parent_path() of `/opt/t/bin/` is `/opt/t/bin`, which would put the second place under bin.
Result<const ModuleEntry*> load_window_module(const fs::path& folder) {
    const fs::path beside = folder / kWindowModuleFile;
    const fs::path installed = folder.parent_path() / "lib" / "tavix-studio" / kWindowModuleFile;
    std::error_code ec;
    // The file beside the program wins when both exist. With the error_code overload, an entry
    // that cannot be examined counts as absent instead of throwing.
    const fs::path& path = fs::is_regular_file(beside, ec) ? beside : installed;
    if (!fs::is_regular_file(path, ec))
        return fail(fmt::format("the window module is missing: neither {} nor {} exists; this installation of Tavix "
                                "Studio is incomplete (reinstall it to open windows)",
                                beside.string(), installed.string()));
    // Kept for the process's life: the applications' objects and callbacks are its code.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // RTLD_NOW resolves the module's symbols at load, so a missing toolkit library or function is
    // reported here and not in the middle of a later call. RTLD_LOCAL keeps the module's symbols
    // out of the lookup for libraries loaded afterwards.
    if (!handle) {
        // dlerror() clears its message once read, so it is called a single time and its answer
        // kept.
        const char* reason = ::dlerror();
        return fail(fmt::format("cannot load the window module {}: {}", path.string(), reason ? reason : "unknown"));
    }
    // A library of another kind loads well but lacks the symbol; dlsym then gives null, and the
    // entry is not called.
    auto entry = reinterpret_cast<WindowModuleEntry>(::dlsym(handle, kWindowModuleEntry));
    const ModuleEntry* module = entry ? entry(&kProgram) : nullptr;
    // Versions are compared on both sides: the module answers null to a program of another
    // version, and the program checks the table it gets back. `version` is the first field of both
    // tables, so it can be read before the rest is relied on.
    if (!module || module->version != kWindowModuleVersion)
        return fail(fmt::format("{} is not a window module of this program", path.string()));
    return module;
}

Result<const ModuleEntry*> window_module() {
    // The static's initialiser runs once, even with several threads calling. A failure is kept as
    // well: a module installed later is not noticed until the program restarts.
    static const Result<const ModuleEntry*> loaded = []() -> Result<const ModuleEntry*> {
        std::error_code ec;
        // The link names the real executable, so a start through a symlink in another folder still
        // finds the module beside the binary.
        const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        if (ec) return fail("cannot find the program's own folder: " + ec.message());
        return load_window_module(exe.parent_path());
    }();
    return loaded;
}

// ---- App ---------------------------------------------------------------------------------

Result<std::unique_ptr<App>> App::create(AppOptions options) {
    const ModuleEntry* module = TAVIX_TRY(window_module());
    auto impl = TAVIX_TRY(module->create(std::move(options)));
    // The constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<App>(new App(std::move(impl)));
}

App::~App() {
    // Teardown is called outright because dropping this reference may not destroy the Impl: an
    // AppCalls from AppHandle::lock() or queued work from exiter() can still share it.
    if (impl_) impl_->teardown();
}

Result<int> App::run(const std::function<Status(App&)>& setup, const std::function<void(int)>& on_exit) {
    // The module knows nothing of App, so setup is wrapped to take no argument. An empty `setup`
    // leaves `own_setup` empty too; a wrapper around it would look callable and throw
    // bad_function_call. Capturing by reference relies on the module using `own_setup` only while
    // run() lasts.
    std::function<Status()> own_setup;
    if (setup) own_setup = [&] { return setup(*this); };
    return impl_->run(own_setup, on_exit);
}

std::optional<AppCalls> AppHandle::lock() const {
    auto impl = impl_.lock();
    // Two ways to be over: the object is destroyed, or it is torn down but still shared by another
    // holder. The AppCalls returned owns a share, so the object outlasts that use even if the App
    // is destroyed meanwhile.
    if (!impl || impl->gone()) return std::nullopt;
    return AppCalls(std::move(impl));
}

// ---- AppCalls ----------------------------------------------------------------------------

void AppCalls::dispatch(std::function<void()> work) {
    // This and most calls below are virtual calls on the module's Impl, so the program links
    // against none of the module's symbols.
    impl_->dispatch(std::move(work));
}

void AppCalls::exit(int code) {
    impl_->exit(code);
}

std::function<void(int)> AppCalls::exiter() const {
    // The returned function holds a weak reference, so a caller that keeps it does not keep the
    // application. The queued work holds a strong one, so the object still exists when the exit
    // runs.
    std::weak_ptr<Impl> weak = impl_;
    return [weak](int code) {
        if (auto impl = weak.lock()) impl->dispatch([impl, code] { impl->exit(code); });
    };
}

void AppCalls::emit(std::string_view event, const json::Json& payload) {
    impl_->emit(event, payload);
}

void AppCalls::post_work(std::function<void()> work) {
    impl_->post_work(std::move(work));
}

Status AppCalls::open_window(const WindowSpec& spec) {
    return impl_->open_window(spec);
}

bool AppCalls::has_window(std::string_view label) const {
    return impl_->has_window(label);
}

void AppCalls::on_window_event(std::string_view label, std::function<void(WindowEvent)> handler) {
    impl_->on_window_event(label, std::move(handler));
}

double AppCalls::monitor_scale() const {
    return impl_->monitor_scale();
}

Status AppCalls::set_zoom(std::string_view label, double factor) {
    return impl_->set_zoom(label, factor);
}

bool AppCalls::is_focused(std::string_view label) {
    return impl_->is_focused(label);
}

void AppCalls::focus(std::string_view label) {
    impl_->focus(label);
}

void AppCalls::request_attention(std::string_view label) {
    impl_->request_attention(label);
}

std::optional<std::pair<int, int>> AppCalls::window_size(std::string_view label) {
    return impl_->window_size(label);
}

void AppCalls::message(std::string_view title, std::string_view text, MessageKind kind, bool wait) {
    impl_->message(title, text, kind, wait);
}

std::optional<bool> AppCalls::confirm(std::string_view title, std::string_view text) {
    return impl_->confirm(title, text);
}

Result<std::optional<fs::path>> AppCalls::pick_folder() {
    return impl_->pick_folder();
}

Result<std::optional<fs::path>> AppCalls::pick_file(std::string_view title, const std::vector<std::string>& extensions,
                                                    const std::optional<fs::path>& folder) {
    return impl_->pick_file(title, extensions, folder);
}

Result<std::optional<fs::path>> AppCalls::save_file(std::string_view title, std::string_view proposed,
                                                    const std::vector<std::string>& extensions) {
    return impl_->save_file(title, proposed, extensions);
}

Status AppCalls::open_url(std::string_view url) {
    // A static call with no Impl to go through, so it uses the module's table. It may be what
    // loads the module, and then its error can be a loading error rather than the opener's.
    const ModuleEntry* module = TAVIX_TRY(window_module());
    return module->open_url(url);
}

void AppCalls::notify(std::string_view title, std::string_view body) {
    impl_->notify(title, body);
}

void AppCalls::set_badge_count(std::string_view desktop_entry, std::optional<std::int64_t> count) {
    impl_->set_badge_count(desktop_entry, count);
}

Result<std::string> AppCalls::evaluate(std::string_view label, std::string_view function_body) {
    return impl_->evaluate(label, function_body);
}

Status AppCalls::snapshot_png(std::string_view label, const fs::path& file) {
    return impl_->snapshot_png(label, file);
}

void AppCalls::set_dialog_responder(std::function<DialogReply(const DialogShown&)> responder) {
    impl_->set_dialog_responder(std::move(responder));
}

} // namespace tavix::studio::shell
