#include "engine/native/program.hpp"

#include "engine/runtime/value.hpp"

namespace tavix::engine::native {

namespace {

nondet::BacktrackingPicker& picker_of(void* p) {
    return *static_cast<nondet::BacktrackingPicker*>(p);
}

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

} // namespace

std::optional<NativeProgram> NativeProgram::bind(NativeObjectRef object, const NativeSource& source,
                                                 const slots::Layout& layout) {
    if (!object || object->functions().size() != source.functions.size()) return std::nullopt;
    NativeProgram p;
    for (const std::string& t : object->texts()) {
        const std::optional<std::uint32_t> id = layout.texts().intern(runtime::Value::str(ir::Name(t)));
        if (!id) return std::nullopt;
        p.texts_.push_back(*id);
    }
    p.functions_ = source.functions;
    p.log_.resize(kLogWords);
    p.object_ = std::move(object);
    return p;
}

} // namespace tavix::engine::native

namespace tavix::engine::native {

slots::Answer NativeProgram::call(std::size_t i, const Word* cur, Word* next, Word* assigned,
                                  nondet::BacktrackingPicker* picker, slots::Leave& leave) const {
    Context ctx;
    ctx.texts = texts_.data();
    ctx.assigned = assigned;
    ctx.picker = picker;
    ctx.pick = &pick;
    ctx.plain = &plain;
    ctx.advance = &advance;
    ctx.log = log_.data();
    ctx.log_cap = static_cast<std::uint32_t>(log_.size());
    const int r = object_->functions()[i](cur, next, &ctx);
    if (r == 0) return slots::Answer::False;
    if (r == 1) return slots::Answer::True;
    leave = slots::Leave{static_cast<slots::LeaveWhy>(ctx.why), ctx.site, std::nullopt};
    return slots::Answer::Leave;
}

} // namespace tavix::engine::native
