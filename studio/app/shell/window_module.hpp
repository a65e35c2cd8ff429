#pragma once
// The window module: the toolkit's side of the window shell (GTK, WebKit and what they load),
// built as a shared module that the program loads when it creates its first application. A
// process that serves pages or runs a command line never maps those libraries.
//
// The module is found in the program's own folder, read from /proc/self/exe (never a search
// path): `<folder>/tavix-studio-window.so`, or `<folder>/../lib/tavix-studio/` as installed.
// It calls nothing of the program by name: what it needs of the program (the log, the checks,
// the page bridge's texts) comes through ProgramEntry, so the process keeps one log sink and one
// bridge; the program reaches the module through ModuleEntry and AppCalls::Impl.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/app/shell/bridge.hpp"
#include "studio/app/shell/shell.hpp"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavix::studio::shell {

inline constexpr std::string_view kWindowModuleFile = "tavix-studio-window.so";
// Raised whenever ProgramEntry, ModuleEntry, AppCalls::Impl or the records they pass change.
inline constexpr std::uint32_t kWindowModuleVersion = 1;
inline constexpr const char* kWindowModuleEntry = "tavix_studio_window_entry";

// One application of the module: AppCalls' and App's work, on the toolkit.
struct AppCalls::Impl {
    Impl() = default;
    Impl(const Impl&) = delete;
    virtual ~Impl() = default;

    // App: `setup` runs on the main thread before the loop, `on_exit` after it.
    [[nodiscard]] virtual Result<int> run(const std::function<Status()>& setup,
                                          const std::function<void(int)>& on_exit) = 0;
    virtual void teardown() = 0;
    // The application has been torn down.
    virtual bool gone() const = 0;

    virtual void dispatch(std::function<void()> work) = 0;
    virtual void exit(int code) = 0;
    virtual void emit(std::string_view event, const json::Json& payload) = 0;
    virtual void post_work(std::function<void()> work) = 0;
    [[nodiscard]] virtual Status open_window(const WindowSpec& spec) = 0;
    virtual bool has_window(std::string_view label) const = 0;
    virtual void on_window_event(std::string_view label, std::function<void(WindowEvent)> handler) = 0;
    virtual double monitor_scale() const = 0;
    [[nodiscard]] virtual Status set_zoom(std::string_view label, double factor) = 0;
    virtual bool is_focused(std::string_view label) = 0;
    virtual void focus(std::string_view label) = 0;
    virtual void request_attention(std::string_view label) = 0;
    virtual std::optional<std::pair<int, int>> window_size(std::string_view label) = 0;
    virtual void message(std::string_view title, std::string_view text, MessageKind kind, bool wait) = 0;
    virtual std::optional<bool> confirm(std::string_view title, std::string_view text) = 0;
    [[nodiscard]] virtual Result<std::optional<std::filesystem::path>> pick_folder() = 0;
    [[nodiscard]] virtual Result<std::optional<std::filesystem::path>>
    pick_file(std::string_view title, const std::vector<std::string>& extensions,
              const std::optional<std::filesystem::path>& folder) = 0;
    [[nodiscard]] virtual Result<std::optional<std::filesystem::path>>
    save_file(std::string_view title, std::string_view proposed, const std::vector<std::string>& extensions) = 0;
    virtual void notify(std::string_view title, std::string_view body) = 0;
    virtual void set_badge_count(std::string_view desktop_entry, std::optional<std::int64_t> count) = 0;
    [[nodiscard]] virtual Result<std::string> evaluate(std::string_view label, std::string_view function_body) = 0;
    [[nodiscard]] virtual Status snapshot_png(std::string_view label, const std::filesystem::path& file) = 0;
    virtual void set_dialog_responder(std::function<DialogReply(const DialogShown&)> responder) = 0;
};

// What the program lends the module.
struct ProgramEntry {
    std::uint32_t version = kWindowModuleVersion;
    void (*log_line)(std::string_view area, std::string_view message);
    void (*log_plain)(std::string_view message);
    void (*check_failed)(std::string_view expression, std::string_view detail, const std::source_location& where);
    std::string (*bridge_script)();
    std::expected<Request, BadRequest> (*parse_request)(std::string_view message);
    std::string (*settle_script)(std::uint64_t id, bool ok, const json::Json& value);
    std::string (*event_script)(std::string_view name, const json::Json& payload);
    std::string (*origin_of_uri)(std::string_view uri);
    bool (*queue_offer)(ScriptQueue& queue, std::string script, ScriptQueue::Kind kind);
    std::deque<std::string> (*queue_loaded)(ScriptQueue& queue);
    void (*queue_loading)(ScriptQueue& queue);
};

// What the module gives the program.
struct ModuleEntry {
    std::uint32_t version = kWindowModuleVersion;
    // Fails without a display.
    Result<std::shared_ptr<AppCalls::Impl>> (*create)(AppOptions options);
    // The desktop's default opener.
    Status (*open_url)(std::string_view url);
};

// The module's one exported function: none when `program` is of another version.
using WindowModuleEntry = const ModuleEntry* (*)(const ProgramEntry* program);

// The module of this program, loaded on the first call (its outcome kept): the module beside
// the program's own executable.
[[nodiscard]] Result<const ModuleEntry*> window_module();

// The module in `folder` (the executable's folder) or in `folder/../lib/tavix-studio`. Errors:
// "the window module is missing: ..." when neither file exists, "cannot load the window module
// {path}: {reason}", "{path} is not a window module of this program".
[[nodiscard]] Result<const ModuleEntry*> load_window_module(const std::filesystem::path& folder);

} // namespace tavix::studio::shell
