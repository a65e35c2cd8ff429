/*
 * Turns a layout version into bound native functions and runs the init action, the step and the
 * state checks through them. take_layout fills init_, step_ and checks_ with positions in
 * program_, and the other methods call through those positions. fire and enumerate dereference
 * theirs without a test, so covers() must have held for that action; check does its own tests and
 * answers Leave.
 */
#include "engine/native/tier.hpp"

#include "engine/native/generate.hpp"

namespace tavix::engine::native {

namespace {

// Where a state check's functions are kept (3: not a check).
std::size_t check_index(NativeSource::Role role) {
    switch (role) {
    case NativeSource::Role::Invariant:
        return 0;
    case NativeSource::Role::Observation:
        return 1;
    case NativeSource::Role::Constraint:
        return 2;
    default:
        break;
    }
    return 3;
}

// A call's answer as the slot closures give theirs: anything but true or false leaves.
slots::Answer answer_of(NativeProgram::Ran r) {
    switch (r) {
    case NativeProgram::Ran::True:
        return slots::Answer::True;
    case NativeProgram::Ran::False:
        return slots::Answer::False;
    default:
        return slots::Answer::Leave;
    }
}

} // namespace

// The layout is recorded before anything can fail, so a failed load is not tried again until
// another layout comes. The old positions are cleared first, so an early return leaves covers()
// false and check() answering Leave.
void NativeTier::take_layout(const io::ParsedTavix& parsed, const slots::LayoutRef& layout) {
    if (layout_ == layout) return;
    layout_ = layout;
    step_calls_ = step_leaves_ = 0;
    step_off_ = false;
    program_.reset();
    init_.reset();
    step_.reset();
    for (auto& c : checks_) c.clear();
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
        if (const std::size_t r = check_index(f.role); r < 3) {
            // Gaps stay empty: if index 2 comes first, the vector grows to 3 and entries 0 and 1
            // make check() answer Leave until they are filled.
            if (checks_[r].size() <= f.index) checks_[r].resize(f.index + 1);
            checks_[r][f.index] = i;
        }
    }
}

slots::Answer NativeTier::fire(bool init, const slots::SlotState& current, slots::SlotState& next,
                               slots::Journal& journal, nondet::BacktrackingPicker& picker, slots::Leave& leave) {
    const NativeProgram::Ran r = program_->call(*(init ? init_ : step_), current, &next, &journal, &picker, leave);
    // Only step calls are counted. At 1024 calls, 256 leaves keep the step (256 * 4 is not above
    // 1024), while 257 set it aside until the layout changes.
    count_step(init, r == NativeProgram::Ran::Leave);
    return answer_of(r);
}

slots::Enumerated NativeTier::enumerate(bool init, slots::Frame& frame, slots::Emit emit) {
    const NativeProgram::Ran r = program_->call(*(init ? init_ : step_), *frame.current, frame.next, frame.journal,
                                                frame.picker, frame.leave, &emit);
    count_step(init, r == NativeProgram::Ran::Leave);
    switch (r) {
    case NativeProgram::Ran::Stopped:
        return slots::Enumerated::Stopped;
    case NativeProgram::Ran::Leave:
        return slots::Enumerated::Leave;
    default:
        break;
    }
    return slots::Enumerated::Done;
}

slots::Answer NativeTier::check(NativeSource::Role role, std::size_t index, const slots::SlotState& state) {
    const std::size_t r = check_index(role);
    // The order matters: an r of 3 lies past the end of checks_, and the entry is read only once
    // index is known to fit.
    if (!program_ || r >= 3 || index >= checks_[r].size() || !checks_[r][index]) return slots::Answer::Leave;
    slots::Leave leave;
    return answer_of(program_->test(*checks_[r][index], state, leave));
}

} // namespace tavix::engine::native
