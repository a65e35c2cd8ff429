#pragma once
// Codex's TOML configuration through toml++, kept out of every header (it is heavy).
#include "common/expected.hpp"
#include "common/json/json.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::studio::client_extensions {

// The file as JSON; none when it is missing, unreadable, not TOML, or holds a value with no
// JSON form (dates and times).
std::optional<json::Json> toml_file_as_json(const std::filesystem::path& path);

// A JSON value as TOML text (the writer's pretty form). Error: what has no TOML form.
[[nodiscard]] Result<std::string> toml_text(const json::Json& document);

// Sets (entry given) or removes `table.name` in the file, atomically. Only the lines of that
// entry change (in whatever form the file gives it: a table, its sub-tables, dotted keys, an
// inline table), replaced by the writer's form of `[table.name]`; every other byte stays.
// Where `table` itself is given as one value (a string, an inline table), that line goes and
// the writer's form of the whole table takes its place at the end. The result is read back
// and, should it not hold the document's keys and values with the change, the document is
// written whole instead (comments then lost). The file is written even when removing finds
// nothing. A missing file starts empty; one that cannot be read or parsed is refused with
// "{file} is not valid TOML ({error}); it was left as it is" and not touched.
[[nodiscard]] Status toml_entry_set(const std::filesystem::path& file, std::string_view table, std::string_view name,
                                    const std::optional<json::Json>& entry);

} // namespace tavix::studio::client_extensions
