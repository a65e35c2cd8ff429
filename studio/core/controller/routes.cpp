/*
 * Builds the hash routes of the page, percent-encoding component keys so that a key such as "a/b"
 * becomes "#setup/a%2Fb" and adds no path level.
 */
#include "studio/core/controller/routes.hpp"

#include "studio/core/controller/task.hpp"

namespace tavix::studio::controller {

std::string urlenc(std::string_view text) {
    constexpr std::string_view hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Plain char may be signed; without the cast a byte above 0x7F could give a negative index
        // into hex.
        auto c = static_cast<unsigned char>(ch);
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~';
        if (keep) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

std::string pipeline_return_hash(std::string_view key) {
    if (key == kNewComponent) return "#new";
    return "#setup/" + urlenc(key);
}

} // namespace tavix::studio::controller
