// The demo repository: the seed table compiled into the program, written out on demand.
#include "studio/mock/embedded.hpp"
#include "studio/mock/entry.hpp"

#include "common/json/json.hpp"
#include "common/sys.hpp"
#include "studio/core/proc/child_process.hpp"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>

namespace tavix::studio::tavix_studio_mock {
namespace fs = std::filesystem;

// The table is parsed once, on the first call, and every later call returns the same object;
// initialising a local static is thread-safe. A document that is not an array ends the process,
// because there is nothing to seed from.
const std::vector<std::pair<std::string, std::string>>& seed_table() {
    static const std::vector<std::pair<std::string, std::string>> table = [] {
        std::vector<std::pair<std::string, std::string>> t;
        auto doc = json::parse(embedded::file("fixtures/demo_repo.json"));
        if (!doc || !doc->is_array()) {
            std::fputs("fixtures/demo_repo.json: not the seed table\n", stderr);
            std::abort();
        }
        for (const auto& entry : *doc) t.emplace_back(entry.at(0).get<std::string>(), entry.at(1).get<std::string>());
        return t;
    }();
    return table;
}

// Can be repeated on the same folder: only absent files are written, so edits to existing ones
// survive. It stops at the first error and leaves the files already written.
Status seed_demo_project(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(sys::error_text(ec.value()));
    for (const auto& [relative, text] : seed_table()) {
        const fs::path p = dir / relative;
        // The status is taken without following links, so even a dangling link counts as present
        // and is not written through.
        if (fs::symlink_status(p, ec).type() != fs::file_type::not_found) continue;
        fs::create_directories(p.parent_path(), ec);
        if (ec) return fail(sys::error_text(ec.value()));
        auto fd = sys::open(p.string(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (!fd) return fail(sys::error_text(fd.error()));
        if (auto w = sys::write_all(fd->get(), text); !w) return fail(sys::error_text(w.error()));
    }
    // Any entry named .git, be it a folder, file or link, means git init is not run.
    if (fs::symlink_status(dir / ".git", ec).type() != fs::file_type::not_found) return {};
    // A missing git or a failing init is not the seed's concern: the folder is still usable.
    (void)proc::run(proc::Command{.program = "git", .args = {"init", "-q"}, .cwd = dir});
    return {};
}

} // namespace tavix::studio::tavix_studio_mock
