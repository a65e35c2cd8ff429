#include "engine/native/tier.hpp"

#include "engine/native/generate.hpp"

namespace tavix::engine::native {

void NativeTier::take_layout(const io::ParsedTavix& parsed, const slots::LayoutRef& layout) {
    if (layout_ == layout) return;
    layout_ = layout;
    program_.reset();
    init_.reset();
    step_.reset();
    const NativeSource source = generate(parsed, *layout);
    NativeObjectRef object = cache_->load_or_fall_back(source);
    if (!object) return;
    program_ = NativeProgram::bind(std::move(object), source, *layout);
    if (!program_) return;
    for (std::size_t i = 0; i < program_->size(); ++i) {
        const NativeSource::Function& f = program_->function(i);
        if (!f.complete) continue;
        if (f.role == NativeSource::Role::Init) {
            init_ = i;
            init_resumable_ = f.resumable;
        }
        if (f.role == NativeSource::Role::Step) {
            step_ = i;
            step_resumable_ = f.resumable;
        }
    }
}

slots::Answer NativeTier::fire(bool init, const slots::SlotState& current, slots::SlotState& next,
                               slots::Journal& journal, nondet::BacktrackingPicker& picker, slots::Leave& leave) {
    switch (program_->call(*(init ? init_ : step_), current, &next, &journal, &picker, leave)) {
    case NativeProgram::Ran::True:
        return slots::Answer::True;
    case NativeProgram::Ran::False:
        return slots::Answer::False;
    default:
        break;
    }
    return slots::Answer::Leave;
}

slots::Enumerated NativeTier::enumerate(bool init, slots::Frame& frame, slots::Emit emit) {
    switch (program_->call(*(init ? init_ : step_), *frame.current, frame.next, frame.journal, frame.picker,
                           frame.leave, &emit)) {
    case NativeProgram::Ran::Stopped:
        return slots::Enumerated::Stopped;
    case NativeProgram::Ran::Leave:
        return slots::Enumerated::Leave;
    default:
        break;
    }
    return slots::Enumerated::Done;
}

} // namespace tavix::engine::native
