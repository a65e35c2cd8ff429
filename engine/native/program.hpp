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

    // Function i on the current state's words; an action writes `next` (a copy of `cur`) and sets
    // the assigned variables' bits in `assigned` (64 a word, zeroed by the caller), asking
    // `picker` for its choices as the slot closures do. A `Leave` fills `leave` (its misfit
    // empty). One caller at a time (the program is one worker's, as its slot program is).
    [[nodiscard]] slots::Answer call(std::size_t i, const Word* cur, Word* next, Word* assigned,
                                     nondet::BacktrackingPicker* picker, slots::Leave& leave) const;

    // The writes one call may log before it leaves (a binding whose false candidates keep
    // writing, at most).
    static constexpr std::size_t kLogWords = 1u << 14;

private:
    NativeObjectRef object_;
    std::vector<Word> texts_;
    std::vector<NativeSource::Function> functions_;
    mutable std::vector<Word> log_;
};

} // namespace tavix::engine::native
