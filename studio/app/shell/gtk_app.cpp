// The window shell on GTK 3 and WebKitGTK 4.1, the window module's applications. Everything
// here that touches the toolkit runs on the main thread; other threads come in through
// dispatch().
#include "studio/app/shell/gtk_app.hpp"

#include "common/check.hpp"
#include "common/log.hpp"
#include "common/thread/own_threads.hpp"
#include "studio/app/shell/bridge.hpp"
#include "studio/app/shell/window_module.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

namespace tavix::studio::shell {
namespace fs = std::filesystem;

namespace {

// One open window and the state of the page in it. It is used on the main thread and lives in
// GtkImpl::windows until the window closes.
struct Window {
    std::string label;
    WindowSpec spec;
    // Set to null once the widget is being destroyed, so code that uses it checks it first.
    GtkWidget* gtk = nullptr;
    // Borrowed: the view is a child of the GTK window and goes with it.
    WebKitWebView* view = nullptr;
    ScriptQueue queue;
    // Goes up by one each time a page starts loading. A pending answer carries the number it was
    // asked under, which tells a reloaded page from the one that asked.
    std::uint64_t generation = 0;
    std::vector<std::function<void(WindowEvent)>> handlers;
};

// Full http, https and kScheme addresses are taken as they are. Anything else is a path inside the
// application: both index.html and //index.html become kOrigin followed by /index.html.
std::string uri_for(const WindowSpec& spec) {
    if (spec.url.starts_with("http://") || spec.url.starts_with("https://") || spec.url.starts_with(kScheme))
        return spec.url;
    std::string path = spec.url;
    while (path.starts_with('/')) path.erase(0, 1);
    return std::string(kOrigin) + "/" + path;
}

// Used for main-loop callbacks and for page-call threads. An exception must not unwind through
// GLib's C frames or leave a thread function, since either could end the process, so it is logged
// here.
void run_guarded(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& e) {
        log("shell", "work on the main thread failed: {}", e.what());
    }
}

} // namespace

struct GtkImpl;

// Where a page call's answer goes: the window and the document that asked.
struct PageCall final : Responder::State {
    // Weak, so that a call still waiting for something does not keep the application alive.
    std::weak_ptr<GtkImpl> app;
    std::string window;
    std::uint64_t id = 0;
    std::uint64_t generation = 0;

    // May be called from any thread; the answer itself is delivered on the main thread.
    void settle(bool ok, json::Json value) override;
};

// The desktop's default opener, detached; the error text on failure.
Status open_url_now(std::string_view url) {
    GError* error = nullptr;
    // The view need not end in a zero byte, so the C call gets a copy that does.
    if (!g_app_info_launch_default_for_uri(std::string(url).c_str(), nullptr, &error)) {
        // The message belongs to the error, so it is copied before the error is freed.
        std::string text = error ? error->message : "the default opener failed";
        if (error) g_error_free(error);
        return fail(text);
    }
    return {};
}

// The application behind AppCalls. Windows, loop and context belong to the main thread; calls from
// other threads are passed over with dispatch, or with on_main_and_wait when they need a result.
// It must be owned by a shared_ptr, because queued work holds a reference to it. Its life runs
// from create_app through run to teardown.
struct GtkImpl final : AppCalls::Impl, std::enable_shared_from_this<GtkImpl> {
    AppOptions options;
    WebKitWebContext* context = nullptr;
    GMainLoop* loop = nullptr;
    // The transparent comparison lets a string_view be looked up without building a string.
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
    std::thread::id main_thread;
    // Set by the first quit and not reset, so the exit code is decided once.
    bool exiting = false;
    int exit_code = 0;
    // Atomic because waiting threads read it while the main thread sets it.
    std::atomic<bool> torn_down{false};
    // Page calls run off the main thread, each on a thread of its own: a call that waits (a
    // dialog, git, the model server) holds no other. At exit they get `options.exit_wait` to
    // end; one that still waits then goes on without the application (an AppHandle finds
    // none) and ends with the process.
    thread::OwnThreads work_threads;
    // Guards dialog_responder, which can be set from one thread while the main thread is building
    // a dialog.
    std::mutex responder_mutex;
    std::function<DialogReply(const DialogShown&)> dialog_responder;

    bool on_main() const { return std::this_thread::get_id() == main_thread; }
    std::shared_ptr<GtkImpl> self() { return shared_from_this(); }

    Result<int> run(const std::function<Status()>& setup, const std::function<void(int)>& on_exit) override;
    bool gone() const override { return torn_down.load(); }
    void exit(int code) override;
    void emit(std::string_view event, const json::Json& payload) override;
    void post_work(std::function<void()> work) override;
    Status open_window(const WindowSpec& spec) override;
    bool has_window(std::string_view label) const override { return windows.find(label) != windows.end(); }
    void on_window_event(std::string_view label, std::function<void(WindowEvent)> handler) override;
    double monitor_scale() const override;
    Status set_zoom(std::string_view label, double factor) override;
    bool is_focused(std::string_view label) override;
    void focus(std::string_view label) override;
    void request_attention(std::string_view label) override;
    std::optional<std::pair<int, int>> window_size(std::string_view label) override;
    void message(std::string_view title, std::string_view text, MessageKind kind, bool wait) override;
    std::optional<bool> confirm(std::string_view title, std::string_view text) override;
    Result<std::optional<fs::path>> pick_folder() override;
    Result<std::optional<fs::path>> pick_file(std::string_view title, const std::vector<std::string>& extensions,
                                              const std::optional<fs::path>& folder) override;
    Result<std::optional<fs::path>> save_file(std::string_view title, std::string_view proposed,
                                              const std::vector<std::string>& extensions) override;
    void notify(std::string_view title, std::string_view body) override;
    void set_badge_count(std::string_view desktop_entry, std::optional<std::int64_t> count) override;
    Result<std::string> evaluate(std::string_view label, std::string_view function_body) override;
    Status snapshot_png(std::string_view label, const fs::path& file) override;
    void set_dialog_responder(std::function<DialogReply(const DialogShown&)> responder) override;

