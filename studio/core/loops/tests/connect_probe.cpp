// tavix-loops-connect-probe DATA_DIR PROJECT: another desktop instance, for tests. Connects
// to the project's model server as an instance does, prints one JSON line ({"pid": server's
// pid} or {"error": message, "cause": n}) and keeps its connection until its standard input
// ends.
#include "common/json/json.hpp"
#include "studio/core/loops/connect.hpp"
#include "studio/core/rt/rt.hpp"
#include "testing/fake_host/fake_host.hpp"

#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    using namespace tavix::studio;
    if (argc != 3) {
        std::fprintf(stderr, "usage: tavix-loops-connect-probe DATA_DIR PROJECT\n");
        return 2;
    }
    auto host = std::make_shared<testing::FakeHost>(std::filesystem::path(argv[1]));
    Ctx ctx = Ctx::create(host);
    auto connected = rt::block_on(loops::connect(ctx, argv[2]));
    tavix::json::Json line;
    if (connected)
        line = tavix::json::Json{{"pid", connected->first->hello().pid}};
    else
        line = tavix::json::Json{{"error", connected.error().message},
                                 {"cause", static_cast<int>(connected.error().cause)}};
    std::printf("%s\n", tavix::json::to_compact(line).c_str());
    std::fflush(stdout);
    char buf[64];
    while (::read(0, buf, sizeof buf) > 0) {
    }
    return 0;
}
