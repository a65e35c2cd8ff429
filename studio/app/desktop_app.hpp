#pragma once
// The normal desktop window application: its setup (shared context, boot, launch workspace,
// services, the window "main"), its window events and its orderly exit.
#include "studio/app/app_context.hpp"
#include "studio/core/cli/launch.hpp"
#include "studio/core/commands/command_table.hpp"
#include "studio/core/context/demo_programs.hpp"

#include <chrono>
#include <functional>

namespace tavix::studio {
class Ctx;
}
namespace tavix::studio::shell {
class App;
}

namespace tavix::studio::app {

struct Options {
    // Tests add their own commands to the table.
    std::function<void(commands::CommandTable&)> extend_table;
    // Tests look at the running application; called on a worker thread once the window
    // "main" exists, with the application and its context.
    std::function<void(shell::App&, const Ctx&)> probe;
    // The mock programs of a demonstration launch (the entry gives the mock's).
    DemoPrograms demo;
    // Tests answer dialogs.
    std::function<shell::DialogReply(const shell::DialogShown&)> dialog_responder;
    // How long the exit waits for page calls still running (tests shorten it).
    std::chrono::milliseconds exit_wait = shell::kExitWait;
};

// Runs the window application to its end and answers the process's exit status.
int run_normal(const AppConfig& config, const cli::Launch& launch, const Options& options = {});

// The window "main" gained the focus: one lock-changed per open project.
void on_focus_gained(const Ctx& ctx);

// The page initialisation script of the window "main".
std::string main_init_script(bool demo, const std::string& zoom_script);

} // namespace tavix::studio::app
