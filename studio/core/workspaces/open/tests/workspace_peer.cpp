// Another Studio instance for the workspace tests: opens and closes workspace members in
// the data directory named by its one argument, as told line by line on standard input, and
// answers each line with one JSON line.
//   open ID          -> {"ok": true} or {"ok": false, "error": text}
//   close ID FOLDER  -> {"ok": true}
//   view             -> {"ok": true, "view": the open workspace's view}
#include "studio/core/context/ctx.hpp"
#include "studio/core/workspaces/open/open.hpp"
#include "studio/core/workspaces/open/tests/workspace_support.hpp"

#include <iostream>
#include <string>

namespace {

using tavix::json::Json;
namespace open = tavix::studio::workspaces::open;

Json answer(const tavix::Status& status) {
    if (status) return Json{{"ok", true}};
    return Json{{"ok", false}, {"error", status.error()}};
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: workspace_peer DATA_DIR\n";
        return 2;
    }
    auto host = std::make_shared<tavix::studio::test_support::RecordingHost>(std::filesystem::path(argv[1]));
    auto ctx = tavix::studio::Ctx::create(host);
    ctx->set_operator_port(4322);
    std::string line;
    while (std::getline(std::cin, line)) {
        Json out;
        if (line.starts_with("open ")) {
            out = answer(open::open(ctx, line.substr(5), std::nullopt));
        } else if (line.starts_with("close ")) {
            std::string rest = line.substr(6);
            auto blank = rest.find(' ');
            open::close_member(ctx, rest.substr(0, blank), rest.substr(blank + 1));
            out = Json{{"ok", true}};
        } else if (line == "view") {
            out = Json{{"ok", true}, {"view", open::current_json(ctx)}};
        } else {
            out = Json{{"ok", false}, {"error", "unknown request: " + line}};
        }
        std::cout << out.dump() << std::endl;
    }
    return 0;
}
