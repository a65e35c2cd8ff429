/*
 * Writes component reports out and manages the project's imports folder, whose files are the only
 * state. Each command first turns the given project folder into a path with require_dir and stops
 * there if that fails. The dialog variants then ask the host for a path and join the same helpers
 * as the plain ones, write_findings for export and copy_into_imports for import. An import is
 * checked before anything is written, so a refused file leaves the folder untouched. Listing
 * checks the ".json" files again each time, and a bad one becomes a refused entry instead of
 * failing the list.
 */
#include "studio/core/commands/report_commands.hpp"

#include "common/atomic_file.hpp"
#include "common/sys.hpp"
#include "common/text.hpp"
#include "studio/core/commands/env/env_helpers.hpp"
#include "studio/core/commands/findings_envelope.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/paths/compare.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>

namespace tavix::studio::commands {

namespace fs = std::filesystem;
using json::Json;

namespace {

// Compares device and inode, so two spellings of a path, or a link and its file, count as the
// same. If either path cannot be looked up the answer is false, which lets copy_into_imports write
// a target that does not exist yet.
bool same_file(const fs::path& a, const fs::path& b) {
    struct stat sa {
    }, sb{};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The lambda spells out its return type to hand the name back by reference; a deduced type would
// be a copy, gone before the caller reads it. The reference is good only as long as the entry
// stays in place.
const std::string& sort_name(const catalog::ImportEntry& entry) {
    return std::visit([](const auto& e) -> const std::string& { return e.name; }, entry);
}

} // namespace

fs::path imports_folder(const fs::path& project) {
    return project / ".studio" / "imports";
}

Result<std::vector<catalog::ImportEntry>> imports_manifest(const fs::path& project) {
    const fs::path folder = imports_folder(project);
    struct stat st {};
    // A project without an imports folder has an empty list, not an error.
    if (::stat(folder.c_str(), &st) != 0) return std::vector<catalog::ImportEntry>();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return fail(sys::error_text(ec.value()));
    std::vector<catalog::ImportEntry> entries;
    // A failed step sets the code and turns the iterator into the end one, so the loop stops and
    // the check after it tells a broken listing from a finished one.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path path = it->path();
        // The match is exact: "scan.JSON" is passed over, and so is a file named just ".json",
        // which has no extension.
        if (path.extension() != ".json") continue;
        const std::string file = path.filename().native();
        // A file name that is not UTF-8 is listed under an empty name, which sorts before the
        // others.
        const std::string name = is_valid_utf8(file) ? file : std::string();
        auto document = check_findings_envelope(path);
        if (document) {
            entries.push_back(import_summary(name, path, *document));
        } else {
            entries.push_back(catalog::ImportRefused{.error = document.error().message(name),
                                                     .error_detail = document.error().detail(path),
                                                     .name = name,
                                                     .path = paths::text(path)});
        }
    }
    if (ec) return fail(sys::error_text(ec.value()));
    // Names compare by their bytes, so "B.json" comes before "a.json"; entries with equal names
    // keep the order in which the folder gave them.
    std::stable_sort(entries.begin(), entries.end(), [](const catalog::ImportEntry& a, const catalog::ImportEntry& b) {
        return sort_name(a) < sort_name(b);
    });
    return entries;
}

Result<catalog::ImportSummary> copy_into_imports(const fs::path& project, const fs::path& file) {
    // The bytes are read once: the copy is the file that was checked.
    auto bytes = sys::read_file(file.string());
    // A file that cannot be read gets the same message as one that is not JSON.
    if (!bytes) return fail(EnvelopeProblem{EnvelopeProblem::Kind::NotJson}.message(envelope_name(file)));
    auto document = check_findings_text(*bytes);
    if (!document) return fail(document.error().message(envelope_name(file)));

    const fs::path folder = imports_folder(project);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(sys::error_text(ec.value()));
    const std::string stem = file.stem().native();
    // Only the last extension is replaced: "scan.v2.txt" becomes "scan.v2.json". An empty or
    // non-UTF-8 stem falls back to "findings.json". Files with the same stem share one entry name.
    const std::string entry = (!stem.empty() && is_valid_utf8(stem) ? stem : std::string("findings")) + ".json";
    const fs::path target = folder / entry;
    // A file picked from the imports folder under its own name already is the entry.
    if (!same_file(file, target)) {
        struct stat st {};
        std::optional<mode_t> mode;
        // The mask drops the file type and keeps the permission bits: 0100644 becomes 0644. If the
        // lookup fails, no mode is passed on.
        if (::stat(file.c_str(), &st) == 0) mode = st.st_mode & 07777;
        auto copied = replace_through(target, atomic_temp_path(target), *bytes, mode);
        if (!copied)
            return fail(fmt::format("copy {} to {}: {}", paths::text(file), paths::text(target),
                                    sys::error_text(copied.error().error)));
    }
    return import_summary(entry, target, *document);
}

Result<fs::path> imports_entry_path(const fs::path& project, const std::string& name) {
    // The name is joined to the folder as it stands, so separators are refused, and ".." anywhere
    // in it, even in "a..json".
    if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
        name.find("..") != std::string::npos)
        return fail(fmt::format("\"{}\" is not a valid imports entry", name));
    return imports_folder(project) / name;
}

