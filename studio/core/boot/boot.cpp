/*
 * Brings the core up and takes it down in a fixed order. prepare sets up logging, identity,
 * analytics and capabilities, and for a demonstration seeds a sample project; start_services then
 * starts the operator server and the background loops and returns the server's address. A missing
 * data folder is logged and passed on as an empty optional, so preparation carries on without it.
 * shutdown withdraws this instance, stops the work and sends the remaining analytics last.
 */
#include "studio/core/boot/boot.hpp"
#include "studio/core/commands/demo_seed.hpp"

#include "studio/core/caps/caps.hpp"
#include "studio/core/caps/report.hpp"
#include "studio/core/loops/host_folders.hpp"

#include "common/log.hpp"
#include "studio/core/auth/identity.hpp"
#include "studio/core/auth/reload.hpp"
#include "studio/core/auth/status.hpp"
#include "studio/core/boot/session_start.hpp"
#include "studio/core/client_extensions/plugins.hpp"
#include "studio/core/commands/app_commands.hpp"
#include "studio/core/commands/env/env_helpers.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/context/events.hpp"
#include "studio/core/controller/controller.hpp"
#include "studio/core/controller/task_registry.hpp"
#include "studio/core/host/host_paths.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/registry/registry.hpp"
#include "studio/core/registry/stale_temporaries.hpp"
#include "studio/core/rt/rt.hpp"
#include "studio/core/runlog/runlog.hpp"
#include "studio/core/skills/skills.hpp"
#include "studio/core/store/project_keys.hpp"
#include "studio/core/telemetry/envelope.hpp"
#include "studio/core/telemetry/identity.hpp"
#include "studio/core/telemetry/ids.hpp"
#include "studio/core/telemetry/loops_calls.hpp"
#include "studio/core/telemetry/queue.hpp"
#include "studio/core/telemetry/upload.hpp"
#include "studio/core/update/check.hpp"
#include "studio/core/workspaces/lock.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <fmt/format.h>

