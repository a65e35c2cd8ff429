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
    std::fill(assigned_.begin(), assigned_.end(), 0);
    // The code writes the successor's words in place (they are the current state's when called);
    // what differs is handed to the journal after, as if written through it.
    Word* words = &next.word_at(0);
    const slots::Answer a = program_->call(fn, current.data(), words, assigned_.data(), &picker, leave);
    const Word* was = current.data();
    const auto vars = layout_->variables();
    for (std::uint32_t v = 0; v < vars.size(); ++v) {
        // Only assigned variables' words are written (a binding's false candidate keeps its
        // variables assigned, a rollback puts words and flags back together).
        if ((assigned_[v / 64] >> (v % 64) & 1) == 0) continue;
        if (a == slots::Answer::True) journal.assigned(v);
        for (std::uint32_t w = vars[v].offset; w < vars[v].offset + vars[v].words; ++w) {
            if (words[w] == was[w]) continue;
            const Word now = words[w];
            words[w] = was[w];
            if (a == slots::Answer::True) journal.write(next, w, now);
        }
    }
    return a;
}

} // namespace tavix::engine::native
