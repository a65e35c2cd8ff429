#pragma once
// The window shell: a native window with a web view showing the embedded user interface,
// page-to-program calls through one command handler, events from the program to the page,
// native dialogs, a link opener, notifications and an orderly exit.
//
// Only the main thread touches the toolkit. Other threads reach it through `dispatch`; the
// blocking helpers (dialogs, focus queries) post their work there and wait, so they must be
// called from worker threads (on the main thread they run inline or in a nested loop).
// The toolkit's side lives in a module of its own (studio/app/shell/window_module.hpp), loaded
// when the first application is created: a process that opens no window never maps the
// toolkit's libraries.
#include "common/expected.hpp"
#include "common/json/json.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::studio::shell {

struct Asset {
    std::string_view path; // "/index.html"
    std::string_view mime;
    std::string_view bytes;
};

// The scheme and origin of the embedded user interface.
inline constexpr std::string_view kScheme = "tavix";
inline constexpr std::string_view kOrigin = "tavix://localhost";

// Page permissions a window may be given (its capability).
namespace permission {
inline constexpr std::string_view set_zoom = "core:webview:allow-set-webview-zoom";
inline constexpr std::string_view crash_report_breadcrumb = "sentry:allow-breadcrumb";
inline constexpr std::string_view crash_report_envelope = "sentry:allow-envelope";
} // namespace permission

// The crash-report bridge: the page's own crash reporter hands its reports to the native client.
inline constexpr std::string_view kCrashReportPlugin = "sentry";

// One command of a plug-in, called as "plugin:<name>|<command>" by a page whose window has the
// permission "<name>:allow-<command>". Runs on the main thread; its answer settles the call.
using PluginCommand = std::function<Result<json::Json>(std::string_view command, const json::Json& args)>;

class App;
class AppCalls;

// Settles one page call exactly once, from any thread. A responder dropped unsettled rejects
// the call, so no page promise is left waiting. Inline: the window module settles and drops
// responders too, and calls nothing of the program by name.
class Responder {
public:
    // Where the answer goes: the window module's own.
    struct State {
        State() = default;
        State(const State&) = delete;
        virtual ~State() = default;
        // Called at most once, by the responder that settles first.
        virtual void settle(bool ok, json::Json value) = 0;
        std::atomic<bool> settled{false};
    };

    explicit Responder(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Responder(Responder&&) noexcept = default;
    Responder& operator=(Responder&&) noexcept = default;
    Responder(const Responder&) = delete;
    ~Responder() {
        if (state_ && !state_->settled.load()) reject(json::Json("the command ended without an answer"));
    }

    void resolve(json::Json value) { settle(true, std::move(value)); }
    void reject(json::Json value) { settle(false, std::move(value)); }

private:
    void settle(bool ok, json::Json value) {
        if (!state_ || state_->settled.exchange(true)) return;
        state_->settle(ok, std::move(value));
    }

    std::shared_ptr<State> state_;
};

struct Invocation {
    std::string window;
    std::string command;
    json::Json args;
    Responder responder;
};

enum class WindowEvent { Focused, Unfocused, Closed };

struct WindowSpec {
    std::string label;
    std::string url; // a page of the embedded interface ("index.html") or an http(s) address
    std::string title;
    int width = 800; // inner size, logical pixels
    int height = 600;
    std::string init_script; // runs before the page's own scripts
    bool bridge = true;      // window.__TAVIX__ for this window's pages
    std::vector<std::string> permissions;
    // Pages of this origin may use the bridge; the embedded origin when empty.
    std::string allowed_origin;
};

enum class MessageKind { Info, Error };

// Long enough for a page call that is about to end; not so long that a quit seems to hang.
inline constexpr std::chrono::milliseconds kExitWait = std::chrono::seconds(5);

struct AppOptions {
    std::span<const Asset> assets;
    std::string content_security_policy;
    // Page calls of program commands, on the main thread; none: every such call is unknown.
    std::function<void(Invocation)> command_handler;
    bool dialogs = false;
    bool opener = false;
    bool notifications = false;
    // Plug-ins by name; a call of a plug-in that is not here is refused.
    std::map<std::string, PluginCommand, std::less<>> plugins;
    // How long the exit waits for page calls still running; it then goes on without them.
    std::chrono::milliseconds exit_wait = kExitWait;
};

// What a test answers to a dialog the shell shows.
struct DialogShown {
    enum class Kind { Message, Confirm, PickFolder, PickFile, SaveFile } kind;
    std::string title;
    std::string text;
};
struct DialogReply {
    bool accept = false;
    std::optional<std::filesystem::path> path;
};

// What the application does for its callers. The App that runs it is one; an AppHandle gives
// another, for one use, while the application runs.
class AppCalls {
public:
    // Any thread.
    void dispatch(std::function<void()> work);
    void exit(int code);
    // exit() for callers that may outlive the application (a signal watcher): does nothing
    // once the application is gone.
    std::function<void(int)> exiter() const;
    void emit(std::string_view event, const json::Json& payload);
    // Work that outlives a page call, apart from the core runtime: each piece on a thread of
    // its own, so one that waits holds no other.
    void post_work(std::function<void()> work);

