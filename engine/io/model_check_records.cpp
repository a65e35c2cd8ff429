#include "engine/io/model_check_records.hpp"

namespace tavix::engine::io {

std::string model_check_done_json(const ModelCheckStatistics& statistics) {
    // Numbers and lists of numbers only: writing cannot fail.
    return "{\"type\":\"done\",\"statistics\":" + json::to_text_ordered(statistics).value() + "}";
}

std::string model_check_fatal_json(const std::string& message) {
    std::string out = "{\"type\":\"fatal\",\"message\":";
    json::append_quoted(out, message);
    out += '}';
    return out;
}

} // namespace tavix::engine::io
