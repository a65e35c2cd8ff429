#include "studio/wire/loops_wire/limits.hpp"

#include <bit>

namespace tavix::studio::loops_wire {

bool UsageLimit::is_valid() const {
    // Every positive finite double, subnormals included: on the bit pattern, exactly the
    // range from the smallest positive value up to the largest finite one.
    const auto bits = std::bit_cast<std::uint64_t>(amount_usd);
    const bool amount_ok = bits >= 1 && bits <= 0x7FEFFFFFFFFFFFFFull;
    const bool share_ok = !warn_at_percent || (*warn_at_percent >= 1 && *warn_at_percent <= 99);
    return amount_ok && share_ok;
}

} // namespace tavix::studio::loops_wire
