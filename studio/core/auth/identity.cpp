/*
 * Keeps the signed-in identity in memory and in a JSON file under the data folder. init sets the
 * path and loads the file; keep_identity and forget_identity change both places, and
 * reload_identity takes over changes made to the file from elsewhere. A third value remembers what
 * the file was last known to hold, so a reload can tell a changed file from one that merely
 * differs from memory.
 */
#include "studio/core/auth/identity.hpp"

#include "common/atomic_file.hpp"
#include "common/json/json.hpp"
#include "common/log.hpp"
#include "common/sys.hpp"
#include "common/text.hpp"
#include "common/unicode_text.hpp"

#include <glib.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>

namespace tavix::studio::auth {
namespace fs = std::filesystem;

namespace {

// Each lock guards one value and is held only to copy, compare or replace it; no two are
// ever held at once, and no file operation runs under one.
std::mutex g_path_mutex;
// Unset until init runs; without it, identities live in memory alone and reloads do nothing.
std::optional<fs::path> g_auth_path;
std::mutex g_identity_mutex;
std::optional<Identity> g_identity;
std::mutex g_seen_mutex;
// The identity last read from or written to the file, which can differ from g_identity after a
// failed save.
std::optional<Identity> g_seen;

std::optional<fs::path> auth_path() {
    std::lock_guard lock(g_path_mutex);
    return g_auth_path;
}

std::optional<std::string> string_member(const json::Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string system_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

} // namespace

void init(const fs::path& data_dir) {
    {
        std::lock_guard lock(g_path_mutex);
        g_auth_path = data_dir / kAuthFileName;
    }
    {
        // Forgets what an earlier file held, so the reload below compares the new file with
        // nothing.
        std::lock_guard lock(g_seen_mutex);
        g_seen.reset();
    }
    (void)reload_identity();
}

std::optional<Identity> identity() {
    std::lock_guard lock(g_identity_mutex);
    return g_identity;
}

// Has three outcomes: an error when the file cannot be read or is not UTF-8, none when it is
// absent, is not a JSON object or lacks "email" or "sub", and otherwise the identity.
Result<std::optional<Identity>> read_identity(const fs::path& path) {
    // A failed read (a folder in the file's place, an input/output error part way) is an error,
    // never a short text that would read as a sign-out.
    auto read = sys::read_file(path.string());
    if (!read) {
        if (read.error() == ENOENT) return std::optional<Identity>{};
        return std::unexpected(fmt::format("read {}: {}", path.string(), system_text(read.error())));
    }
    const std::string bytes = std::move(*read);
    if (!is_valid_utf8(bytes))
        return std::unexpected(fmt::format("read {}: stream did not contain valid UTF-8", path.string()));
    auto parsed = json::parse(bytes);
    if (!parsed || !parsed->is_object()) return std::optional<Identity>{};
    auto email = string_member(*parsed, "email");
    auto sub = string_member(*parsed, "sub");
    if (!email || !sub) return std::optional<Identity>{};
    return std::optional<Identity>(
        Identity{*email, *sub, string_member(*parsed, "name"), string_member(*parsed, "picture")});
}

Status write_identity(const fs::path& path, const Identity& identity) {
    if (path.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (ec) return std::unexpected(ec.message());
    }
    // Absent names and pictures are written as null, which string_member reads back as none, so an
    // identity survives the round trip.
    json::Json object{{"email", identity.email},
                      {"name", identity.name ? json::Json(*identity.name) : json::Json(nullptr)},
                      {"picture", identity.picture ? json::Json(*identity.picture) : json::Json(nullptr)},
                      {"sub", identity.sub},
                      {"version", 1}};
    fs::path temp = path;
    // "x.json" becomes "x.json.tmp" in the same folder, and so on the same file system, as an
    // atomic rename requires. Mode 0600 limits the file to its owner.
    temp.replace_extension("json.tmp");
    auto written = replace_through(path, temp, json::to_pretty(object), mode_t{0600});
    if (!written) return std::unexpected(system_text(written.error().error));
    return {};
}

// A failed save is logged but does not undo the sign-in: the identity still holds for this
// process.
void keep_identity(Identity identity) {
    if (auto path = auth_path()) {
        if (auto saved = write_identity(*path, identity); saved) {
            std::lock_guard lock(g_seen_mutex);
            // Set only after a successful save. After a failed one g_seen still matches the old
            // file, so a reload does not put the old identity back over the new one. This is a
            // copy because `identity` is moved from below.
            g_seen = identity;
        } else {
            log("auth", "could not persist auth.json: {}", saved.error());
        }
    }
    std::lock_guard lock(g_identity_mutex);
    g_identity = std::move(identity);
}

Status forget_identity() {
    if (auto path = auth_path()) {
        std::error_code ec;
        fs::remove(*path, ec);
        // A file that is already gone counts as removed. Any other failure returns before memory
        // is cleared, so the user stays signed in both here and on disk.
        if (ec && ec != std::errc::no_such_file_or_directory) {
            log("auth", "could not remove auth.json: {}", ec.message());
            return std::unexpected(fmt::format("could not remove auth.json: {}", ec.message()));
        }
    }
    {
        std::lock_guard lock(g_seen_mutex);
        g_seen.reset();
    }
    std::lock_guard lock(g_identity_mutex);
    g_identity.reset();
    return {};
}

// True means that the identity in memory changed. A failed read changes nothing, so a passing
// input/output error does not sign the user out.
bool reload_identity() {
    auto path = auth_path();
    if (!path) return false;
    auto read = read_identity(*path);
    if (!read) return false;
    {
        std::lock_guard lock(g_seen_mutex);
        // Compares with the file's last known content, not with memory. If the file holds B and
        // saving A failed, a reload finds B again, returns false and leaves A in place.
        if (g_seen == *read) return false;
        g_seen = *read;
    }
    std::lock_guard lock(g_identity_mutex);
    // The file may have changed to what memory already holds; that is no change for the caller.
    if (g_identity == *read) return false;
    g_identity = std::move(*read);
    return true;
}

Result<std::string> normalize_email(std::string_view text) {
    const std::string trimmed = trim_unicode_space(text);
    // The length is in bytes. The result is a new GLib allocation, copied into `address` before it
    // is freed.
    char* lowered = g_utf8_strdown(trimmed.c_str(), static_cast<gssize>(trimmed.size()));
    std::string address = lowered ? lowered : trimmed;
    g_free(lowered);
    const auto at = address.find('@');
    if (at == std::string::npos || at == 0) return std::unexpected(std::string(kInvalidEmail));
    if (address.find('.', at + 1) == std::string::npos) return std::unexpected(std::string(kInvalidEmail));
    return address;
}

} // namespace tavix::studio::auth