    // The pointer holds until the window closes, so look the window up again in each main-loop
    // task instead of keeping it.
    Window* find(std::string_view label) {
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : it->second.get();
    }

    // Queues work for the main loop and returns at once, also when called on the main thread. The
    // captured reference keeps the application object alive until the work has run or been
    // discarded. The teardown check happens when the work runs, not when it is queued.
    void dispatch(std::function<void()> work) override {
        auto self = shared_from_this();
        auto* boxed = new std::function<void()>([self, work = std::move(work)] {
            if (!self->torn_down.load()) run_guarded(work);
        });
        // Adding a source is allowed from any thread. Default priority puts the work level with
        // ordinary events instead of behind them, and sources of equal priority run in the order
        // they were added.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer p) -> gboolean {
                (*static_cast<std::function<void()>*>(p))();
                // Makes the source run once.
                return G_SOURCE_REMOVE;
            },
            boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    }

    // Runs `start` on the main thread and waits until it hands over a value; none when the
    // application went before that. On the main thread `start` runs inline and the value
    // must have been handed over when it returns (nested loops do that).
    template <typename T> std::optional<T> on_main_and_wait(std::function<void(std::function<void(T)>)> start) {
        // Shared by the waiting thread and the queued work, since either side may finish first.
        auto promise = std::make_shared<std::promise<T>>();
        // A promise throws when it is set twice. The exchange lets the first value through and
        // drops later ones.
        auto handed = std::make_shared<std::atomic<bool>>(false);
        auto hand_over = [promise, handed](T value) {
            if (!handed->exchange(true)) promise->set_value(std::move(value));
        };
        auto future = promise->get_future();
        // Queuing and then blocking here on the main thread would deadlock, as the loop that
        // should run the work would be the one waiting.
        if (on_main()) {
            start(hand_over);
        } else {
            dispatch([start = std::move(start), hand_over] { start(hand_over); });
        }
        if (!on_main()) {
            // The dispatched work is dropped with its promise when the application ends first.
            while (future.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
                // The local promise is still held here, so dropped work does not make the future
                // ready. This check, made about every 200 ms, is what ends the wait after
                // teardown.
                if (torn_down.load()) return std::nullopt;
            }
        } else if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            // A start that answers from a later callback, as evaluate and snapshot_png do, cannot
            // have answered yet on the main thread, so the caller gets no value.
            return std::nullopt;
        }
        return future.get();
    }

    // Starts the script and does not wait: there is no callback, so neither a result nor a script
    // error comes back here.
    void run_script(Window& w, const std::string& script) {
        webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }

    // Delivers the answer of a command that was handled elsewhere. By now the window may have
    // closed or its page been replaced.
    void settle(const std::string& label, std::uint64_t generation, std::uint64_t id, bool ok, const json::Json& v) {
        Window* w = find(label);
        if (!w || w->generation != generation) return; // the page that asked is gone
        std::string script = settle_script(id, ok, v);
        // offer receives a copy, so the script is still intact when it has to run here.
        if (w->queue.offer(script, ScriptQueue::Kind::Reply)) run_script(*w, script);
    }

    // Notes the window's label and current generation in place of a pointer, so the responder can
    // outlive both the window and the page.
    Responder responder_for(const Window& w, std::uint64_t id) {
        auto state = std::make_shared<PageCall>();
        state->app = weak_from_this();
        state->window = w.label;
        state->id = id;
        state->generation = w.generation;
        return Responder(state);
    }

    void reject_now(Window& w, std::uint64_t id, std::string text) {
        answer_now(w, id, false, json::Json(std::move(text)));
    }

    // For answers given while the request is still being handled on the main thread. The page has
    // had no chance to change since, so no generation is compared.
    void answer_now(Window& w, std::uint64_t id, bool ok, const json::Json& value) {
        std::string script = settle_script(id, ok, value);
        if (w.queue.offer(script, ScriptQueue::Kind::Reply)) run_script(w, script);
    }

    // Answers plug-in commands on the main thread, without going through the command handler. Zoom
    // is built in; other names have the form plugin:NAME|COMMAND. Each path answers the request
    // once, so the page's promise does not stay open.
    void handle_plugin(Window& w, const Request& request) {
        if (request.command == "plugin:webview|set_webview_zoom") {
            const auto& perms = w.spec.permissions;
            // The window's own permission list decides, so the same command can be open to one
            // window and refused to another.
            if (std::find(perms.begin(), perms.end(), permission::set_zoom) == perms.end()) {
                reject_now(w, request.id, fmt::format("{} not allowed on window {}", request.command, w.label));
                return;
            }
            auto value = request.args.find("value");
            if (value == request.args.end() || !value->is_number()) {
                reject_now(w, request.id, "invalid args `value` for command `set_webview_zoom`");
                return;
            }
            // Already on the main thread, so the view is set directly instead of through set_zoom.
            webkit_web_view_set_zoom_level(w.view, value->get<double>());
            answer_now(w, request.id, true, nullptr);
            return;
        }
        // on_message has checked the prefix, so the cut is within range. For plugin:files|read the
        // name is files, the command is read and the permission looked for below is
        // files:allow-read.
        const std::string_view named = std::string_view(request.command).substr(std::string_view("plugin:").size());
        if (const auto bar = named.find('|'); bar != std::string_view::npos) {
            const std::string_view name = named.substr(0, bar);
            const std::string_view command = named.substr(bar + 1);
            auto plugin = options.plugins.find(name);
            // An unknown plug-in is reported before permissions are looked at, so the page gets a
            // different text for each case.
            if (plugin == options.plugins.end()) {
                reject_now(w, request.id, fmt::format("plugin {} not found", name));
                return;
            }
            const std::string wanted = fmt::format("{}:allow-{}", name, command);
            const auto& perms = w.spec.permissions;
            if (std::find(perms.begin(), perms.end(), wanted) == perms.end()) {
                reject_now(w, request.id, fmt::format("{} not allowed on window {}", request.command, w.label));
                return;
            }
            // The caller is a GTK signal handler, so an exception has to be caught here; it
            // becomes the text the page's promise is rejected with.
            try {
                auto answer = plugin->second(command, request.args);
                if (answer) {
                    answer_now(w, request.id, true, *answer);
                } else {
                    reject_now(w, request.id, answer.error());
                }
            } catch (const std::exception& e) {
                reject_now(w, request.id, e.what()); // a failing plug-in abandons this call only
            }
            return;
        }
        // Reached by names without a bar; they are answered like a missing permission.
        reject_now(w, request.id, fmt::format("{} not allowed on window {}", request.command, w.label));
    }

    // Takes one posted text through the origin check, parsing and routing, in that order. Text
    // from a foreign page is therefore neither parsed nor answered.
    void on_message(Window& w, std::string text) {
        const char* uri = webkit_web_view_get_uri(w.view);
        // The address is compared for each message, since the view can show a different page than
        // the one the window was opened with.
        const std::string allowed = w.spec.allowed_origin.empty() ? std::string(kOrigin) : w.spec.allowed_origin;
        if (!uri || origin_of_uri(uri) != allowed) {
            log("shell", "refused a page call from {} in window {}", uri ? uri : "(no address)", w.label);
            return;
        }
        auto request = parse_request(text);
        if (!request) {
            // Without an id there is no promise to reject, so the request can only be logged.
            if (request.error().id) {
                reject_now(w, *request.error().id, request.error().text);
            } else {
                log("shell", "dropped a page request: {}", request.error().text);
            }
            return;
        }
        if (request->command.starts_with("plugin:")) {
            handle_plugin(w, *request);
            return;
        }
        // An application may run without a handler, as the attached window does; plug-in commands
        // still work there.
        if (!options.command_handler) {
            reject_now(w, request->id, fmt::format("command {} not found", request->command));
            return;
        }
        // The handler is called on the main thread, and the window stops responding for as long as
        // it runs. It gets a responder so that the answer can come later and from another thread.
        options.command_handler(
            Invocation{w.label, request->command, std::move(request->args), responder_for(w, request->id)});
    }

    void emit_now(const std::string& event, const json::Json& payload) {
        // Built once and offered to each window, as the text is the same for all of them.
        const std::string script = event_script(event, payload);
        for (auto& [label, w] : windows) {
            // A page without the bridge has no listeners, so nothing is queued for it.
            if (!w->spec.bridge) continue;
            // No kind is given, so the script counts as an event and outlives a page change in the
            // queue.
            if (w->queue.offer(script)) run_script(*w, script);
        }
    }

    void window_event(Window& w, WindowEvent e) {
        auto handlers = w.handlers; // a handler may add or remove handlers
        for (auto& h : handlers) run_guarded([&] { h(e); });
    }

    // Runs while the widget is being destroyed. Handlers hear Closed while the window is still in
    // the map, and closing the last window ends the application with code 0.
    void closed(const std::string& label) {
        Window* w = find(label);
        // A Closed handler is free to use the application, so an unknown label is simply ignored.
        if (!w) return;
        window_event(*w, WindowEvent::Closed);
        windows.erase(label);
        if (windows.empty()) quit(0);
    }

    void quit(int code) {
        // The first code wins: after exit(1), closing the last window does not turn the result
        // into 0.
        if (exiting) return;
        exiting = true;
        exit_code = code;
        // This stops the loop that run started. Before run has started it, the exiting flag is
        // what counts.
        if (loop) g_main_loop_quit(loop);
    }

    // Lets a test answer a dialog in place of a user. Without a responder nothing is scheduled and
    // the dialog waits for a click.
    void schedule_responder(GtkWidget* dialog, DialogShown shown, std::function<void(const DialogReply&)> apply) {
        std::function<DialogReply(const DialogShown&)> responder;
        {
            // The function is copied under the lock and called later without it, so a responder
            // may itself call set_dialog_responder.
            std::lock_guard lock(responder_mutex);
            responder = dialog_responder;
        }
        if (!responder) return;
        struct Pending {
            std::function<DialogReply(const DialogShown&)> responder;
            DialogShown shown;
            std::function<void(const DialogReply&)> apply;
            GtkWidget* dialog;
        };
        auto* pending = new Pending{std::move(responder), std::move(shown), std::move(apply), dialog};
        // The extra reference keeps the widget's memory valid until the timer is done, even if the
        // dialog is closed and destroyed before that.
        g_object_ref(dialog);
        // The delay gives the caller time to show the dialog. The timer also fires inside the
        // nested loop of gtk_dialog_run.
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, 100,
            [](gpointer p) -> gboolean {
                auto* pend = static_cast<Pending*>(p);
                // A dialog that was already closed is no longer visible and gets no reply.
                if (gtk_widget_get_visible(pend->dialog)) pend->apply(pend->responder(pend->shown));
                return G_SOURCE_REMOVE;
            },
            pending,
            [](gpointer p) {
                auto* pend = static_cast<Pending*>(p);
                // Releases the reference taken above; this runs however the timer ends.
                g_object_unref(pend->dialog);
                delete pend;
            });
    }

    // Takes the application down on the main thread after the loop has ended. The order matters:
    // first the flag, then the windows, the context and the loop, and last the wait for page
    // calls.
    void teardown() override {
        torn_down.store(true); // signal handlers from here on find no window
        // The map is emptied before widgets are destroyed, so code called during the destruction
        // cannot find a window that is half gone.
        auto gone = std::move(windows);
        windows.clear();
        for (auto& [label, w] : gone) {
            if (w->gtk) gtk_widget_destroy(w->gtk);
        }
        // Released after the windows, whose views use it.
        if (context) g_object_unref(context);
        context = nullptr;
        if (loop) g_main_loop_unref(loop);
        loop = nullptr;
        // Comes last because calls blocked in on_main_and_wait end only after they see the flag.
        // Waiting before the flag was set would use up the whole exit_wait on them.
        if (!work_threads.wait_idle(options.exit_wait))
            log("shell", "{} page calls still wait at exit", work_threads.running());
    }
};

