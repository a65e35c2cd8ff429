// Another process of the same data directory, as the command line's login and logout are:
// `auth_peer <data dir> write <email> <sub>` or `auth_peer <data dir> remove`.
#include "studio/core/auth/identity.hpp"

#include <cstdio>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    using namespace tavix::studio::auth;
    if (argc < 3) return 2;
    const std::filesystem::path file = std::filesystem::path(argv[1]) / kAuthFileName;
    const std::string verb = argv[2];
    if (verb == "write" && argc == 5) {
        auto written = write_identity(file, Identity{argv[3], argv[4], std::nullopt, std::nullopt});
        if (!written) std::fprintf(stderr, "%s\n", written.error().c_str());
        return written ? 0 : 1;
    }
    if (verb == "remove") return std::filesystem::remove(file) ? 0 : 1;
    return 2;
}
