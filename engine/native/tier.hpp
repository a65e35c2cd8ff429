#pragma once
// One worker's native code, for the search over slots: the C of its current layout version
// generated, loaded through the run's cache and bound to the layout, made again when the layout
// changes; and an action run through it into the search's successor and journal, as a slot
// closure's evaluation from the top writes them.
#include "engine/io/parsed_tavix.hpp"
#include "engine/native/cache.hpp"
#include "engine/native/program.hpp"
#include "engine/slots/slot_state.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tavix::engine::native {

class NativeTier {
public:
    explicit NativeTier(std::shared_ptr<NativeCache> cache) : cache_(std::move(cache)) {}

    // The code of this layout version (nothing where it cannot be made: the closures run).
    void take_layout(const io::ParsedTavix& parsed, const slots::LayoutRef& layout);
    // Whether `init` (else `step`) has complete native code.
    bool covers(bool init) const noexcept { return init ? init_.has_value() : step_.has_value() && !step_off_; }

    // Whether the step's cursor may go on after a successor (`SlotAction::resumable`).
    bool resumable(bool init) const noexcept { return init ? init_resumable_ : step_resumable_; }

    // The action from the picker's position, as `SlotAction::evaluate`, the successor written
    // into `next` through `journal`.
    [[nodiscard]] slots::Answer fire(bool init, const slots::SlotState& current, slots::SlotState& next,
                                     slots::Journal& journal, nondet::BacktrackingPicker& picker, slots::Leave& leave);
    // The successor cursor, as `SlotAction::enumerate`.
    [[nodiscard]] slots::Enumerated enumerate(bool init, slots::Frame& frame, slots::Emit emit);

    // A state check of `role` (an invariant, observation or constraint) on `state` through its
    // complete native code, `Leave` where it has none or the code cannot decide (the slot
    // predicate, then today's closure, decides then).
    [[nodiscard]] slots::Answer check(NativeSource::Role role, std::size_t index, const slots::SlotState& state);

private:
    std::shared_ptr<NativeCache> cache_;
    slots::LayoutRef layout_;
    std::optional<NativeProgram> program_;
    std::optional<std::size_t> init_, step_;
    // The step's calls and leaves under this layout version: code that leaves on a quarter of
    // its calls (elements it was not made for) is set aside for the slot closures.
    void count_step(bool init, bool left) noexcept {
        if (init) return;
        ++step_calls_;
        step_leaves_ += left ? 1 : 0;
        if (step_calls_ >= kJudgedAfter && step_leaves_ * 4 > step_calls_) step_off_ = true;
    }
    static constexpr std::uint64_t kJudgedAfter = 1024;
    std::uint64_t step_calls_ = 0, step_leaves_ = 0;
    bool step_off_ = false;
    // Per invariant, observation and constraint: its complete function.
    std::vector<std::optional<std::size_t>> checks_[3];
    bool init_resumable_ = false, step_resumable_ = false;
};

} // namespace tavix::engine::native