// ---- page calls --------------------------------------------------------------------------

void PageCall::settle(bool ok, json::Json value) {
    // When the application object is gone there is no page left to answer, and the value is
    // dropped.
    auto impl = app.lock();
    if (!impl) return;
    // The generation travels with the answer and is compared on the main thread, where it changes.
    impl->dispatch([impl, window = window, generation = generation, id = id, ok, value = std::move(value)] {
        impl->settle(window, generation, id, ok, value);
    });
}

// ---- signal handlers ---------------------------------------------------------------------

namespace {

// What a signal handler knows of its window: found again by label on every signal, so a
// signal that arrives after the window or the application went finds nothing.
struct WindowRef {
    // Weak, because the signal connections belong to widgets that the application itself holds; a
    // strong reference would form a cycle.
    std::weak_ptr<GtkImpl> app;
    std::string label;

    // Both parts are null together, so callers need to test only the window. The strong pointer
    // keeps the application alive for the length of the handler.
    std::pair<std::shared_ptr<GtkImpl>, Window*> get() const {
        auto impl = app.lock();
        if (!impl || impl->torn_down.load()) return {nullptr, nullptr};
        return {impl, impl->find(label)};
    }
};

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto [impl, window] = static_cast<WindowRef*>(data)->get();
    if (!window) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // The bridge posts JSON.stringify output, so anything but a string did not come through
    // invoke.
    if (!jsc_value_is_string(value)) {
        log("shell", "dropped a page request that is not text");
        return;
    }
    // The returned text is owned by this function; it is copied into a string and then released.
    gchar* text = jsc_value_to_string(value);
    std::string message(text ? text : "");
    g_free(text);
    impl->on_message(*window, std::move(message));
}

