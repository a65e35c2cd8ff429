/*
 * Decides which texts count as object ids; parse builds an id only from text that is_valid
 * accepts.
 */
#include "studio/wire/records/git_object_id.hpp"

#include <algorithm>

namespace tavix::studio::records {

bool GitObjectId::is_valid(std::string_view text) {
    // Abbreviated ids such as "abc123" fail here, as does empty text.
    if (text.size() != 40 && text.size() != 64) return false;
    return std::ranges::all_of(
        text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
}

Result<GitObjectId> GitObjectId::parse(std::string text) {
    if (!is_valid(text)) return fail("not a hex git object id: \"" + text + "\"");
    return GitObjectId(std::move(text));
}

} // namespace tavix::studio::records
