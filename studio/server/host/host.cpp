/*
 * Finds and creates the data folder, takes the notification command from the environment, and runs
 * that command for each notification. The command is split into words once, in create(), so a
 * later change of the variable does not reach a host that exists. notify() adds the title and body
 * to those words and spawns the child without waiting for it.
 */
#include "studio/server/host/host.hpp"

#include "common/log.hpp"
#include "common/thread/name.hpp"
#include "studio/core/host/host_paths.hpp"
#include "studio/core/proc/child_process.hpp"

#include <cstdlib>
#include <sstream>
#include <system_error>
#include <thread>

#include <fmt/format.h>

namespace tavix::studio::server::host {
namespace fs = std::filesystem;

std::vector<std::string> notify_argv(const char* value) {
    if (value == nullptr) return {"notify-send"};
    std::vector<std::string> words;
    std::istringstream in{std::string(value)};
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

Result<std::shared_ptr<ServerHost>> ServerHost::create() {
    auto data = host_paths::default_data_dir();
    if (!data) return fail(data.error());
    std::error_code ec;
    fs::create_directories(*data, ec);
    if (ec) return fail(fmt::format("create {}: {}", data->string(), ec.message()));
    return std::make_shared<ServerHost>(DataDir(*data), host_paths::bundled_resource_dir(),
                                        server::host::notify_argv(std::getenv("TAVIX_STUDIO_NOTIFY_CMD")));
}

void ServerHost::notify(std::string_view title, std::string_view body) {
    // front() and begin() + 1 below need at least one word.
    if (notify_argv_.empty()) return;
    proc::Command command;
    command.program = notify_argv_.front();
    command.args.assign(notify_argv_.begin() + 1, notify_argv_.end());
    // Added after the split, so a title with spaces still reaches the program as one argument.
    command.arg(std::string(title)).arg(std::string(body));
    auto child = proc::spawn(command, proc::ChildStreams{});
    if (!child) {
        // exchange sets the flag and gives its old value in one step, so of several threads
        // failing together just one logs.
        if (!warned_.exchange(true)) {
            std::string joined;
            for (const auto& w : notify_argv_) joined += (joined.empty() ? "" : " ") + w;
            log_plain("WARNING: cannot notify with '{}' ({}); set TAVIX_STUDIO_NOTIFY_CMD to another command, or "
                      "empty to silence this",
                      joined, child.error());
        }
        return;
    }
    try {
        // The thread holds the child and nothing of the host, so the host may go while a slow
        // command still runs.
        std::thread([c = std::make_shared<proc::Child>(std::move(*child))] {
            thread::name_this_thread("tavix-studio-notify");
            (void)c->wait();
        }).detach();
    } catch (const std::system_error&) {
        // No reaping thread: the child is reaped by nobody, which costs one zombie entry.
    }
}

} // namespace tavix::studio::server::host
