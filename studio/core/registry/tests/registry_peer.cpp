// Another instance for the registry tests: announces itself in the data directory named by
// its first argument, with the operator port of its second and the project folders of the
// rest, writes "ready" and waits for standard input to end. It leaves its entry behind, as an
// instance that ends without shutdown does.
#include "studio/core/context/ctx.hpp"
#include "studio/core/registry/registry.hpp"
#include "testing/fake_host/fake_host.hpp"

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: registry_peer DATA_DIR PORT [FOLDER...]\n";
        return 2;
    }
    auto ctx =
        tavix::studio::Ctx::create(std::make_shared<tavix::studio::testing::FakeHost>(std::filesystem::path(argv[1])));
    std::vector<std::filesystem::path> folders(argv + 3, argv + argc);
    auto port = static_cast<std::uint16_t>(std::strtoul(argv[2], nullptr, 10));
    auto done =
        tavix::studio::registry::announce(ctx, port, folders, std::string("peer"), tavix::studio::registry::Window{});
    if (!done) {
        std::cerr << done.error() << "\n";
        return 1;
    }
    std::cout << "ready" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