// Keeps the script queue in step with the document in the view. Load events other than start and
// finish are ignored.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto [impl, window] = static_cast<WindowRef*>(data)->get();
    if (!window) return;
    if (event == WEBKIT_LOAD_STARTED) {
        // From here on answers for the previous document no longer match, and its queued replies
        // are dropped by loading.
        ++window->generation;
        window->queue.loading();
    } else if (event == WEBKIT_LOAD_FINISHED) {
        // Queued scripts run in the order they were offered, before any script that is offered
        // after this handler.
        for (auto& script : window->queue.loaded()) impl->run_script(*window, script);
    }
}

// Links that ask for a new window go to the system browser; no second window opens here.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    // The address belongs to the request and is used only within this handler.
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri && *uri) {
        if (auto opened = open_url_now(uri); !opened) log_plain("opening {}: {}", uri, opened.error());
    }
    // A null widget tells WebKit that no new view was made, so the request ends here.
    return nullptr;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    // FALSE leaves the decision to WebKit's default handling. A request for a new window goes on
    // to the create signal that way.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto [impl, window] = static_cast<WindowRef*>(data)->get();
    if (!window) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const std::string uri = request && webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
    const std::string allowed =
        window->spec.allowed_origin.empty() ? std::string(kOrigin) : window->spec.allowed_origin;
    // Addresses such as about:blank have no origin of their own and are let through by their
    // prefix.
    if (uri.starts_with("about:") || origin_of_uri(uri) == allowed) return FALSE;
    // The window stays on its own pages; everything else opens in the system browser.
    webkit_policy_decision_ignore(decision);
    // Only web and mail addresses are handed to the desktop; another scheme is blocked without
    // opening anything.
    if (uri.starts_with("http://") || uri.starts_with("https://") || uri.starts_with("mailto:")) {
        if (auto opened = open_url_now(uri); !opened) log_plain("opening {}: {}", uri, opened.error());
    }
    // TRUE tells WebKit that the decision has been made; without it the default handling would
    // follow.
    return TRUE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto [impl, window] = static_cast<WindowRef*>(data)->get();
    if (window) impl->window_event(*window, WindowEvent::Focused);
    // FALSE lets GTK's own focus handling continue.
    return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto [impl, window] = static_cast<WindowRef*>(data)->get();
    if (window) impl->window_event(*window, WindowEvent::Unfocused);
    return FALSE;
}

// Reached when the user closes the window. During teardown the lookup finds no window, so no
// Closed event is sent then.
void on_destroy(GtkWidget*, gpointer data) {
    auto [impl, window] = static_cast<WindowRef*>(data)->get();
    if (!window) return;
    // Cleared before the Closed handlers run, so a focus or size call made by one of them sees no
    // widget instead of a dying one.
    window->gtk = nullptr;
    impl->closed(window->label);
}

// Each connection owns a WindowRef of its own, and GLib calls this when the connection goes.
void free_ref(gpointer data, GClosure*) {
    delete static_cast<WindowRef*>(data);
}

// Serves the application's own pages out of the assets held in memory. Nothing is read from disk,
// so an unlisted path is an error.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<GtkImpl*>(data);
    const std::string origin = origin_of_uri(webkit_uri_scheme_request_get_uri(request));
    std::string path = webkit_uri_scheme_request_get_path(request);
    // The bare origin shows index.html.
    if (path.empty() || path == "/") path = "/index.html";
    const Asset* found = nullptr;
    if (origin == kOrigin) {
        for (const auto& asset : impl->options.assets) {
            // The loop does not stop at a match, so with two assets of one path the later one is
            // served.
            if (asset.path == path) found = &asset;
        }
    }
    if (!found) {
        GError* error =
            g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s is not part of the application", path.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The stream reads the asset's bytes in place and has no free function, so the bytes must stay
    // valid while WebKit is still reading.
    GInputStream* stream =
        g_memory_input_stream_new_from_data(found->bytes.data(), static_cast<gssize>(found->bytes.size()), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(found->bytes.size()));
    webkit_uri_scheme_response_set_content_type(response, std::string(found->mime).c_str());
    // The response takes ownership of the headers when they are set, so they are not released
    // here.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (!impl->options.content_security_policy.empty())
        soup_message_headers_append(headers, "Content-Security-Policy", impl->options.content_security_policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The request holds its own references after finishing, so the local ones can go.
    g_object_unref(response);
    g_object_unref(stream);
}

// GTK gives no filename for an entry without a local path, such as one on a remote location. That
// is reported as an error, so that it differs from a cancel.
std::optional<fs::path> chosen_path(GtkFileChooser* chooser, std::string* error) {
    gchar* name = gtk_file_chooser_get_filename(chooser);
    if (!name) {
        gchar* uri = gtk_file_chooser_get_uri(chooser);
        *error = fmt::format("the chosen entry {} is not a local path", uri ? uri : "(none)");
        // g_free accepts null, so the missing address needs no branch.
        g_free(uri);
        return std::nullopt;
    }
    fs::path path(name);
    g_free(name);
    return path;
}

} // namespace

