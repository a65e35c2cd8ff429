#include "studio/core/cli/bodies.hpp"

#include <cstdio>

namespace tavix::studio::cli {
namespace {
int not_built(const char* name) {
    std::fprintf(stderr, "tavix-studio %s: this subcommand is not built yet\n", name);
    return 1;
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
namespace providers {
int terminal_ui(std::string_view, std::vector<std::string>) {
    return not_built("providers");
}
int login(std::vector<std::string>) {
    return not_built("providers");
}
int models(std::vector<std::string>) {
    return not_built("models");
}
} // namespace providers
namespace usage {
int report(std::vector<std::string>) {
    return not_built("usage");
}
int limit(std::vector<std::string>) {
    return not_built("usage");
}
} // namespace usage
namespace connect {
int connect(std::string_view, std::vector<std::string>) {
    return not_built("connect");
}
int disconnect(std::string_view, std::vector<std::string>) {
    return not_built("disconnect");
}
} // namespace connect
namespace status {
int status(std::string_view, const std::vector<std::string>&) {
    return not_built("status");
}
} // namespace status

} // namespace tavix::studio::cli