namespace tavix::studio::boot {
namespace fs = std::filesystem;

namespace {

// Only the exact text "1" counts; unset, empty or "true" all give false.
bool demo_env_is_one() {
    const char* v = std::getenv("TAVIX_STUDIO_DEMO");
    return v && std::string_view(v) == "1";
}

} // namespace

// An identity with an empty sub gives no uid, so callers never send an empty one.
std::optional<std::string> held_uid() {
    auto identity = auth::identity();
    if (!identity || identity->sub.empty()) return std::nullopt;
    return identity->sub;
}

// demo has three states: empty for command-line use, false for a normal launch and true for the
// demonstration. With it empty, cli_use is true and is_demo is false.
void init_sign_in_and_analytics(const std::optional<fs::path>& data_dir, std::optional<bool> demo,
                                auth::DemoBypass& bypass) {
    const bool cli_use = !demo.has_value();
    const bool is_demo = demo.value_or(false);
    // This comes first because held_uid, used at the end, reads the identity that init adopts from
    // the folder.
    if (data_dir) auth::init(*data_dir);
    if (is_demo) bypass.turn_on();
    telemetry::init_ids();
    telemetry::consent::load_choice(data_dir);
    telemetry::envelope::set_via(cli_use ? std::optional<std::string>("cli") : std::nullopt);
    telemetry::verification::set_launch_switches();
    // Stays false in a demonstration, so arm is told there is no permission whatever choice was
    // loaded from disk.
    bool permission = false;
    if (is_demo) {
        telemetry::consent::learn_default(true);
    } else {
        permission = telemetry::enabled_for_launch(false);
    }
    telemetry::arm(permission, data_dir, cli_use);
    if (cli_use) {
        if (auto uid = held_uid()) telemetry::identity::send_as(*uid);
    }
}

// Chosen when the caller passes a literal nullopt. The local bypass is not turned on, because an
// empty demo is not a demonstration, and it can end with this call.
void init_sign_in_and_analytics(const std::optional<fs::path>& data_dir, std::nullopt_t) {
    auth::DemoBypass never;
    init_sign_in_and_analytics(data_dir, std::nullopt, never);
}

// Returns a folder only when a demonstration was seeded. A normal launch, a given workspace,
// missing demo programs or a failed seeding all return empty, and failures are logged without
// stopping the launch.
std::optional<fs::path> prepare(const Ctx& ctx, const cli::Launch& launch) {
    // The boot id is set before the first log calls below.
    runlog::set_boot_id(telemetry::random_uuid());

    const DataDir data = ctx->app_data_dir();
    if (data) {
        runlog::set_log_base(*data);
        registry::sweep_stale_temporaries(*data);
        if (auto instances = registry::instances_dir(ctx)) loops::sweep_hosts(*instances);
    } else {
        log("runlog", "no app data dir ({}); logs fall back to tmp", data.error());
        log("auth", "no app data dir ({}); sign-in won't persist", data.error());
    }
    const std::optional<fs::path> data_dir = data ? std::optional<fs::path>(*data) : std::nullopt;

    init_sign_in_and_analytics(data_dir, launch.demo, ctx->demo_bypass());
    commands::bootstrap_env(ctx->host());

    // Runs after analytics setup, because the status report that follows depends on whether
    // analytics was armed and on the stored consent.
    caps::init(caps::settings::load(data_dir), data_dir);
    log("caps", "{}", caps::status().summary());
    if (telemetry::ARMED.load() && telemetry::consent::consent() != telemetry::ConsentState::Off) {
        caps::report::caps_status(caps::status(), caps::report::Platform::detect());
    }

    if (auto cleaned = skills::remove_legacy_global_skills(); !cleaned)
        log_plain("legacy global skill cleanup: {}", cleaned.error());
    if (auto cleaned = client_extensions::remove_legacy_opencode_plugin(); !cleaned)
        log_plain("legacy OpenCode plugin cleanup: {}", cleaned.error());

    if (!launch.demo) return std::nullopt;
    commands::USE_MOCK.store(true);
    auto programs = ctx->demo_programs();
    if (!programs) {
        log_plain("demo: failed to install the demo shims: {}", kNoDemoPrograms);
        return std::nullopt;
    }
    // A failure to install the shims is logged, but seeding below is still tried.
    if (auto shims = programs->install_shims(); !shims) {
        log_plain("demo: failed to install the demo shims: {}", shims.error());
    } else {
        log("demo", "enabled: mock tavix + mock Loops (real backend/gates)");
    }
    // A workspace named at launch takes the place of the sample project, so nothing is reseeded.
    if (launch.workspace_arg()) return std::nullopt;
    const DataDir base = ctx->app_data_dir();
    // A missing data folder becomes the same kind of error as a failed seeding, so one log line
    // below serves both.
    auto seeded = base ? commands::demo_scenario::reseed_demo_at(*base, *programs)
                       : Result<fs::path>(std::unexpected(base.error()));
    if (!seeded) {
        log_plain("demo: failed to seed ecommerce project: {}", seeded.error());
        return std::nullopt;
    }
    return *seeded;
}

Result<mcp::SocketAddress> start_services(const Ctx& ctx) {
    ctx->pipeline_controller().init(ctx);
    // TAVIX_TRY returns the error at once, so if the operator server cannot start, neither the
    // loops nor the session thread below are started.
    auto address = TAVIX_TRY(mcp::start_operator_on(ctx, kOperatorDefault));
    // Runs once the operator server is up and not before.
    registry::reannounce(ctx);

    telemetry::start_flush_loop();
    auth::reload::start_reload_loop(ctx);

    if (!demo_env_is_one()) {
        auto data = ctx->app_data_dir();
        // The update loop needs both a bundled resource folder and a data folder; without either
        // one it is skipped silently.
        if (host_paths::bundled_resource_dir() && data) update::start_refresh_loop(*data);
    }

    try {
        // Runs apart so that the address is returned without waiting for these calls. The thread
        // is detached and captures ctx by value, so it does not depend on this function's
        // parameter.
        std::thread([ctx] {
            emit_session_started(ctx);
            identify_launch(ctx);
        }).detach();
    } catch (const std::system_error&) {
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }
    return address;
}

std::string operator_mcp_failure(std::string_view failure) {
    return fmt::format(
        "operator MCP failed to start: {}\n\nStudio cannot be driven by a coding agent without it. Unset {} if it "
        "pins an address in use.",
        failure, "TAVIX_STUDIO_OPERATOR_ADDR");
}

void identify_launch(const Ctx& ctx) {
    // The event goes out only when identify_at_boot returns true, and it carries a status record
    // built at that moment.
    if (telemetry::identity::identify_at_boot(held_uid()))
        ctx->emit(events::kAuthChanged, auth::status_record(ctx->demo_bypass()));
}

// The order matters: the instance leaves the registry and gives up its project locks first, then
// tasks, loops and capabilities stop, and analytics goes last.
void shutdown(const Ctx& ctx) {
    registry::remove_self(ctx);
    const DataDir data = ctx->app_data_dir();
    for (const auto& project : ctx->open_projects()) workspaces::lock::release_project_lock(data, project);
    ctx->pipeline_controller().shutdown_owned_tasks(ctx);
    runlog::record_shutdown();
    // Captured ahead of the final flush so that this event can still be sent with it.
    telemetry::capture("session_ended", json::Json::object());
    loop_runner::LoopRunner::quit(ctx);
    caps::stop_all();
    ctx->task_registry().shutdown();
    // Follows the task registry's shutdown and is bounded by kExitsLimit, so closing the exits has
    // a limit of its own.
    ctx->pipeline_controller().close_exits(kExitsLimit);
    telemetry::loops_calls::flush_all();
    // The last step blocks for up to kFlushLimit; anything captured after it would miss this
    // flush.
    telemetry::flush_blocking(std::chrono::duration_cast<std::chrono::milliseconds>(kFlushLimit));
}

} // namespace tavix::studio::boot
