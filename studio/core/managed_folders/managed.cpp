/*
 * Writes and deletes whole folders recognised by a marker file, and appends lines to a
 * repository's git exclude file. The writing functions do not look for a marker themselves, so a
 * caller that replaces a folder has to call clear_for_install before write_managed_folder. Their
 * failures come back as a Status whose text names the path. git_exclude is separate from the
 * folders and drops its failures.
 */
#include "studio/core/managed_folders/managed.hpp"

#include "common/atomic_file.hpp"
#include "common/json/json.hpp"
#include "common/text.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/proc/child_process.hpp"
#include "studio/core/store/project_keys.hpp"

#include <fmt/format.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

namespace tavix::studio::managed_folders {

namespace fs = std::filesystem;

namespace {

std::string shown(const fs::path& p) {
    return paths::text(p);
}

// symlink_status looks at the link itself, so a dangling link counts as something in the way.
// Following the link would report that nothing is there.
bool exists_at_all(const fs::path& p) {
    std::error_code ec;
    (void)fs::symlink_status(p, ec);
    return !ec;
}

[[nodiscard]] Status remove_all(const fs::path& folder, std::string_view verb) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) return fail(fmt::format("{} {}: {}", verb, shown(folder), ec.message()));
    return {};
}

std::optional<std::string> read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    // Inserting an empty file's buffer sets the fail bit on text, not on in, so an empty file
    // gives an empty string and not nullopt.
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

} // namespace

std::string marker_text(std::string_view source, std::string_view version) {
    std::string out = "{\n  \"source\": ";
    json::append_quoted(out, source);
    out += ",\n  \"version\": ";
    json::append_quoted(out, version);
    out += "\n}";
    return out;
}

bool is_managed(const fs::path& folder) {
    std::error_code ec;
    // A marker that cannot be examined counts as absent. remove_managed then leaves the folder
    // alone, and clear_for_install refuses it.
    return fs::is_regular_file(folder / kMarkerName, ec); // follows a link to the marker
}

Status remove_managed(const fs::path& folder) {
    if (!is_managed(folder)) return {};
    return remove_all(folder, "remove");
}

Status clear_for_install(const fs::path& folder) {
    if (!exists_at_all(folder)) return {};
    if (!is_managed(folder)) return fail(fmt::format("{} exists and is not managed by Tavix Studio", shown(folder)));
    return remove_all(folder, "clear");
}

Status write_folder_file(const fs::path& target, std::string_view bytes) {
    const fs::path parent = target.parent_path();
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail(fmt::format("create {}: {}", shown(parent), ec.message()));
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the last buffered bytes, and a failure there, such as a full disk, shows in
    // the stream state. Left to the destructor, that failure would go unnoticed.
    if (out) out.close();
    if (!out) {
        std::error_code cause(errno, std::generic_category());
        return fail(fmt::format("write {}: {}", shown(target), cause.message()));
    }
    return {};
}

Status write_marker(const fs::path& folder, std::string_view source, std::string_view version) {
    if (auto written = write_folder_file(folder / kMarkerName, marker_text(source, version)); !written) {
        return fail(fmt::format("write marker in {}: {}", shown(folder), written.error()));
    }
    return {};
}

Status write_managed_folder(const fs::path& folder, std::span<const FolderFile> files, std::string_view source,
                            std::string_view version) {
    for (const auto& file : files) TAVIX_TRY_VOID(write_folder_file(folder / file.path, file.bytes));
    return write_marker(folder, source, version);
}

// canonical needs an existing target, so a dangling link comes back unchanged and the replacement
// then happens at the link's own path.
fs::path replace_target(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_symlink(path, ec)) return path;
    auto target = fs::canonical(path, ec);
    return ec ? path : target;
}

std::string escaped_location(const std::optional<std::string>& prefix) {
    if (!prefix || prefix->empty()) return "/";
    std::string out;
    for (std::size_t i = 0; i < prefix->size(); ++i) {
        char c = (*prefix)[i];
        // Git reads *, ?, [ and the backslash as pattern characters anywhere, but ! and # only at
        // the start of a line. The prefix "#app/a[1]" becomes "\#app/a\[1]/".
        if (c == '*' || c == '?' || c == '[' || c == '\\' || (i == 0 && (c == '!' || c == '#'))) out += '\\';
        out += c;
    }
    out += '/';
    return out;
}

namespace {
std::string trimmed(std::string_view line) {
    const char* ws = " \t\r\n\v\f";
    auto begin = line.find_first_not_of(ws);
    if (begin == std::string_view::npos) return {};
    auto end = line.find_last_not_of(ws);
    return std::string(line.substr(begin, end - begin + 1));
}
} // namespace

void git_exclude(const fs::path& project, const std::vector<std::string>& paths) {
    // Git is asked for the path because .git is not always a directory: in a linked worktree it is
    // a file that points elsewhere.
    proc::Command command{.program = "git",
                          .args = {"-C", project.string(), "rev-parse", "--git-path", "info/exclude"}};
    auto ran = proc::run(command);
    if (!ran || !ran->success() || !is_valid_utf8(ran->out)) return;
    std::string printed = ran->out;
    while (!printed.empty() && printed.back() == '\n') printed.pop_back();
    if (printed.empty()) return;
    fs::path file = printed;
    // Because of -C, git prints a relative path as seen from the project, not from this program's
    // working directory.
    if (file.is_relative()) file = project / file;

    const std::string location = escaped_location(store::git_prefix(project));
    std::string old = read_all(file).value_or("");
    std::vector<std::string> present;
    std::istringstream lines(old);
    // Trimming serves only the comparison, so an entry in a file with CRLF line ends is still
    // recognised. The old text itself is written back unchanged.
    for (std::string line; std::getline(lines, line);) present.push_back(trimmed(line));

    std::vector<std::string> kept;
    for (const auto& path : paths) {
        std::string entry = location + path;
        if (std::find(present.begin(), present.end(), entry) != present.end()) continue;
        // Catches a path given twice in one call, which the check against the file's old lines
        // cannot see.
        if (std::find(kept.begin(), kept.end(), entry) != kept.end()) continue;
        kept.push_back(std::move(entry));
    }
    if (kept.empty()) return;
    std::string text = old;
    // Without this, an exclude file ending in "*.log" and no newline would have the first entry
    // joined to that line, spoiling both patterns.
    if (!text.empty() && text.back() != '\n') text += '\n';
    for (const auto& entry : kept) text += entry + "\n";
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    // Whole or not at all: a crash mid-write must not cut the user's own exclude lines.
    (void)write_file_atomic(replace_target(file), text);
}

} // namespace tavix::studio::managed_folders