Result<std::string> component_export(const Ctx& ctx, const std::string& repo_dir, const std::string& key,
                                     const std::string& dest) {
    const fs::path folder = TAVIX_TRY(require_dir(repo_dir));
    fs::path target(dest);
    std::error_code ec;
    // A check that fails counts as "not a folder", and the path is then taken as the file to
    // write.
    if (!dest.empty() && fs::is_directory(target, ec)) target /= findings_filename(key);
    return write_findings(ctx, folder, key, target);
}

Result<std::optional<catalog::DialogPath>> component_export_dialog(const Ctx& ctx, const std::string& repo_dir,
                                                                   const std::string& key) {
    const fs::path folder = TAVIX_TRY(require_dir(repo_dir));
    auto chosen = ctx->host().save_file("Export component report", findings_filename(key), {"json"});
    // Three outcomes, told apart in this order: the host delegated the choice to the page, a path
    // was chosen, or neither, which is answered as none.
    if (std::holds_alternative<Delegated>(chosen)) return catalog::DialogPath(catalog::DelegateToPage{});
    auto* path = std::get_if<fs::path>(&chosen);
    if (!path) return std::nullopt;
    return catalog::DialogPath(TAVIX_TRY(write_findings(ctx, folder, key, *path)));
}

Result<std::vector<catalog::ImportEntry>> imports_list(const Ctx&, const std::string& repo_dir) {
    const fs::path folder = TAVIX_TRY(require_dir(repo_dir));
    return imports_manifest(folder);
}

Result<catalog::ImportSummary> imports_add(const Ctx&, const std::string& repo_dir, const std::string& path) {
    const fs::path folder = TAVIX_TRY(require_dir(repo_dir));
    return copy_into_imports(folder, path);
}

Result<std::optional<catalog::ImportDialog>> imports_add_dialog(const Ctx& ctx, const std::string& repo_dir) {
    const fs::path folder = TAVIX_TRY(require_dir(repo_dir));
    auto picked = ctx->host().pick_file("Import component report", {"json"});
    if (std::holds_alternative<Delegated>(picked)) return catalog::ImportDialog(catalog::DelegateToPage{});
    auto* file = std::get_if<fs::path>(&picked);
    if (!file) return std::nullopt;
    return catalog::ImportDialog(TAVIX_TRY(copy_into_imports(folder, *file)));
}

Result<Json> imports_open(const Ctx&, const std::string& repo_dir, const std::string& name) {
    const fs::path folder = TAVIX_TRY(require_dir(repo_dir));
    const fs::path entry = TAVIX_TRY(imports_entry_path(folder, name));
    std::error_code ec;
    // Checked apart from the read so that a missing entry gets a message with its name.
    if (!fs::exists(entry, ec)) return fail(fmt::format("Imported findings \"{}\" is not in the workspace", name));
    return read_findings_envelope(entry);
}

} // namespace tavix::studio::commands
