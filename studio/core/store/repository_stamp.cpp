#include "studio/core/store/repository_stamp.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace tavix::studio::store {

namespace stamping {

namespace fs = std::filesystem;

// Configuration and pointer files are a few hundred bytes; a larger one is not kept.
constexpr std::size_t kLargestKeptFile = 64u << 10;

// Variables that move the repository or its configuration somewhere the walk below does not
// look; with one set, nothing is kept.
constexpr std::array<std::string_view, 5> kMovingVariables = {"GIT_DIR", "GIT_WORK_TREE", "GIT_COMMON_DIR",
                                                              "GIT_OBJECT_DIRECTORY", "GIT_CONFIG"};

struct Entry {
    bool exists = false;
    bool is_dir = false;
    std::optional<std::string> bytes; // a regular file's
};

std::optional<std::string> read_small(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string bytes;
    std::array<char, 4096> chunk{};
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || bytes.size() + static_cast<std::size_t>(n) > kLargestKeptFile) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.append(chunk.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

std::string trimmed_end(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return std::string(text);
}

// A configuration that reads other files (include, includeIf) or sets the working tree
// elsewhere (core.worktree, whose folder the walk does not stamp) is not kept.
bool reaches_further(std::string_view config) {
    std::string lower(config);
    std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
    return lower.find("include") != std::string::npos || lower.find("worktree") != std::string::npos;
}

class Stamper {
public:
    RepositoryStamp done() && { return std::move(stamp_); }

    void refuse() { stamp_.usable = false; }

    // The entry as git meets it (links followed): its identity, and a regular file's bytes.
    Entry note(const fs::path& path) {
        auto& out = stamp_.bytes;
        fmt::format_to(std::back_inserter(out), "{}:{}", path.native().size(), path.native());
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            if (errno != ENOENT && errno != ENOTDIR) refuse();
            fmt::format_to(std::back_inserter(out), " none {}\n", errno == ENOENT ? 0 : errno);
            return {};
        }
        Entry entry{.exists = true, .is_dir = S_ISDIR(st.st_mode), .bytes = std::nullopt};
        // A file is its bytes (git rewrites one by renaming a new one over it); anything else
        // is the entry itself.
        if (!S_ISREG(st.st_mode)) fmt::format_to(std::back_inserter(out), " {} {}", st.st_dev, st.st_ino);
        fmt::format_to(std::back_inserter(out), " {:o} {}", st.st_mode, st.st_uid);
        if (S_ISREG(st.st_mode)) {
            entry.bytes = read_small(path);
            if (!entry.bytes) {
                refuse();
                out += " unread\n";
                return entry;
            }
            fmt::format_to(std::back_inserter(out), " {}:", entry.bytes->size());
            out += *entry.bytes;
        }
        out.push_back('\n');
        return entry;
    }

    void config(const fs::path& path) {
        const auto entry = note(path);
        if (entry.bytes && reaches_further(*entry.bytes)) refuse();
    }

    // With it set, the stamp also holds what names the checked-out branch.
    void with_heads() { heads_ = true; }

    // A folder git may take for a repository's own folder: it does when HEAD is there.
    void git_folder(const fs::path& folder) {
        const auto head = note(folder / "HEAD");
        if (!head.exists) return;
        note(folder / "objects");
        note(folder / "refs");
        config(folder / "config");
        config(folder / "config.worktree");
        const auto common = note(folder / "commondir");
        if (!common.bytes) {
            if (heads_) branch(folder, folder, head);
            return;
        }
        const std::string named = trimmed_end(*common.bytes);
        if (named.empty()) return refuse();
        const fs::path shared = fs::path(named).is_absolute() ? fs::path(named) : folder / named;
        note(shared);
        note(shared / "objects");
        note(shared / "refs");
        config(shared / "config");
        if (heads_) branch(folder, shared, head);
    }

    // The branch HEAD names, as `rev-parse --abbrev-ref HEAD` reads it: HEAD's text, the
    // branch's ref (its own file or a line of packed-refs) and every ref its short name could
    // also mean. Kept only while the short name means the branch alone; a detached HEAD is
    // never kept (its short name depends on every object of the repository), nor a branch
    // that is a link to another ref, nor refs held in a reftable.
    void branch(const fs::path& folder, const fs::path& shared, const Entry& head) {
        constexpr std::string_view kSymbolic = "ref:";
        constexpr std::string_view kHeads = "refs/heads/";
        if (!head.bytes) return refuse();
        const std::string text = trimmed_end(*head.bytes);
        if (!text.starts_with(kSymbolic)) return refuse();
        std::string_view name = std::string_view(text).substr(kSymbolic.size());
        while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
        if (!name.starts_with(kHeads) || name.size() == kHeads.size() || name.find("..") != std::string_view::npos)
            return refuse();
        const std::string_view short_name = name.substr(kHeads.size());
        if (note(shared / "reftable").exists || note(folder / "reftable").exists) refuse();
        const auto own = note(shared / fs::path(name));
        if (own.bytes && own.bytes->starts_with(kSymbolic)) refuse();
        const auto packed = note(shared / "packed-refs");
        for (const auto rule : {"{}", "refs/{}", "refs/tags/{}", "refs/remotes/{}", "refs/remotes/{}/HEAD"}) {
            const std::string other = fmt::format(fmt::runtime(rule), short_name);
            for (const auto& at : {folder, shared}) {
                const auto entry = note(at / other);
                if (entry.exists && !entry.is_dir) refuse();
            }
            if (packed.bytes && packs(*packed.bytes, other)) refuse();
        }
    }

    // Every folder from `folder` to the root: git looks for a repository in each in turn.
    void walk(const fs::path& folder) {
        for (fs::path at = folder;; at = at.parent_path()) {
            note(at);
            const auto link = note(at / ".git");
            if (link.is_dir) {
                git_folder(at / ".git");
            } else if (link.bytes) {
                constexpr std::string_view kPrefix = "gitdir:";
                const std::string text = trimmed_end(*link.bytes);
                if (!text.starts_with(kPrefix)) {
                    refuse();
                } else {
                    std::string_view named = std::string_view(text).substr(kPrefix.size());
                    while (!named.empty() && (named.front() == ' ' || named.front() == '\t')) named.remove_prefix(1);
                    const fs::path target = fs::path(named).is_absolute() ? fs::path(named) : at / fs::path(named);
                    note(target);
                    git_folder(target);
                }
            }
            git_folder(at);
            if (at == at.root_path() || !at.has_relative_path()) break;
        }
    }

    // The environment, the user's configuration and the system's.
    void surroundings() {
        std::vector<std::string_view> kept;
        for (char** entry = environ; entry && *entry; ++entry) {
            const std::string_view text(*entry);
            const std::string_view name = text.substr(0, text.find('='));
            if (std::ranges::find(kMovingVariables, name) != kMovingVariables.end()) refuse();
            if (name.starts_with("GIT_") || name == "HOME" || name == "XDG_CONFIG_HOME" || name == "PATH")
                kept.push_back(text);
        }
        std::ranges::sort(kept);
        for (auto text : kept) fmt::format_to(std::back_inserter(stamp_.bytes), "{}:{}\n", text.size(), text);

        const auto named_file = [this](const char* variable) -> std::optional<fs::path> {
            const char* value = std::getenv(variable);
            if (!value || !*value) return std::nullopt;
            const fs::path path(value);
            if (!path.is_absolute()) refuse(); // git would read it from the folder it runs in
            return path;
        };
        if (auto global = named_file("GIT_CONFIG_GLOBAL")) config(*global);
        if (auto xdg = named_file("XDG_CONFIG_HOME")) config(*xdg / "git" / "config");
        if (auto home = named_file("HOME")) {
            config(*home / ".config" / "git" / "config");
            config(*home / ".gitconfig");
        }
        if (auto system = named_file("GIT_CONFIG_SYSTEM")) config(*system);
        config("/etc/gitconfig");
        config("/usr/local/etc/gitconfig");
    }

private:
    // Whether a line of packed-refs ("<object> <name>") names the ref.
    static bool packs(std::string_view packed, std::string_view ref) {
        while (!packed.empty()) {
            const auto end = packed.find('\n');
            std::string_view line = packed.substr(0, end);
            packed = end == std::string_view::npos ? std::string_view{} : packed.substr(end + 1);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            const auto space = line.find(' ');
            if (space != std::string_view::npos && line.substr(space + 1) == ref) return true;
        }
        return false;
    }

    RepositoryStamp stamp_;
    bool heads_ = false;
};

} // namespace stamping

RepositoryStamp repository_stamp(const std::filesystem::path& folder) {
    stamping::Stamper stamper;
    if (!folder.is_absolute()) stamper.refuse();
    stamper.surroundings();
    stamper.walk(folder);
    return std::move(stamper).done();
}

RepositoryStamp checkout_stamp(const std::filesystem::path& folder) {
    stamping::Stamper stamper;
    stamper.with_heads();
    if (!folder.is_absolute()) stamper.refuse();
    stamper.surroundings();
    stamper.walk(folder);
    return std::move(stamper).done();
}

} // namespace tavix::studio::store
