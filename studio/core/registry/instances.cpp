/*
 * Turns the context's data folder into its "instances" folder and creates that on the way, so
 * callers can write there at once; a folder that already exists is no error.
 */
#include "studio/core/registry/instances.hpp"

#include "common/sys.hpp"
#include "studio/core/context/ctx.hpp"

#include <system_error>

#include <fmt/format.h>

namespace tavix::studio::registry {
namespace fs = std::filesystem;

Result<fs::path> instances_dir(const Ctx& ctx) {
    auto data = TAVIX_TRY(ctx->app_data_dir());
    fs::path dir = data / "instances";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(fmt::format("create {}: {}", dir.string(), sys::error_text(ec.value())));
    return dir;
}

} // namespace tavix::studio::registry
