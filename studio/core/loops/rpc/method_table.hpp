#pragma once
// The limits every request the client sends is held to: a reply cap and an optional
// deadline per method. Neither ends a call: a passed deadline marks, logs and counts it, and
// a reply past its cap is only logged. The hard limits of the connection are the reader's.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tavix::studio::loops::rpc {

struct MethodLimits {
    std::string_view name;
    std::uint64_t reply_cap = 0; // bytes
    std::optional<std::chrono::nanoseconds> deadline;
};

using MethodTable = std::span<const MethodLimits>;

// The 51 methods the desktop program sends, in their fixed order.
MethodTable method_table();

// The first row whose name equals `method` exactly; none for a method the table does not name.
const MethodLimits* find_method(MethodTable table, std::string_view method);
inline const MethodLimits* find_method(std::string_view method) {
    return find_method(method_table(), method);
}

} // namespace tavix::studio::loops::rpc
