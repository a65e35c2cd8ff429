/*
 * Names the target type for each request part and leaves reading, checking and error placement to
 * json::from_reader.
 */
#include "engine/ktf/stdin_reader.hpp"

namespace tavix::engine::ktf {

std::expected<state::State, json::Error> read_state(json::TextReader& reader) {
    return json::from_reader<state::State>(reader);
}

std::expected<std::vector<value::Value>, json::Error> read_value_list(json::TextReader& reader) {
    return json::from_reader<std::vector<value::Value>>(reader);
}

} // namespace tavix::engine::ktf
