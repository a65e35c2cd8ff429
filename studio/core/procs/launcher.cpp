/*
 * Puts a generated launcher script in place so that the target path holds either its earlier
 * content or the whole new script. The folder is made first, then the text goes to a sibling file,
 * which gets its execute bits and is renamed over the target. A failing step returns before the
 * target is touched.
 */
#include "common/sys.hpp"
#include "studio/core/path_compare.hpp"
#include "studio/core/procs/proc.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <system_error>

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
    std::string text = TAVIX_TRY(launcher_script(comment, program, vars));

    // Only the extension changes, so "run.sh" is written as "run.partial" in the same folder,
    // where a rename can replace the target in one step.
    fs::path temp = path;
    temp.replace_extension("partial");
    {
        auto fd = sys::open(temp.string(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (!fd) return fail(fmt::format("write {}: {}", paths::text(temp), sys::error_text(fd.error())));
        if (auto written = sys::write_all(fd->get(), text); !written)
            return fail(fmt::format("write {}: {}", paths::text(temp), sys::error_text(written.error())));
    }
    // The mode given to open is cut by the umask and has no effect on a file that already exists,
    // so the execute bits are set here, before the rename shows the file under its final name.
    if (::chmod(temp.c_str(), 0755) != 0)
        return fail(fmt::format("make {} executable: {}", paths::text(temp), sys::error_text(errno)));
    if (::rename(temp.c_str(), path.c_str()) != 0)
        return fail(fmt::format("install {}: {}", paths::text(path), sys::error_text(errno)));
    return path;
}

} // namespace tavix::studio::proc
