/*
 * Cuts a byte stream at newlines and gathers data lines until an empty line releases them as one
 * event. The unfinished line, the last id and the data so far stay in the object between calls, so
 * each stream needs its own.
 */
#include "studio/core/launcher/sse.hpp"

#include "common/text.hpp"

#include <cctype>

namespace tavix::studio::launcher {
namespace {
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}
} // namespace

void Sse::feed(std::string_view bytes, const OnEvent& on_event) {
    buffer_.append(bytes);
    std::size_t start = 0;
    for (auto nl = buffer_.find('\n', start); nl != std::string::npos; nl = buffer_.find('\n', start)) {
        // Decoded only once the line is complete, so a character split between two feeds is joined
        // first.
        std::string line = lossy_utf8(std::string_view(buffer_).substr(start, nl - start));
        start = nl + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        if (line.empty()) {
            // Without data nothing is dispatched. id_ is kept, so it also labels later events that
            // bring no id.
            if (!data_.empty()) {
                on_event(id_, data_);
                data_.clear();
            }
        } else if (line.starts_with("id:")) {
            id_ = trimmed(std::string_view(line).substr(3));
        } else if (line.starts_with("data:")) {
            if (!data_.empty()) data_ += '\n';
            data_ += trimmed(std::string_view(line).substr(5));
        }
    }
    // Keeps just the unfinished last line for the next feed.
    buffer_.erase(0, start);
}

} // namespace tavix::studio::launcher
