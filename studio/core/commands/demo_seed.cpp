#include "studio/core/commands/demo_seed.hpp"

#include "studio/core/paths/compare.hpp"
#include "studio/core/store/project_keys.hpp"

#include <fmt/format.h>

namespace tavix::studio::commands::demo_scenario {
namespace fs = std::filesystem;

fs::path demo_project_root(const fs::path& base) {
    return base / "demo-ecommerce";
}

Result<fs::path> reseed_demo_at(const fs::path& base, const DemoPrograms& programs) {
    const fs::path demo = demo_project_root(base);
    std::error_code ec;
    fs::remove_all(demo, ec);
    TAVIX_TRY_VOID(programs.seed_demo_project(demo));
    // The store is removed past the store's own deletion checks, which is only safe while the
    // key names this folder alone: with a git remote it would be shared with other checkouts.
    if (auto remote = store::git_remote_slug(demo)) {
        return fail(fmt::format("the demo project {} has the git remote {}; its store is shared and stays",
                                paths::text(demo), *remote));
    }
    fs::remove_all(base / "projects" / store::project_key(demo), ec);
    return demo;
}

} // namespace tavix::studio::commands::demo_scenario
