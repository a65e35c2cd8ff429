/*
 * Writes text in a quoted, escaped form for debug output, so that invisible or control characters
 * can be seen. The two quoting functions add the quotes around append_debug_escaped, which walks
 * the text once and appends to the caller's string. In the Bytes form it goes byte by byte and
 * copies those from 0x80 up unchanged; otherwise it decodes UTF-8 and escapes what is invalid or
 * unprintable.
 */
#include "common/debug_text.hpp"

#include "common/text.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace tavix {
namespace {

// Characters that show nothing or move text around: controls, invisible format characters
// and separators. Everything else prints as itself.
bool is_unprintable(char32_t c) {
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
    if (c == 0xad || c == 0x61c || c == 0x180e || c == 0xfeff) return true;
    if (c >= 0x200b && c <= 0x200f) return true;
    // Includes the line and paragraph separators and the controls that change text direction,
    // which could reorder the output around them.
    if (c >= 0x2028 && c <= 0x202e) return true;
    if (c >= 0x2060 && c <= 0x206f) return true;
    if (c >= 0xfff9 && c <= 0xfffb) return true;
    if (c >= 0xe0000 && c <= 0xe0fff) return true;
    return false;
}

} // namespace

void append_debug_escaped(std::string& out, std::string_view text, DebugForm form) {
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char first = static_cast<unsigned char>(text[i]);
        if (first < 0x80 || form == DebugForm::Bytes) {
            switch (first) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                // The bound matters in the Bytes form: a byte such as 0x85 may be part of a longer
                // character and must not be taken for the control U+0085.
                if (first < 0x80 && is_unprintable(first)) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(first));
                } else {
                    out += static_cast<char>(first);
                }
            }
            ++i;
            continue;
        }
        std::size_t invalid = 1;
        const std::size_t len = tavix::utf8_sequence_length(text.substr(i), &invalid);
        if (len == 0) {
            // Not UTF-8: show the raw bytes rather than pass them on.
            for (std::size_t k = 0; k < invalid; ++k)
                out += fmt::format("\\x{{{:02x}}}", static_cast<unsigned char>(text[i + k]));
            // Skips just the bytes shown above, so decoding resumes right after the bad sequence.
            i += invalid;
            continue;
        }
        const std::string_view seq = text.substr(i, len);
        const char32_t c = utf8_code_point(seq);
        if (is_unprintable(c)) {
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
            out += seq;
        }
        i += len;
    }
}

void append_debug_quoted(std::string& out, std::string_view text, DebugForm form) {
    out += '"';
    append_debug_escaped(out, text, form);
    out += '"';
}

std::string debug_quoted(std::string_view text, DebugForm form) {
    std::string out;
    append_debug_quoted(out, text, form);
    return out;
}

} // namespace tavix
