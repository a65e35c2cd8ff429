/*
 * Answers two questions about the file system: what a folder holds, and what one path is. list_dir
 * settles on a folder, reads it into Entry values that carry their own sort key, sorts them and
 * moves their texts into the answer. stat_path rests on a single stat call. Nothing is kept
 * between calls.
 */
#include "studio/core/commands/browse_commands.hpp"

#include "common/sys.hpp"
#include "common/text.hpp"
#include "studio/core/commands/env/env_helpers.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/store/studio_state.hpp"

#include <glib.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include <fmt/format.h>

namespace tavix::studio::commands {
namespace fs = std::filesystem;

namespace {

struct Entry {
    std::string name; // lossy text
    // Sort key, worked out once per entry so that the comparisons need no further lower-casing.
    std::string lowered;
    bool is_dir = false;
    std::string path;
};

// Full Unicode lower-casing (GLib's tables).
std::string lowered(const std::string& text) {
    // GLib hands back a newly allocated string, which must be released with g_free.
    std::unique_ptr<gchar, decltype(&g_free)> down(g_utf8_strdown(text.data(), static_cast<gssize>(text.size())),
                                                   &g_free);
    return down ? std::string(down.get()) : text;
}

bool entry_is_dir(const fs::path& folder, const dirent& e) {
    // A symbolic link has its own d_type, so a link to a folder counts as no folder. lstat below
    // keeps that answer on file systems that report DT_UNKNOWN.
    if (e.d_type != DT_UNKNOWN) return e.d_type == DT_DIR;
    struct stat st {};
    if (::lstat((folder / e.d_name).c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode);
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

std::optional<std::string> optional_text(const std::optional<fs::path>& p) {
    if (!p) return std::nullopt;
    return paths::text(*p);
}

} // namespace

Result<catalog::DirListing> list_dir(const std::optional<std::string>& path) {
    fs::path chosen;
    if (path && !path->empty()) {
        chosen = *path;
    } else {
        chosen = home_dir().value_or("/");
    }
    const fs::path folder = store::canonical(chosen);

    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) return fail(fmt::format("{}: {}", paths::text(folder), sys::error_text(errno)));

    std::vector<Entry> entries;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir.get());
        if (!e) break; // the end, or an entry that cannot be read: the listing stops short
        std::string name = lossy_utf8(e->d_name);
        // Drops "." and ".." along with the hidden entries.
        if (name.starts_with('.')) continue;
        Entry entry;
        entry.is_dir = entry_is_dir(folder, *e);
        entry.lowered = lowered(name);
        // Built from the raw d_name, because name may already have lost bytes.
        entry.path = paths::text(folder / e->d_name);
        entry.name = std::move(name);
        entries.push_back(std::move(entry));
    }
    // Folders "src" and "Docs" with a file "a.txt" come out as Docs, src, a.txt. Names equal after
    // lower-casing keep the order readdir gave.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.is_dir != b.is_dir) return a.is_dir;
        return a.lowered < b.lowered; // byte order of the UTF-8 text
    });

    catalog::DirListing listing;
    for (auto& e : entries) listing.entries.push_back({e.is_dir, std::move(e.name), std::move(e.path)});
    listing.home = optional_text(home_dir());
    listing.parent = optional_text(paths::parent_of(folder));
    listing.path = paths::text(folder);
    return listing;
}

catalog::PathFacts stat_path(const std::string& path) {
    struct stat st {};
    // stat follows links, unlike the listing: a link to a folder is a folder here, and a dangling
    // link does not exist.
    const bool exists = ::stat(path.c_str(), &st) == 0;
    auto name = paths::last_name(path);
    catalog::PathFacts facts;
    facts.exists = exists;
    facts.is_dir = exists && S_ISDIR(st.st_mode);
    facts.is_file = exists && S_ISREG(st.st_mode);
    if (name) facts.name = lossy_utf8(*name);
    facts.path = paths::text(store::canonical(path));
    return facts;
}

} // namespace tavix::studio::commands
