/*
 * Builds the whole family member as one text, numbers in the order given, and hands it to the
 * output in a single write.
 */
#include "engine/io/family_records.hpp"

#include <string>

namespace tavix::engine::io {

Status write_family_member(ktf::Output& out, std::span<const std::uint32_t> family, bool first) {
    std::string text = first ? "\"family\":[" : ",\"family\":[";
    for (std::size_t i = 0; i < family.size(); ++i) {
        if (i) text += ',';
        text += std::to_string(family[i]);
    }
    text += ']';
    return out.write(text);
}

} // namespace tavix::engine::io
