// tavix-engine with some fast paths off (and what needs them), for measuring what a path gains
// against every path on in the same build (bench/fast_path_table runs it under callgrind):
//
//   fast_paths_off SWITCH[,SWITCH...] <subcommand> [arguments] < record.json
//   fast_paths_off - <subcommand> ...      every path on: the engine as it ships
//
// The switches are set before the engine reads any, as a test sets them before it compiles.
#include "engine/cli/engine_main.hpp"
#include "engine/runtime/fast_paths.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

namespace runtime = tavix::engine::runtime;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: fast_paths_off SWITCH[,SWITCH...]|- <subcommand> [arguments] < record.json\n", stderr);
        return 2;
    }
    runtime::FastPaths paths;
    const std::string_view list = argv[1];
    if (list != "-") {
        for (std::size_t at = 0; at <= list.size();) {
            const std::size_t comma = std::min(list.find(',', at), list.size());
            const std::string_view name = list.substr(at, comma - at);
            const auto path = runtime::path_named(name);
            if (!path) {
                std::fprintf(stderr, "fast_paths_off: no switch %.*s\n", static_cast<int>(name.size()), name.data());
                return 2;
            }
            paths.set(*path, false);
            at = comma + 1;
        }
    }
    runtime::set_fast_paths(paths);
    // The engine's own arguments: its name, then the subcommand and what follows.
    std::vector<std::string_view> args{argv[0]};
    for (int i = 2; i < argc; ++i) args.emplace_back(argv[i]);
    return tavix::engine::engine_main(args);
}
