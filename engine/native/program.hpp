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
    // the assigned variables' bits in `assigned` (64 a word, zeroed by the caller). A `Leave`
    // fills `leave` (its misfit empty).
    [[nodiscard]] slots::Answer call(std::size_t i, const Word* cur, Word* next, Word* assigned,
                                     slots::Leave& leave) const {
        Context ctx{texts_.data(), assigned, 0, 0};
        const int r = object_->functions()[i](cur, next, &ctx);
        if (r == 0) return slots::Answer::False;
        if (r == 1) return slots::Answer::True;
        leave = slots::Leave{static_cast<slots::LeaveWhy>(ctx.why), ctx.site, std::nullopt};
        return slots::Answer::Leave;
    }

private:
    NativeObjectRef object_;
    std::vector<Word> texts_;
    std::vector<NativeSource::Function> functions_;
};

} // namespace tavix::engine::native
