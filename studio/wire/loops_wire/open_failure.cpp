/*
 * Turns the data of a refused "project.open" into a typed failure and names its code word.
 */
#include "studio/wire/loops_wire/open_failure.hpp"

#include "studio/wire/loops_wire/message.hpp"

namespace tavix::studio::loops_wire {

std::string_view code_of(const OpenFailureData& data) {
    // Relies on the variant and its Tagged list having the same order: GitFailed has index 1,
    // giving "git-failed".
    return json::tag_words<OpenFailureData>()[data.index()];
}

std::optional<OpenFailureData> open_failure_of(const RpcError& error) {
    if (error.code == error_code::kProjectHeld || !error.data) return std::nullopt;
    auto data = json::from_json<OpenFailureData>(*error.data);
    if (!data) return std::nullopt;
    return *data;
}

} // namespace tavix::studio::loops_wire
