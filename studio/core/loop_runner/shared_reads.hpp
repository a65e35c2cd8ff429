#pragma once
// A project's reads of its loops state asked for together: the count asked, and the last
// read's outcome, which those asked before it began share (refresh.cpp).
#include "studio/core/loop_runner/async_mutex.hpp"
#include "studio/core/loop_runner/view.hpp"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace tavix::studio::loop_runner::checked {

struct Latest {
    std::optional<std::variant<LoopsView, std::string>> outcome;
    std::uint64_t covers = 0; // `asked` when the read behind `outcome` began
};

struct Reads {
    std::atomic<std::uint64_t> asked{0};
    loop_runner::AsyncMutex latest_lock; // held for a whole read
    Latest latest;                       // only under latest_lock
};

} // namespace tavix::studio::loop_runner::checked
