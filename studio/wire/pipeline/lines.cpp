/*
 * Cuts text into views that point into the caller's buffer and puts such pieces back together, so
 * the buffer must outlive the views, while a joined string owns its bytes.
 */
#include "studio/wire/pipeline/lines.hpp"

namespace tavix::studio::pipeline {

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Without a "\n" after it the "\r" is content: "a\r" at the end of the text stays "a\r".
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

std::string join_lines(const std::vector<std::string_view>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    // No lines and one empty line both give "", and a final "\n" is not restored: "a\r\nb\n" split
    // and joined is "a\nb".
    return out;
}

} // namespace tavix::studio::pipeline
