/*
 * Holds the untemplated steps that the templates in the header share: running a record's member
 * readers and assembling a row.
 */
#include "studio/core/commands/bind.hpp"

namespace tavix::studio::commands::bind_detail {

// Both lists must run in the same order, with a place for each member. After a failure, the
// members read earlier stay set in the record.
std::optional<ArgError> bind_members(const ArgReader& a, std::span<const MemberBinding> members, void* const* places) {
    for (std::size_t i = 0; i < members.size(); ++i)
        if (auto failed = members[i].read(a, members[i].key, places[i])) return failed;
    return std::nullopt;
}

// The answer's type name is produced here, once, as the row is built.
CommandRow row_of(std::string_view name, BodyFn body, std::string_view args_record, std::string (*answer_type)()) {
    return CommandRow{std::string(name), body, args_record, answer_type()};
}

} // namespace tavix::studio::commands::bind_detail
