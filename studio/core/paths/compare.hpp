#pragma once
// Paths compared component by component: a doubled or trailing separator and an inner "."
// make no difference; nothing else is normalised (no "..", no links resolved).
#include <filesystem>
#include <optional>
#include <string>

namespace tavix::studio::paths {

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Total order: component by component, each compared by its bytes; a root sorts before a name.
int compare_paths(const std::filesystem::path& a, const std::filesystem::path& b);

// `p` equals `prefix` or lies below it.
bool starts_with(const std::filesystem::path& p, const std::filesystem::path& prefix);

// The last named component, or none for "/", "" and paths ending in "..".
std::optional<std::string> last_name(const std::filesystem::path& p);

// The path without its last component ("/a/b/" gives "/a"), or none when it has no parent.
std::optional<std::filesystem::path> parent_of(const std::filesystem::path& p);

// The path as text, bytes that are not UTF-8 replaced by U+FFFD.
std::string text(const std::filesystem::path& p);

} // namespace tavix::studio::paths
