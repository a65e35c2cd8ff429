#pragma once
// A loaded object bound to one worker's layout: the object's texts as that layout's text ids,
// and calls of its functions in the slot closures' terms (slots::Answer, slots::Leave).
#include "engine/native/cache.hpp"
#include "engine/slots/layout.hpp"
#include "engine/slots/program.hpp"

#include <optional>
#include <vector>

namespace tavix::engine::native {

class NativeProgram {
public:
    // Interns the object's texts into the layout's table (its ids never change, so the binding
    // holds for every later version of the family); nothing where the table is full.
    static std::optional<NativeProgram> bind(NativeObjectRef object, const NativeSource& source,
                                             const slots::Layout& layout);

    std::size_t size() const noexcept { return functions_.size(); }
    const NativeSource::Function& function(std::size_t i) const noexcept { return functions_[i]; }

    // Function i on `current`: an action writes the successor into `next` (the current state's
    // words when called) through `journal` (started by the caller), asking `picker` for its
    // choices as the slot closures do. With `emit`, the successor cursor: each successor handed
    // to it, `Stopped` where it said stop, `Done` with the level's combinations spent. A `Leave`
    // fills `leave` (its misfit empty).
    enum class Ran : std::uint8_t { False, True, Leave, Stopped };
    [[nodiscard]] Ran call(std::size_t i, const slots::SlotState& current, slots::SlotState* next,
                           slots::Journal* journal, nondet::BacktrackingPicker* picker, slots::Leave& leave,
                           const slots::Emit* emit = nullptr) const;

    // Predicate i on `state`, with no journal or picker (a state check).
    [[nodiscard]] Ran test(std::size_t i, const slots::SlotState& state, slots::Leave& leave) const;

private:
    NativeObjectRef object_;
    std::vector<Word> texts_;
    std::vector<NativeSource::Function> functions_;
    // One call's journal marks (a `mark` is an index into them).
    mutable std::vector<slots::Journal::Mark> marks_;
};

} // namespace tavix::engine::native