// ---- the application ---------------------------------------------------------------------

Result<std::shared_ptr<AppCalls::Impl>> create_app(AppOptions options) {
    // GTK is initialised once per process. Later calls reuse the first result, so a display that
    // could not be opened stays an error.
    static std::once_flag init_once;
    static bool initialised = false;
    std::call_once(init_once, [] { initialised = gtk_init_check(nullptr, nullptr); });
    if (!initialised) return fail("cannot open a display for the window (is DISPLAY or WAYLAND_DISPLAY set?)");
    auto impl = std::make_shared<GtkImpl>();
    impl->options = std::move(options);
    // The creating thread counts as the main thread until run sets it again.
    impl->main_thread = std::this_thread::get_id();
    impl->loop = g_main_loop_new(nullptr, FALSE);
    impl->context = webkit_web_context_new();
    // The context gets a plain pointer. The application owns the context and releases it in
    // teardown, and the object does not move.
    webkit_web_context_register_uri_scheme(impl->context, std::string(kScheme).c_str(), on_scheme_request, impl.get(),
                                           nullptr);
    // Makes WebKit treat the application's own scheme as a secure one, as it does https.
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(impl->context),
                                                          std::string(kScheme).c_str());
    return std::shared_ptr<AppCalls::Impl>(std::move(impl));
}

// Runs setup, then the loop, and returns the exit code once the loop has ended. The object can be
// reached by other threads before this, but their dispatched work waits for a loop to run it.
Result<int> GtkImpl::run(const std::function<Status()>& setup, const std::function<void(int)>& on_exit) {
    main_thread = std::this_thread::get_id();
    // A failed setup returns its error at once: the loop is not started and on_exit is not called.
    if (setup) TAVIX_TRY_VOID(setup());
    // g_main_loop_run would start anew even after an earlier quit, so an exit asked for during
    // setup has to be tested here.
    if (!exiting) g_main_loop_run(loop);
    // Exits asked for after the loop stopped are moot; work still queued runs in no loop.
    if (on_exit) on_exit(exit_code);
    return exit_code;
}

// On the main thread the exit takes effect at once, which lets setup ask for it before the loop
// exists. Elsewhere it joins the queue behind work already dispatched.
void GtkImpl::exit(int code) {
    if (on_main()) {
        quit(code);
        return;
    }
    auto impl = self();
    dispatch([impl, code] { impl->quit(code); });
}

// Goes through the queue even on the main thread. An event emitted before an answer from the same
// thread is therefore sent before it. The name and payload are copied, as the caller does not
// wait.
void GtkImpl::emit(std::string_view event, const json::Json& payload) {
    auto impl = self();
    dispatch([impl, event = std::string(event), payload] { impl->emit_now(event, payload); });
}

void GtkImpl::post_work(std::function<void()> work) {
    // The guard is needed here because an exception leaving a thread function ends the process.
    if (auto started = work_threads.start([work = std::move(work)] { run_guarded(work); }); !started)
        log("shell", "a page call could not start: {}", started.error()); // its responder answers it
}

// Builds the window in a fixed order: scripts, view, signals, then the entry in the map, and last
// the load. Each signal gets its own WindowRef, which finds the window by label, so labels must be
// unique.
Status GtkImpl::open_window(const WindowSpec& spec) {
    TAVIX_CHECK(on_main());
    if (find(spec.label)) return fail(fmt::format("a window labelled {} already exists", spec.label));
    auto window = std::make_unique<Window>();
    window->label = spec.label;
    window->spec = spec;
    Window* w = window.get();

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Scripts run at document start and in the top frame, so an embedded frame does not get the
    // bridge.
    auto add_script = [&](const std::string& source) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    };
    if (spec.bridge) {
        add_script(bridge_script());
        // Connected before the handler is registered, so that no message arrives without a
        // receiver. The part after the colons has to equal kHandlerName.
        g_signal_connect_data(content, "script-message-received::tavix", G_CALLBACK(on_script_message),
                              new WindowRef{self(), spec.label}, free_ref, GConnectFlags(0));
        webkit_user_content_manager_register_script_message_handler(content, std::string(kHandlerName).c_str());
    }
    // Added after the bridge, so an initial script can already use it.
    if (!spec.init_script.empty()) add_script(spec.init_script);

    // Both properties can be set only while the view is being constructed, hence g_object_new.
    w->view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    // The view has its own reference by now, so the local one is released.
    g_object_unref(content);
    g_signal_connect_data(w->view, "load-changed", G_CALLBACK(on_load_changed), new WindowRef{self(), spec.label},
                          free_ref, GConnectFlags(0));
    g_signal_connect(w->view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect_data(w->view, "decide-policy", G_CALLBACK(on_decide_policy), new WindowRef{self(), spec.label},
                          free_ref, GConnectFlags(0));

    w->gtk = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w->gtk), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(w->gtk), spec.width, spec.height);
    // The container takes over the view's floating reference; from here the window owns the view.
    gtk_container_add(GTK_CONTAINER(w->gtk), GTK_WIDGET(w->view));
    g_signal_connect_data(w->gtk, "focus-in-event", G_CALLBACK(on_focus_in), new WindowRef{self(), spec.label},
                          free_ref, GConnectFlags(0));
    g_signal_connect_data(w->gtk, "focus-out-event", G_CALLBACK(on_focus_out), new WindowRef{self(), spec.label},
                          free_ref, GConnectFlags(0));
    g_signal_connect_data(w->gtk, "destroy", G_CALLBACK(on_destroy), new WindowRef{self(), spec.label}, free_ref,
                          GConnectFlags(0));

    const std::string uri = uri_for(spec);
    // Entered before the load starts, since the load handlers look the window up by label. The
    // Window itself stays in place when its unique_ptr moves, so w remains valid.
    windows.emplace(spec.label, std::move(window));
    webkit_web_view_load_uri(w->view, uri.c_str());
    gtk_widget_show_all(w->gtk);
    return {};
}

