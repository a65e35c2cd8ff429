#include "studio/app/studio_main.hpp"

#include <cstdio>
#include <string>

namespace tavix::studio {
namespace {

constexpr std::string_view kUsage =
    "Usage: tavix-studio [workspace] | <command> [options]\n"
    "\n"
    "Keeps formal models of a code base and drives the loops that check them.\n"
    "\n"
    "Options:\n"
    "  --version    print the version and exit\n"
    "  --help       print this help and exit\n";

void out(std::FILE* f, std::string_view text) { std::fwrite(text.data(), 1, text.size(), f); }

}  // namespace

int studio_main(std::span<const std::string_view> args) {
    if (args.size() >= 2 && (args[1] == "--version" || args[1] == "-V")) {
        out(stdout, std::string("tavix-studio ") + TAVIX_VERSION + "\n");
        return 0;
    }
    if (args.size() >= 2 && (args[1] == "--help" || args[1] == "-h")) {
        out(stdout, kUsage);
        return 0;
    }
    out(stderr, kUsage);
    return 2;
}

}  // namespace tavix::studio
