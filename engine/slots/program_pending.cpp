// Stand-ins for the slot form's entry points until the slot compiler's own definitions land
// beside them: weak, so that those replace these at link time whichever lands first. The search
// calls none of them while `compile` is not called (every closure absent); each answers that the
// tier cannot decide, which sends the search to today's closures.
#include "engine/slots/program.hpp"

namespace tavix::engine::slots {

[[gnu::weak]] Answer SlotAction::evaluate(Frame& frame) const {
    frame.leave = Leave{LeaveWhy::Unsupported, 0, std::nullopt};
    return Answer::Leave;
}

[[gnu::weak]] Enumerated SlotAction::enumerate(Frame& frame, Emit) const {
    frame.leave = Leave{LeaveWhy::Unsupported, 0, std::nullopt};
    return Enumerated::Leave;
}

[[gnu::weak]] bool SlotAction::resumable() const noexcept {
    return false;
}

[[gnu::weak]] Answer SlotPredicate::evaluate(Frame& frame, const SlotState&) const {
    frame.leave = Leave{LeaveWhy::Unsupported, 0, std::nullopt};
    return Answer::Leave;
}

} // namespace tavix::engine::slots
