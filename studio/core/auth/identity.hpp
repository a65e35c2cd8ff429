#pragma once
// Who is signed in: one identity per process, shared between the processes of a data
// directory through auth.json. A process tells its own writes from another process's by
// remembering what it last read or wrote (`SEEN`), so its own writes never come back as
// changes.
#include "common/expected.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::studio::auth {

struct Identity {
    std::string email;
    std::string sub;
    std::optional<std::string> name;
    std::optional<std::string> picture;
    bool operator==(const Identity&) const = default;
};

inline constexpr std::string_view kAuthFileName = "auth.json";
inline constexpr std::string_view kInvalidEmail = "Enter a valid email address.";

// Points the store at `data_dir`/auth.json and adopts what the file holds.
void init(const std::filesystem::path& data_dir);
// The held identity (the demonstration's sample user is not looked at).
std::optional<Identity> identity();

// None when the file is missing, is not JSON or lacks a string `email` or `sub`. Error: the
// read's text (permissions, I/O, text that is not UTF-8).
[[nodiscard]] Result<std::optional<Identity>> read_identity(const std::filesystem::path& path);
// Pretty JSON, keys in order, through "auth.json.tmp" with mode 0600 and a rename.
[[nodiscard]] Status write_identity(const std::filesystem::path& path, const Identity& identity);

// Holds the identity and saves it; a failed save is logged and the identity is held all the
// same.
void keep_identity(Identity identity);
// Drops the held identity and removes the file. A removal that fails (other than a missing
// file) is logged "[auth] could not remove auth.json: ..." and answered, and nothing is
// dropped: the file still signs the user in, so the process must not show them signed out.
[[nodiscard]] Status forget_identity();
// Adopts what another process left in the file; true when the held identity changed.
bool reload_identity();

// Trimmed and lower-cased, or "Enter a valid email address.".
[[nodiscard]] Result<std::string> normalize_email(std::string_view text);

} // namespace tavix::studio::auth