// Handlers are kept with the window and go with it; a label that matches no window is ignored.
void GtkImpl::on_window_event(std::string_view label, std::function<void(WindowEvent)> handler) {
    TAVIX_CHECK(on_main());
    if (Window* w = find(label)) w->handlers.push_back(std::move(handler));
}

// Without a display or a primary monitor, which Wayland sessions often do not name, the answer is
// 1.0. GDK's factor is a whole number, so a fractional desktop scale does not show here.
double GtkImpl::monitor_scale() const {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor) return 1.0;
    return static_cast<double>(gdk_monitor_get_scale_factor(monitor));
}

// Waits until the main thread has set the zoom. Strings are copied into the work, because a wait
// that is given up leaves the work behind.
Status GtkImpl::set_zoom(std::string_view label, double factor) {
    auto impl = self();
    auto done = impl->on_main_and_wait<Status>([impl, label = std::string(label), factor](auto hand_over) {
        Window* w = impl->find(label);
        if (!w) {
            hand_over(fail("no main window"));
            return;
        }
        webkit_web_view_set_zoom_level(w->view, factor);
        hand_over(Status{});
    });
    // No value means that the application ended first; the caller sees the same error as for an
    // unknown label.
    return done ? *done : fail("no main window");
}

bool GtkImpl::is_focused(std::string_view label) {
    auto impl = self();
    auto focused = impl->on_main_and_wait<bool>([impl, label = std::string(label)](auto hand_over) {
        Window* w = impl->find(label);
        // An answer is handed over in each case, also for an unknown window, so that the waiting
        // thread is released.
        hand_over(w && w->gtk && gtk_window_is_active(GTK_WINDOW(w->gtk)));
    });
    return focused.value_or(false);
}

// Returns before the window has come forward, as no result is needed.
void GtkImpl::focus(std::string_view label) {
    auto impl = self();
    impl->dispatch([impl, label = std::string(label)] {
        Window* w = impl->find(label);
        if (!w || !w->gtk) return;
        // A minimised window is restored first and then raised.
        gtk_window_deiconify(GTK_WINDOW(w->gtk));
        gtk_window_present(GTK_WINDOW(w->gtk));
    });
}

void GtkImpl::request_attention(std::string_view label) {
    auto impl = self();
    impl->dispatch([impl, label = std::string(label)] {
        if (Window* w = impl->find(label); w && w->gtk) gtk_window_set_urgency_hint(GTK_WINDOW(w->gtk), TRUE);
    });
}

std::optional<std::pair<int, int>> GtkImpl::window_size(std::string_view label) {
    auto impl = self();
    // The outer optional is empty when the application ended and the inner one when there is no
    // such window; the return below folds both into one empty answer.
    auto size =
        impl->on_main_and_wait<std::optional<std::pair<int, int>>>([impl, label = std::string(label)](auto hand_over) {
            Window* w = impl->find(label);
            if (!w || !w->gtk) {
                hand_over(std::nullopt);
                return;
            }
            int width = 0, height = 0;
            gtk_window_get_size(GTK_WINDOW(w->gtk), &width, &height);
            hand_over(std::pair{width, height});
        });
    return size ? *size : std::nullopt;
}

// Shows a message in one of three ways. Without wait it is queued and the call returns; with wait
// on another thread that thread blocks until the response; with wait on the main thread a nested
// loop runs the dialog.
void GtkImpl::message(std::string_view title, std::string_view text, MessageKind kind, bool wait) {
    TAVIX_CHECK_MSG(options.dialogs, "message dialog without the dialog plug-in");
    auto impl = self();
    auto show = [impl, title = std::string(title), text = std::string(text), kind,
                 wait](std::function<void(bool)> hand_over) {
        // The text is passed as an argument to a fixed format, so percent signs in it are shown as
        // they are.
        GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL,
                                                   kind == MessageKind::Error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO,
                                                   GTK_BUTTONS_OK, "%s", text.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
        impl->schedule_responder(
            dialog, DialogShown{DialogShown::Kind::Message, title, text},
            [dialog](const DialogReply&) { gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK); });
        // on_main_and_wait expects the value when start returns on the main thread, and
        // gtk_dialog_run provides that by running its own loop.
        if (wait && impl->on_main()) {
            gtk_dialog_run(GTK_DIALOG(dialog));
            gtk_widget_destroy(dialog);
            hand_over(true);
            return;
        }
        // The function has to outlive this call, so it goes on the heap and is deleted with the
        // signal connection.
        auto* done = new std::function<void(bool)>(std::move(hand_over));
        g_signal_connect_data(
            dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer p) {
                (*static_cast<std::function<void(bool)>*>(p))(true);
                gtk_widget_destroy(GTK_WIDGET(d));
            }),
            done, [](gpointer p, GClosure*) { delete static_cast<std::function<void(bool)>*>(p); }, GConnectFlags(0));
        gtk_widget_show_all(dialog);
    };
    if (!wait) {
        // Nobody waits here, so the result goes to an empty function. On the main thread this path
        // does not open a nested loop either.
        impl->dispatch([show] { show([](bool) {}); });
        return;
    }
    impl->on_main_and_wait<bool>(show);
}

