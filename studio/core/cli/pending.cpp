#include "studio/core/cli/bodies.hpp"
#include "studio/core/cli/output.hpp"

#include <fmt/format.h>

namespace tavix::studio::cli {
namespace {
// Sign-in and the usage limit are their own subsystems' to do; until they are here the
// subcommands say so instead of pretending.
int not_built(std::string_view name) {
    return output::fail_with(fmt::format("tavix-studio {}: this subcommand is not built yet", name), kExitFailed);
}
} // namespace

namespace login {
int login(std::vector<std::string>, const OpenFn&) {
    return not_built("login");
}
int logout(std::vector<std::string>) {
    return not_built("logout");
}
} // namespace login

namespace usage {
int limit(std::vector<std::string>) {
    return not_built("usage limit");
}
} // namespace usage

} // namespace tavix::studio::cli
