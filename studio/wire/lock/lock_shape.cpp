/*
 * Parses the whole text as TOML, turning the parser's exception into a failed Result, and then
 * sorts the document by which keys are present, never by their values.
 */
#include "studio/wire/lock/lock_shape.hpp"

#include <fmt/format.h>
#include <toml++/toml.h>

namespace tavix::studio::lock_shape {

Result<LockShape> lock_shape(std::string_view text) {
    toml::table table;
    try {
        table = toml::parse(text);
    } catch (const toml::parse_error& e) {
        return fail(fmt::format("tavix.lock is not TOML: {}", e.description()));
    }
    // Both keys of a pair are needed, and this pair is tested first: a document with all four keys
    // is Database, while one with "version" alone, or an empty one, is Other.
    if (table.contains("formatVersion") && table.contains("databaseSchema")) return LockShape::Database;
    if (table.contains("version") && table.contains("components")) return LockShape::Components;
    return LockShape::Other;
}

} // namespace tavix::studio::lock_shape
