/*
 * Reads and changes settings.json in a data folder. All reading goes through settings_in, which
 * reports errors; two wrappers turn these into an empty object for callers that can do without.
 * Changes hold the data folder's lock from the read to the atomic write, so writers that take the
 * same lock do not overwrite each other's settings.
 */
#include "studio/core/settings_file/settings_file.hpp"

#include "common/sys.hpp"
#include "common/text.hpp"
#include "studio/core/store/studio_state.hpp"

#include <cerrno>

#include <fmt/format.h>

namespace tavix::studio::settings_file {
namespace {

std::filesystem::path settings_path(const std::filesystem::path& data_dir) {
    return data_dir / kFileName;
}

// A folder that already exists is no error.
[[nodiscard]] Status create_data_dir(const std::filesystem::path& data_dir) {
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
    if (ec) return fail(sys::error_text(ec.value()));
    return {};
}

constexpr std::string_view kNotObject = "settings.json is not a JSON object";

} // namespace

Result<Json> settings_in(const std::filesystem::path& data_dir) {
    auto text = sys::read_file(settings_path(data_dir).string());
    if (!text) {
        // Only a missing file counts as empty settings. Any other read error is passed on, so that
        // an update does not replace a file it could not read.
        if (text.error() == ENOENT) return Json::object();
        return fail(fmt::format("settings.json cannot be read ({})", sys::error_text(text.error())));
    }
    if (!is_valid_utf8(*text)) return fail("settings.json cannot be read (stream did not contain valid UTF-8)");
    auto value = json::parse(*text);
    if (!value) return fail(fmt::format("settings.json is not valid JSON ({})", value.error().to_string()));
    return std::move(*value);
}

// The result need not be an object: a file holding [1] is returned as that array. Use
// settings_object_in where members are looked up.
Json read_settings_in(const std::filesystem::path& data_dir) {
    auto value = settings_in(data_dir);
    return value ? std::move(*value) : Json::object();
}

Json settings_object_in(const std::filesystem::path& data_dir) {
    auto value = settings_in(data_dir);
    if (!value || !value->is_object()) return Json::object();
    return std::move(*value);
}

Status update_settings_in(const std::filesystem::path& data_dir, const SettingsChange& change) {
    TAVIX_TRY_VOID(create_data_dir(data_dir));
    auto lock = store::hold_data_dir_lock(data_dir);
    Json settings = TAVIX_TRY(settings_in(data_dir));
    if (!settings.is_object()) return fail(std::string(kNotObject));
    // A change that fails returns here, before the write, and leaves the file as it was.
    TAVIX_TRY_VOID(change(settings));
    return store::write_json_atomic(settings_path(data_dir), settings);
}

Status write_setting_in(const std::filesystem::path& data_dir, std::string_view key, Json value) {
    return update_settings_in(data_dir, [&](Json& settings) -> Status {
        settings[std::string(key)] = std::move(value);
        return {};
    });
}

Status remove_setting_in(const std::filesystem::path& data_dir, std::string_view key) {
    auto lock = store::hold_data_dir_lock(data_dir);
    auto read = settings_in(data_dir);
    // An unreadable or invalid file counts as empty, so the key is not found and the file stays
    // untouched.
    Json settings = read ? std::move(*read) : Json::object();
    if (!settings.is_object()) return {};
    auto it = settings.find(std::string(key));
    if (it == settings.end()) return {};
    settings.erase(it);
    return store::write_json_atomic(settings_path(data_dir), settings);
}

// Puts `text` first and drops its older entry: "b" with stored ["a","b","c"] gives ["b","a","c"],
// and a limit of 2 cuts that to ["b","a"]. Elements that are not strings are skipped, and a stored
// value that is no array counts as empty.
std::vector<std::string> most_recent_first(const Json& stored, std::string_view text, std::size_t limit) {
    std::vector<std::string> list;
    list.emplace_back(text);
    if (stored.is_array()) {
        for (const auto& element : stored) {
            if (!element.is_string()) continue;
            const auto& s = element.get_ref<const std::string&>();
            if (s != text) list.push_back(s);
        }
    }
    if (list.size() > limit) list.resize(limit);
    return list;
}

// Only builds the change; nothing is stored until update_settings_in runs it under the lock, so
// the list it extends is the one then in the file.
SettingsChange remember_recent_folder(const std::filesystem::path& folder) {
    return [text = lossy_utf8(folder.native())](Json& settings) -> Status {
        auto it = settings.find(std::string(keys::recent_workspaces));
        auto list = most_recent_first(it == settings.end() ? Json() : *it, text, kRecentFolderLimit);
        settings[std::string(keys::recent_workspaces)] = list;
        return {};
    };
}

} // namespace tavix::studio::settings_file
