/*
 * Runs generated C functions against one worker's layout. The small functions at the top are the
 * callbacks the C code reaches through the Context's function pointers; each casts its void
 * pointer back to the picker or to the Writing record of the current call. Binding checks the
 * object against its source and turns the object's texts into the layout's ids. A call then builds
 * a Context on its own stack, runs function i and maps the integer result to a Ran, so nothing
 * handed to the C code may be kept after it returns.
 */
#include "engine/native/program.hpp"

#include "engine/runtime/value.hpp"

namespace tavix::engine::native {

namespace {

nondet::BacktrackingPicker& picker_of(void* p) {
    return *static_cast<nondet::BacktrackingPicker*>(p);
}

// The C side has no optional, so -1 stands for no point.
long long pick(void* p, unsigned long long count) {
    const std::optional<std::size_t> point = picker_of(p).pick_point(static_cast<std::uint64_t>(count));
    return point ? static_cast<long long>(*point) : -1;
}

long long plain(void* p, long long point) {
    const std::optional<nondet::PlainPosition> at = picker_of(p).plain(static_cast<std::size_t>(point));
    return at ? static_cast<long long>(at->index) : -1;
}

int advance(void* p, long long point) {
    return picker_of(p).advance(static_cast<std::size_t>(point)) ? 1 : 0;
}

// The journal's side of one call.
struct Writing {
    slots::SlotState* next;
    slots::Journal* journal;
    std::vector<slots::Journal::Mark>* marks;
    const slots::Emit* emit;
    slots::Frame* frame;
};

void write(void* w, unsigned int offset, Word word) {
    auto& x = *static_cast<Writing*>(w);
    x.journal->write(*x.next, offset, word);
}

void assign(void* w, unsigned int var) {
    static_cast<Writing*>(w)->journal->assigned(var);
}

// The handle is the mark's index, starting at 0 in each call. A rollback removes no marks, so
// handles keep their meaning until the next call.
long long mark(void* w) {
    auto& x = *static_cast<Writing*>(w);
    x.marks->push_back(x.journal->mark());
    return static_cast<long long>(x.marks->size() - 1);
}

void rollback(void* w, long long m) {
    auto& x = *static_cast<Writing*>(w);
    x.journal->rollback(*x.next, (*x.marks)[static_cast<std::size_t>(m)]);
}

int is_assigned(void* w, unsigned int var) {
    return static_cast<Writing*>(w)->journal->is_assigned(var) ? 1 : 0;
}

// The emitter gets the frame built by call(), whose `next` and `journal` are the same objects the
// callbacks write through.
int emit(void* w) {
    auto& x = *static_cast<Writing*>(w);
    return (*x.emit)(*x.frame) == slots::Emitted::Stop ? 1 : 0;
}

} // namespace

std::optional<NativeProgram> NativeProgram::bind(NativeObjectRef object, const NativeSource& source,
                                                 const slots::Layout& layout) {
    // With unequal counts, function i of the object could not be paired with the role and index of
    // entry i in the source.
    if (!object || object->functions().size() != source.functions.size()) return std::nullopt;
    NativeProgram p;
    for (const std::string& t : object->texts()) {
        const std::optional<std::uint32_t> id = layout.texts().intern(runtime::Value::str(ir::Name(t)));
        if (!id) return std::nullopt;
        p.texts_.push_back(*id);
    }
    p.functions_ = source.functions;
    p.object_ = std::move(object);
    return p;
}

} // namespace tavix::engine::native

namespace tavix::engine::native {

NativeProgram::Ran NativeProgram::call(std::size_t i, const slots::SlotState& current, slots::SlotState* next,
                                       slots::Journal* journal, nondet::BacktrackingPicker* picker, slots::Leave& leave,
                                       const slots::Emit* emitted) const {
    // The marks belong to the program, not to the call: an emitter that called the same
    // NativeProgram again would clear the marks of the walk in progress.
    marks_.clear();
    slots::Frame frame;
    frame.current = &current;
    frame.next = next;
    frame.journal = journal;
    frame.picker = picker;
    Writing writing{next, journal, &marks_, emitted, &frame};
    Context ctx;
    ctx.texts = texts_.data();
    ctx.picker = picker;
    ctx.pick = &pick;
    ctx.plain = &plain;
    ctx.advance = &advance;
    ctx.journal = &writing;
    ctx.write = &write;
    ctx.assign = &assign;
    ctx.mark = &mark;
    ctx.rollback = &rollback;
    ctx.assigned = &is_assigned;
    // emit() dereferences the emitter, so it is installed only when there is one.
    if (emitted != nullptr) {
        ctx.emit_context = &writing;
        ctx.emit = &emit;
    }
    const int r =
        object_->functions()[i](current.data(), next != nullptr ? const_cast<Word*>(next->data()) : nullptr, &ctx);
    switch (r) {
    case 0:
        return Ran::False;
    case 1:
        return Ran::True;
    case 3:
        return Ran::Stopped;
    default:
        break;
    }
    leave = slots::Leave{static_cast<slots::LeaveWhy>(ctx.why), ctx.site, std::nullopt};
    return Ran::Leave;
}

// Sets only the texts in the Context, so function i must be a predicate; an action needs the
// picker and journal callbacks.
NativeProgram::Ran NativeProgram::test(std::size_t i, const slots::SlotState& state, slots::Leave& leave) const {
    Context ctx;
    ctx.texts = texts_.data();
    switch (object_->functions()[i](state.data(), nullptr, &ctx)) {
    case 0:
        return Ran::False;
    case 1:
        return Ran::True;
    default:
        break;
    }
    leave = slots::Leave{static_cast<slots::LeaveWhy>(ctx.why), ctx.site, std::nullopt};
    return Ran::Leave;
}

} // namespace tavix::engine::native