namespace {
// A modal dialog answered through its "response" signal, on the main thread.
template <typename T>
void run_dialog(GtkImpl& impl, GtkWidget* dialog, std::function<T(GtkDialog*, int)> read,
                std::function<void(T)> hand_over) {
    struct Pending {
        std::function<T(GtkDialog*, int)> read;
        std::function<void(T)> hand_over;
    };
    // On the main thread the caller needs the value on return, so a nested loop runs until the
    // dialog is answered.
    if (impl.on_main()) {
        int response = gtk_dialog_run(GTK_DIALOG(dialog));
        // The choice is held by the dialog, so it has to be read before the dialog is destroyed.
        T value = read(GTK_DIALOG(dialog), response);
        gtk_widget_destroy(dialog);
        hand_over(std::move(value));
        return;
    }
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
            auto* pend = static_cast<Pending*>(p);
            T value = pend->read(d, response);
            // Taken out before the dialog is destroyed, because Pending belongs to the dialog's
            // signal connection.
            auto hand = pend->hand_over;
            gtk_widget_destroy(GTK_WIDGET(d));
            hand(std::move(value));
        }),
        new Pending{std::move(read), std::move(hand_over)},
        [](gpointer p, GClosure*) { delete static_cast<Pending*>(p); }, GConnectFlags(0));
    gtk_widget_show_all(dialog);
}

void add_filter(GtkFileChooser* chooser, const std::vector<std::string>& extensions) {
    // Without extensions no filter is added, and the dialog shows all files.
    if (extensions.empty()) return;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, "Studio findings");
    // An extension is given without its dot: json becomes the pattern *.json.
    for (const auto& ext : extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
}

using PathOutcome = Result<std::optional<fs::path>>;
} // namespace

// True for OK and false for any other response, including closing the dialog by its title bar. An
// empty answer means that the application ended before the user chose.
std::optional<bool> GtkImpl::confirm(std::string_view title, std::string_view text) {
    TAVIX_CHECK_MSG(options.dialogs, "confirm dialog without the dialog plug-in");
    auto impl = self();
    return impl->on_main_and_wait<bool>([impl, title = std::string(title), text = std::string(text)](auto hand_over) {
        GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                                   GTK_BUTTONS_OK_CANCEL, "%s", text.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
        // A scripted reply is turned into the same response code a click gives, so both take the
        // same path from there.
        impl->schedule_responder(
            dialog, DialogShown{DialogShown::Kind::Confirm, title, text}, [dialog](const DialogReply& reply) {
                gtk_dialog_response(GTK_DIALOG(dialog), reply.accept ? GTK_RESPONSE_OK : GTK_RESPONSE_CANCEL);
            });
        run_dialog<bool>(
            *impl, dialog, [](GtkDialog*, int response) { return response == GTK_RESPONSE_OK; }, hand_over);
    });
}

namespace {
// The common body of the folder, open and save dialogs. The result has three forms: a path, an
// empty value for a cancel, and an error for an entry without a local path.
PathOutcome chooser_dialog(const std::shared_ptr<GtkImpl>& impl, GtkFileChooserAction action, std::string title,
                           DialogShown::Kind kind, std::vector<std::string> extensions, std::optional<fs::path> folder,
                           std::optional<std::string> proposed) {
    TAVIX_CHECK_MSG(impl->options.dialogs, "file dialog without the dialog plug-in");
    // Captures by value, since the work may still be queued when the waiting caller gives up and
    // returns.
    auto outcome = impl->on_main_and_wait<PathOutcome>([=](std::function<void(PathOutcome)> hand_over) {
        // The underscore marks the key that works together with Alt.
        const char* accept = action == GTK_FILE_CHOOSER_ACTION_SAVE            ? "_Save"
                             : action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "_Select"
                                                                               : "_Open";
        GtkWidget* dialog =
            gtk_file_chooser_dialog_new(title.empty() ? nullptr : title.c_str(), nullptr, action, "_Cancel",
                                        GTK_RESPONSE_CANCEL, accept, GTK_RESPONSE_ACCEPT, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        add_filter(chooser, extensions);
        if (folder) gtk_file_chooser_set_current_folder(chooser, folder->c_str());
        if (proposed) gtk_file_chooser_set_current_name(chooser, proposed->c_str());
        // GTK itself asks before an existing file is replaced, so an accepted path may be one that
        // already exists.
        if (action == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        // A test's reply stands for the user's choice.
        auto replied = std::make_shared<std::optional<DialogReply>>();
        impl->schedule_responder(dialog, DialogShown{kind, title, ""}, [dialog, replied](const DialogReply& reply) {
            *replied = reply;
            // Stored first and responded to second, as the response makes the reader run at once.
            gtk_dialog_response(GTK_DIALOG(dialog), reply.accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
        });
        run_dialog<PathOutcome>(
            *impl, dialog,
            [replied](GtkDialog* d, int response) -> PathOutcome {
                // Cancel, Escape and closing the dialog all arrive as other codes and count as no
                // choice.
                if (response != GTK_RESPONSE_ACCEPT) return std::optional<fs::path>();
                // A path in the reply is used in place of the dialog's selection; an accepting
                // reply without one falls back to the selection.
                if (*replied && (*replied)->path) return std::optional<fs::path>((*replied)->path);
                std::string error;
                auto path = chosen_path(GTK_FILE_CHOOSER(d), &error);
                if (!path) return fail(error);
                return path;
            },
            hand_over);
    });
    // When the application ended first, the caller gets the same empty value as for a cancel.
    return outcome ? *outcome : PathOutcome(std::optional<fs::path>());
}
} // namespace

Result<std::optional<fs::path>> GtkImpl::pick_folder() {
    return chooser_dialog(self(), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "", DialogShown::Kind::PickFolder, {},
                          std::nullopt, std::nullopt);
}

Result<std::optional<fs::path>> GtkImpl::pick_file(std::string_view title, const std::vector<std::string>& extensions,
                                                   const std::optional<fs::path>& folder) {
    return chooser_dialog(self(), GTK_FILE_CHOOSER_ACTION_OPEN, std::string(title), DialogShown::Kind::PickFile,
                          extensions, folder, std::nullopt);
}

Result<std::optional<fs::path>> GtkImpl::save_file(std::string_view title, std::string_view proposed,
                                                   const std::vector<std::string>& extensions) {
    return chooser_dialog(self(), GTK_FILE_CHOOSER_ACTION_SAVE, std::string(title), DialogShown::Kind::SaveFile,
                          extensions, std::nullopt, std::string(proposed));
}

// Passes the text to the notify-send program without waiting for it, so success is not reported.
// It runs on the calling thread and touches no window.
void GtkImpl::notify(std::string_view title, std::string_view body) {
    TAVIX_CHECK_MSG(options.notifications, "notification without the notification plug-in");
    // The argument array takes writable, zero-terminated text, which a string_view cannot promise.
    std::string t(title), b(body);
    gchar* argv[] = {const_cast<gchar*>("notify-send"), const_cast<gchar*>("--app-name=Tavix Studio"), t.data(),
                     b.data(), nullptr};
    GError* error = nullptr;
    // Detached; a desktop without a notification daemon just shows nothing.
    if (!g_spawn_async(nullptr, argv, nullptr,
                       GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                       nullptr, nullptr, nullptr, &error)) {
        // A failed start, for instance when notify-send is not installed, is released and
        // otherwise ignored.
        if (error) g_error_free(error);
    }
}

// Announces the count as a D-Bus signal in the form Unity's launcher listens for. Nothing answers
// a signal, so a desktop without such a launcher shows no badge and no error.
void GtkImpl::set_badge_count(std::string_view desktop_entry, std::optional<std::int64_t> count) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // Without a session bus there is nobody to tell, and the call ends quietly.
    if (!bus) return;
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
    // A count of 3 sends 3 and true; no count sends 0 and false, which hides the badge.
    g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count.has_value()));
    const std::string app_uri = "application://" + std::string(desktop_entry);
    // The new variant consumes the builder, and the call takes over the floating variant, so
    // neither is released here.
    g_dbus_connection_emit_signal(bus, nullptr, "/", "com.canonical.Unity.LauncherEntry", "Update",
                                  g_variant_new("(sa{sv})", app_uri.c_str(), &props), nullptr);
    g_object_unref(bus);
}

