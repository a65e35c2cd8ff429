/*
 * Installs an executable launcher script by creating its folder, generating the text, and handing
 * both the final path and a temporary one to the replace helper. Success returns the path that was
 * passed in; each failure becomes a message naming the step and the file concerned.
 */
#include "common/atomic_file.hpp"
#include "common/sys.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/proc/proc.hpp"

#include <atomic>
#include <cstdint>
#include <system_error>

#include <unistd.h>

#include <fmt/format.h>

namespace tavix::studio::proc {
namespace fs = std::filesystem;

Result<fs::path> install_launcher(const fs::path& path, std::string_view comment, const fs::path& program,
                                  const LauncherVars& vars) {
    auto folder = paths::parent_of(path);
    if (!folder) return fail("the launcher's path has no folder");
    std::error_code ec;
    fs::create_directories(*folder, ec);
    if (ec) return fail(fmt::format("create {}: {}", paths::text(*folder), sys::error_text(ec.value())));
    // The text is generated before any temporary name is chosen, so a failure here leaves at most
    // the created folder behind.
    std::string text = TAVIX_TRY(launcher_script(comment, program, vars));

    // A temporary name of this call's own: two installs of one launcher at once (the demo's
    // boot and a command both install it) must not rename each other's file away.
    static std::atomic<std::uint64_t> installs{0};
    fs::path temp = path;
    // The process id separates processes and the counter separates calls within one: the second
    // install of "run" by process 41 uses "run.partial-41-1", in the same folder as the target.
    temp += fmt::format(".partial-{}-{}", ::getpid(), installs.fetch_add(1));
    auto installed = replace_through(path, temp, text, 0755);
    if (!installed) {
        const int e = installed.error().error;
        switch (installed.error().step) {
        case ReplaceError::Step::Write:
            return fail(fmt::format("write {}: {}", paths::text(temp), sys::error_text(e)));
        case ReplaceError::Step::Mode:
            return fail(fmt::format("make {} executable: {}", paths::text(temp), sys::error_text(e)));
        case ReplaceError::Step::Replace:
            return fail(fmt::format("install {}: {}", paths::text(path), sys::error_text(e)));
        }
    }
    return path;
}

} // namespace tavix::studio::proc
