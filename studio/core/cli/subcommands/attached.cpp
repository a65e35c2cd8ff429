/*
 * Starts a program with an adjusted copy of this process's environment, blocks until it ends and
 * returns its exit code.
 */
#include "studio/core/cli/subcommands/attached.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace tavix::studio::cli::subcommands {

Result<int> run_attached(const Attached& command) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        // Inherited entries that are about to be set are dropped too, so that no name appears
        // twice. A name in both lists ends up set, since the new values are appended afterwards.
        const bool dropped =
            std::find(command.env_remove.begin(), command.env_remove.end(), name) != command.env_remove.end() ||
            std::any_of(command.env_set.begin(), command.env_set.end(),
                        [&](const auto& pair) { return pair.first == name; });
        if (!dropped) env.push_back(std::move(entry));
    }
    for (const auto& [name, value] : command.env_set) env.push_back(name + "=" + value);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // The pointers are taken once env is complete; adding entries later could move the strings.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    const bool bare = command.program.find('/') == std::string::npos;
    // The null file actions and attributes leave the standard streams inherited.
    const int rc = bare ? ::posix_spawnp(&pid, command.program.c_str(), nullptr, nullptr, argv.data(), envp.data())
                        : ::posix_spawn(&pid, command.program.c_str(), nullptr, nullptr, argv.data(), envp.data());
    // The spawn functions return the error number instead of setting errno.
    if (rc != 0) return fail(std::strerror(rc));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return fail(std::strerror(errno));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 1;
}

} // namespace tavix::studio::cli::subcommands
