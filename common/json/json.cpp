#include "common/json/json.hpp"

#include <fmt/format.h>

namespace tavix::json {

std::string Error::to_string() const {
    if (!has_position()) return message;
    return fmt::format("{} at line {} column {}", message, line, column);
}

std::expected<Json, Error> parse(std::string_view text, std::uint32_t) {
    // Stand-in until the project's own reader lands: nlohmann reports a byte offset only.
    try {
        return Json::parse(text);
    } catch (const Json::parse_error& e) {
        std::uint64_t line = 1, col = 0;
        for (std::size_t i = 0; i < e.byte && i < text.size(); ++i) {
            if (text[i] == '\n') {
                ++line;
                col = 0;
            } else {
                ++col;
            }
        }
        return std::unexpected(Error{e.what(), line, col});
    }
}

std::string to_compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string to_pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

}  // namespace tavix::json
