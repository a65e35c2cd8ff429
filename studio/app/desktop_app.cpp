/*
 * Runs the window application from the command table to the exit status. The command handler is
 * built before the application and the shared context, so it reaches both through storage that is
 * filled later: a local pointer and the shared `Managed`. Setup then creates the context, prepares
 * the launch, opens the workspace, starts the services and only then opens the window. Page calls
 * pass a gate and a table lookup before they run as posted work, and the exit hook shuts the
 * services down through the same context.
 */
#include "studio/app/desktop_app.hpp"

#include "common/log.hpp"
#include "studio/app/desktop_host.hpp"
#include "studio/app/launch_env.hpp"
#include "studio/app/shell/shell.hpp"
#include "studio/core/boot/boot.hpp"
#include "studio/core/boot/work_objects.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/lock_watch/lock_watch.hpp"
#include "studio/core/proc/open_files.hpp"
#include "studio/core/proc/termination_signal.hpp"
#include "studio/core/telemetry/consent.hpp"
#include "studio/core/telemetry/crash.hpp"
#include "studio/core/telemetry/ids.hpp"
#include "studio/core/telemetry/webview.hpp"
#include "studio/core/workspaces/open/open.hpp"

#include <cstdio>
#include <thread>

#include <fmt/format.h>

namespace tavix::studio::app {
namespace fs = std::filesystem;
using json::Json;

// The pieces are joined without separators, so `zoom_script` has to end its own last statement.
// The demo flag comes first and is left out entirely on a normal launch.
std::string main_init_script(bool demo, const std::string& zoom_script) {
    std::string script;
    if (demo) script += "window.__TAVIX_DEMO__=true;";
    script += zoom_script;
    script += telemetry::webview_config_script(telemetry::enabled_for_launch(demo));
    return script;
}

namespace {

// The context as managed state of the window application: set by the setup hook.
struct Managed {
    // Empty until setup assigns it, because the context needs a host made from the application's
    // handle; `on_call` and the exit hook both check that it is set.
    std::optional<Ctx> ctx;
};

// Answers a page call: a refusal by the gate or an unknown name is rejected at once, anything else
// is settled later by the posted work.
void on_call(shell::App& app, const std::shared_ptr<const commands::CommandTable>& table,
             const std::shared_ptr<Managed>& managed, shell::Invocation invocation) {
    TAVIX_CHECK_MSG(managed->ctx.has_value(), "a page call arrived before the shared context exists");
    // The gate comes before the lookup, so a gated command is answered with the refusal even if
    // the table has no such row.
    if (auto refused = commands::gate(*managed->ctx, invocation.command)) {
        invocation.responder.reject(refused->value);
        return;
    }
    const commands::CommandRow* row = table->find(invocation.command);
    if (!row) {
        invocation.responder.reject(Json(commands::not_found_text(invocation.command)));
        return;
    }
    // `invocation` is moved from here on; the shared pointer keeps the arguments and the responder
    // alive until the work has run.
    auto call = std::make_shared<shell::Invocation>(std::move(invocation));
    // `row` points into the table, so capturing `table` as well keeps it valid; the context is
    // captured by value.
    app.post_work([table, row, ctx = *managed->ctx, call] {
        try {
            auto settled = commands::run_row(*row, ctx, call->args);
            if (settled.ok) {
                call->responder.resolve(std::move(settled.value));
            } else {
                call->responder.reject(std::move(settled.value));
            }
        } catch (const std::exception& e) {
            // A failing body abandons this call only.
            call->responder.reject(commands::CommandFailure{e.what(), std::nullopt}.wire());
        }
    });
}

} // namespace

// The plain event is emitted only for folders where the change check answers false, so this loop
// adds none where it answers true.
void on_focus_gained(const Ctx& ctx) {
    for (const auto& folder : ctx->open_projects()) {
        if (!lock_watch::check_workspace_change(ctx, folder)) lock_watch::emit_lock_event(ctx, folder, {});
    }
}

// Answers 101 when the application cannot be created or its run fails, 1 when the services did not
// start, and otherwise the status of the run.
int run_normal(const AppConfig& config, const cli::Launch& launch, const Options& options) {
    // The window serves the operator: every connection and waiting call holds descriptors.
    if (auto raised = proc::raise_open_file_limit(); !raised)
        log("window", "open-file limit stays at {}: {}", proc::open_file_limit().soft, raised.error());
    auto table = std::make_shared<commands::CommandTable>(commands::CommandTable::standard());
    if (options.extend_table) options.extend_table(*table);
    // Tests extend the table before this point; from here the handler and its posted work share it
    // as read-only.
    std::shared_ptr<const commands::CommandTable> const_table = table;
    auto managed = std::make_shared<Managed>();

    // The handler captures this variable by reference, since it has to be part of the options
    // before the application exists. It is filled right after creation and before `run`, and is
    // declared before `app` so that it outlives it.
    shell::App* app_ptr = nullptr;
    shell::AppOptions app_options;
    app_options.assets = config.assets;
    app_options.content_security_policy = config.content_security_policy;
    app_options.dialogs = true;
    app_options.opener = true;
    app_options.notifications = true;
    app_options.exit_wait = options.exit_wait;
    // The page's crash reporter has somewhere to send only when this launch reports crashes.
    if (telemetry::crash::armed()) {
        app_options.plugins.emplace(std::string(shell::kCrashReportPlugin),
                                    [](std::string_view command, const Json& args) -> Result<Json> {
                                        return telemetry::crash::bridge_call(command, args);
                                    });
    }
    app_options.command_handler = [&app_ptr, const_table, managed](shell::Invocation invocation) {
        on_call(*app_ptr, const_table, managed, std::move(invocation));
    };
    auto app = shell::App::create(std::move(app_options));
    if (!app) {
        std::fprintf(stderr, "error while running Tavix Studio: %s\n", app.error().c_str());
        return 101;
    }
    app_ptr = app->get();
    shell::App& shell_app = **app;
    if (options.dialog_responder) shell_app.set_dialog_responder(options.dialog_responder);

    // Setup reports success even when the services fail, so this flag carries that failure to the
    // final return.
    bool operator_failed = false;
    auto setup = [&](shell::App& a) -> Status {
        auto ctx = Ctx::create(std::make_shared<DesktopHost>(a.handle()));
        // Stored before any later step of setup, because the exit hook needs the context even when
        // setup ends early.
        managed->ctx = ctx;
        ctx->set_demo_programs(options.demo);
        proc::on_termination_signal([exit = a.exiter()] { exit(0); });

        auto demo_folder = boot::prepare(ctx, launch);
        const auto ids = telemetry::ids();
        telemetry::crash::set_tag("distinct_id", ids.distinct_id);
        telemetry::crash::set_tag("app_session_id", ids.session_id);
        // A workspace that cannot be opened is reported and the launch goes on, unlike a failure
        // of the services below.
        if (auto opened = workspaces::open::open_at_launch(ctx, launch, demo_folder); !opened)
            tell(a, opened.error(), false);

        auto address = boot::start_services(ctx);
        if (!address) {
            tell(a, boot::operator_mcp_failure(address.error()), true);
            // Asks for the exit and returns before `open_window`, so no main window appears;
            // returning an error instead would end in status 101.
            operator_failed = true;
            a.exit(1);
            return {};
        }
        log_plain("operator MCP (instance): http://{}/operator", address->text());

        const DataDir data = ctx->app_data_dir();
        // Worked out before the window opens because its script becomes part of the page's
        // initialisation script; the factor is applied once the window exists.
        const auto zoom = startup_zoom(a, data ? std::optional<fs::path>(*data) : std::nullopt);
        shell::WindowSpec spec;
        spec.label = config.main_window.label;
        spec.url = config.main_window.url;
        spec.title = config.main_window.title;
        spec.width = config.main_window.width;
        spec.height = config.main_window.height;
        spec.init_script = main_init_script(launch.demo, zoom.script);
        spec.permissions = config.main_capability.permissions;
        TAVIX_TRY_VOID(a.open_window(spec));
        (void)a.set_zoom(spec.label, zoom.factor);
        a.on_window_event(spec.label, [ctx](shell::WindowEvent e) {
            if (e == shell::WindowEvent::Focused) on_focus_gained(ctx);
        });
        if (options.probe) {
            // Runs on its own thread so that setup can return while the probe is still working.
            std::thread([&a, ctx, probe = options.probe] { probe(a, ctx); }).detach();
        }
        return {};
    };
    // The flush comes after the shutdown, so crash reports recorded while shutting down can still
    // go out; it is given two seconds.
    auto on_exit = [&](int) {
        TAVIX_CHECK_MSG(managed->ctx.has_value(), "the application exits without its shared context");
        boot::shutdown(*managed->ctx);
        (void)telemetry::crash::flush(std::chrono::seconds(2));
    };
    auto status = shell_app.run(setup, on_exit);
    if (!status) {
        std::fprintf(stderr, "error while running Tavix Studio: %s\n", status.error().c_str());
        return 101;
    }
    return operator_failed ? 1 : *status;
}

} // namespace tavix::studio::app
