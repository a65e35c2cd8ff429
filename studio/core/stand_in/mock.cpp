/*
 * Fails the mock commands and the shim installation with a message, while the demo project is
 * really written: its folder, then a read-me.
 */
#include "studio/core/stand_in/mock.hpp"

#include "common/atomic_file.hpp"
#include "common/sys.hpp"

#include <cstdio>
#include <system_error>

#include <fmt/format.h>

namespace tavix::studio {

namespace tavix_studio_mock {
int run_tavix(const std::vector<std::string>&) {
    std::fputs("tavix-studio: the built-in mock of tavix is not built yet\n", stderr);
    // The mock returns a failing status, so a caller that passes it on as the exit code does not
    // report success.
    return 1;
}
namespace loops {
int run_loops(const std::vector<std::string>&) {
    std::fputs("tavix-studio: the built-in mock of the loops server is not built yet\n", stderr);
    return 1;
}
} // namespace loops
} // namespace tavix_studio_mock

Status install_shims() {
    return fail("the mock tavix and mock Loops shims are not built yet");
}

Status seed_demo_project(const std::filesystem::path& folder) {
    std::error_code ec;
    // Missing parent folders are created as well, and a folder that already exists is no error.
    // The error_code overload reports a failure through ec instead of throwing, which lets it
    // become a Status with the path in its text.
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(fmt::format("create {}: {}", folder.string(), sys::error_text(ec.value())));
    return write_file_atomic(folder / "README.md", "# Demo project\n\nThe scripted demo project is not built yet.\n");
}

} // namespace tavix::studio
