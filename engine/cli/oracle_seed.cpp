#include "engine/cli/oracle_seed.hpp"

#include "common/integer_text.hpp"

namespace tavix::engine::cli {

Result<std::uint64_t> parse_seed(std::string_view text) {
    // "0x" alone leaves nothing to read: the empty-string error, as for "".
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return parse_unsigned<std::uint64_t>(text.substr(2), 16);
    return parse_unsigned<std::uint64_t>(text);
}

} // namespace tavix::engine::cli
