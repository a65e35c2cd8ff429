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
        if (f.role == NativeSource::Role::Init) init_ = i;
        if (f.role == NativeSource::Role::Step) step_ = i;
    }
    assigned_.assign((layout->variables().size() + 63) / 64, 0);
}

slots::Answer NativeTier::fire(bool init, const slots::SlotState& current, slots::SlotState& next,
                               slots::Journal& journal, nondet::BacktrackingPicker& picker, slots::Leave& leave) {
    const std::size_t fn = *(init ? init_ : step_);
    next_.assign(current.words().begin(), current.words().end());
    std::fill(assigned_.begin(), assigned_.end(), 0);
    const slots::Answer a = program_->call(fn, current.data(), next_.data(), assigned_.data(), &picker, leave);
    if (a != slots::Answer::True) return a;
    // Only plain words are written by the code (a general node is not covered).
    const auto vars = layout_->variables();
    for (std::uint32_t v = 0; v < vars.size(); ++v) {
        if ((assigned_[v / 64] >> (v % 64) & 1) == 0) continue;
        journal.assigned(v);
        for (std::uint32_t w = vars[v].offset; w < vars[v].offset + vars[v].words; ++w)
            journal.write(next, w, next_[w]);
    }
    return a;
}

} // namespace tavix::engine::native
