#pragma once
// What kind of document a tavix.lock is, by its top-level keys only: the database form
// ("formatVersion" and "databaseSchema"), the earlier Studio's component list ("version" and
// "components"), or anything else.
#include "common/expected.hpp"

#include <string_view>

namespace tavix::studio::lock_shape {

enum class LockShape { Database, Components, Other };

// Fails only on text that is not TOML: "tavix.lock is not TOML: " and the reader's message.
[[nodiscard]] Result<LockShape> lock_shape(std::string_view text);

} // namespace tavix::studio::lock_shape