    // Main thread.
    [[nodiscard]] Status open_window(const WindowSpec& spec);
    bool has_window(std::string_view label) const;
    void on_window_event(std::string_view label, std::function<void(WindowEvent)> handler);
    // The primary monitor's scale; 1.0 without one.
    double monitor_scale() const;

    // Any thread; work hops to the main thread where needed. A missing window: false / nothing
    // / "no main window".
    [[nodiscard]] Status set_zoom(std::string_view label, double factor);
    bool is_focused(std::string_view label);
    void focus(std::string_view label);
    void request_attention(std::string_view label);
    std::optional<std::pair<int, int>> window_size(std::string_view label);

    // Dialogs; blocking on workers, a nested loop on the main thread (`wait` false shows and returns).
    void message(std::string_view title, std::string_view text, MessageKind kind, bool wait);
    // None when the user cancelled (or the application is gone); an error when the chosen
    // entry is no local path.
    std::optional<bool> confirm(std::string_view title, std::string_view text);
    [[nodiscard]] Result<std::optional<std::filesystem::path>> pick_folder();
    [[nodiscard]] Result<std::optional<std::filesystem::path>>
    pick_file(std::string_view title, const std::vector<std::string>& extensions,
              const std::optional<std::filesystem::path>& folder);
    [[nodiscard]] Result<std::optional<std::filesystem::path>>
    save_file(std::string_view title, std::string_view proposed, const std::vector<std::string>& extensions);

    // The desktop's default opener, detached; the error text on failure.
    [[nodiscard]] static Status open_url(std::string_view url);
    void notify(std::string_view title, std::string_view body);
    void set_badge_count(std::string_view desktop_entry, std::optional<std::int64_t> count);

    // For tests and diagnostics: runs `script` in the window's page and answers its value as
    // JSON text (an async function body may `return await ...`).
    [[nodiscard]] Result<std::string> evaluate(std::string_view label, std::string_view function_body);
    [[nodiscard]] Status snapshot_png(std::string_view label, const std::filesystem::path& file);
    void set_dialog_responder(std::function<DialogReply(const DialogShown&)> responder);

    struct Impl;

protected:
    explicit AppCalls(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;

    friend class AppHandle;
};

// A hold on the application that does not keep it, as exiter() holds one: for a caller that
// may outlive it, such as the desktop host of a page call still running when the exit's wait
// is over.
class AppHandle {
public:
    // The application's calls for one use; none once it has gone (its exit has closed the
    // windows), and then nothing of it is touched. A call that meets the exit midway answers
    // as for a missing window, its dialog as cancelled.
    [[nodiscard]] std::optional<AppCalls> lock() const;
    bool gone() const { return !lock(); }

private:
    friend class App;
    explicit AppHandle(std::weak_ptr<AppCalls::Impl> impl) : impl_(std::move(impl)) {}
    std::weak_ptr<AppCalls::Impl> impl_;
};

class App : public AppCalls {
public:
    // Loads the window module (once). Fails without the module or without a display.
    [[nodiscard]] static Result<std::unique_ptr<App>> create(AppOptions options);
    // Closes the windows and waits up to the options' `exit_wait` for page calls still running.
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Runs `setup` on the main thread, then the event loop until exit; `on_exit` runs on the
    // main thread once the loop has stopped, before the windows go. Answers the exit status,
    // or the failure of setup.
    [[nodiscard]] Result<int> run(const std::function<Status(App&)>& setup, const std::function<void(int)>& on_exit);

    // For callers that may outlive the application.
    AppHandle handle() const { return AppHandle(impl_); }

private:
    explicit App(std::shared_ptr<Impl> impl) : AppCalls(std::move(impl)) {}
};

} // namespace tavix::studio::shell