// Runs the text as the body of an async function and returns its result as JSON, so the text needs
// a return to hand a value back. Call it from another thread: the result arrives through the main
// loop, which cannot run while this call holds it.
Result<std::string> GtkImpl::evaluate(std::string_view label, std::string_view function_body) {
    auto impl = self();
    auto answer = impl->on_main_and_wait<Result<std::string>>(
        [impl, label = std::string(label), body = std::string(function_body)](auto hand_over) {
            Window* w = impl->find(label);
            if (!w) {
                hand_over(fail("no window " + label));
                return;
            }
            // Kept on the heap until WebKit calls back, which happens after this function has
            // returned.
            auto* done = new std::function<void(Result<std::string>)>(hand_over);
            webkit_web_view_call_async_javascript_function(
                w->view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
                +[](GObject* source, GAsyncResult* result, gpointer p) {
                    // Takes ownership at once, so each path out of the callback frees the
                    // function.
                    std::unique_ptr<std::function<void(Result<std::string>)>> hand(
                        static_cast<std::function<void(Result<std::string>)>*>(p));
                    GError* error = nullptr;
                    JSCValue* value =
                        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
                    if (!value) {
                        std::string text = error ? error->message : "the script failed";
                        if (error) g_error_free(error);
                        (*hand)(fail(text));
                        return;
                    }
                    // undefined has no JSON form, so it is reported as null, the same text as for
                    // a real null.
                    gchar* json_text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
                    std::string out = json_text ? json_text : "null";
                    g_free(json_text);
                    g_object_unref(value);
                    (*hand)(out);
                },
                done);
        });
    return answer ? *answer : fail("the application ended before the script answered");
}

// Saves the visible part of the page as a PNG and returns once the file is written. Like evaluate
// it is answered by a later callback, so it has to be called from another thread.
Status GtkImpl::snapshot_png(std::string_view label, const fs::path& file) {
    auto impl = self();
    auto done = impl->on_main_and_wait<Status>([impl, label = std::string(label), file](auto hand_over) {
        Window* w = impl->find(label);
        if (!w) {
            hand_over(fail("no window " + label));
            return;
        }
        struct Pending {
            std::function<void(Status)> hand_over;
            fs::path file;
        };
        webkit_web_view_get_snapshot(
            w->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer p) {
                // Owned from the first line, so the early returns below free it too.
                std::unique_ptr<Pending> pend(static_cast<Pending*>(p));
                GError* error = nullptr;
                cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (!surface) {
                    std::string text = error ? error->message : "no snapshot";
                    if (error) g_error_free(error);
                    pend->hand_over(fail(text));
                    return;
                }
                cairo_status_t status = cairo_surface_write_to_png(surface, pend->file.c_str());
                // The status was stored before this, so the surface can go ahead of the check.
                cairo_surface_destroy(surface);
                if (status != CAIRO_STATUS_SUCCESS) {
                    pend->hand_over(fail(cairo_status_to_string(status)));
                    return;
                }
                pend->hand_over(Status{});
            },
            new Pending{hand_over, file});
    });
    return done ? *done : fail("the application ended before the snapshot");
}

// Dialogs built from now on use the new function; one that is already scheduled keeps the copy it
// took. An empty function leaves dialogs to the user again.
void GtkImpl::set_dialog_responder(std::function<DialogReply(const DialogShown&)> responder) {
    std::lock_guard lock(responder_mutex);
    dialog_responder = std::move(responder);
}

const ModuleEntry& gtk_module_entry() {
    // Static, so the returned reference stays valid after the call.
    static const ModuleEntry entry{kWindowModuleVersion, create_app, open_url_now};
    return entry;
}

} // namespace tavix::studio::shell
