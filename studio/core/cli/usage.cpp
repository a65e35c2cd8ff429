/*
 * Answers the usage command by passing the default data folder and the single word "usage" to
 * loops::output_in; a stray argument ends with kExitUsage, an unresolved data folder or a failed
 * call with kExitFailed.
 */
#include "studio/core/cli/args.hpp"
#include "studio/core/cli/bodies.hpp"
#include "studio/core/cli/output.hpp"
#include "studio/core/cli/providers.hpp"
#include "studio/core/host_paths.hpp"

namespace tavix::studio::cli::usage {

int report(std::vector<std::string> args) {
    if (auto none = args::no_arguments("usage", args); !none) return output::fail_with(none.error(), kExitUsage);
    auto data_dir = default_data_dir();
    if (!data_dir) return output::fail_with(data_dir.error(), kExitFailed);
    auto text = loops::output_in(*data_dir, {"usage"});
    if (!text) return output::fail_with(text.error(), kExitFailed);
    return output::finish(*text);
}

} // namespace tavix::studio::cli::usage
