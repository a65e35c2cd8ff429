#include "engine/slots/program.hpp"

#include "engine/slots/compiler.hpp"

#include <algorithm>

namespace tavix::engine::slots {

namespace detail {

// A compiled `init` or `step`: the action's tree, and the frame of words its nodes use (one
// worker's, like the closures' cells; sized once, so an evaluation allocates nothing).
// The flags a code empties when an evaluation starts.
struct Kept {
    std::vector<std::uint32_t> resets;
};

struct ActionCode {
    ActRef root;
    bool resumable = false;
    Kept kept;
    mutable std::vector<Word> frame;
    // The nodes that asked to be replaced (`Act::turned`), replaced at the step's top.
    mutable Turns turns;
};

// Each node told the slot it is held by and the code's `turns` (`Act::placed`).
void place_nodes(ActionCode& code) {
    std::vector<ActRef*> slots{&code.root};
    while (!slots.empty()) {
        ActRef* slot = slots.back();
        slots.pop_back();
        (*slot)->placed(slot, &code.turns);
        (*slot)->holds(slots);
    }
    code.turns.settled = code.resumable;
}

// The nodes that asked put in their slots, where no walk is under way. A replacement asks
// nothing (it is told where it is held all the same).
[[gnu::noinline]] void turn_due(const ActionCode& code) {
    for (ActRef* slot : code.turns.due) {
        ActRef plain = (*slot)->turned();
        if (!plain) continue;
        plain->placed(slot, &code.turns);
        *slot = std::move(plain);
    }
    code.turns.due.clear();
    code.turns.settled = code.resumable;
    // The nodes above a replaced one take what they read of it again.
    std::vector<ActRef*> slots{const_cast<ActRef*>(&code.root)};
    while (!slots.empty()) {
        ActRef* slot = slots.back();
        slots.pop_back();
        (*slot)->holds(slots);
        (*slot)->held_turned();
    }
}

struct PredicateCode {
    Operand root;
    Kept kept;
    mutable std::vector<Word> frame;
    bool keeps_levels = false;
};

namespace {

Ctx context(Frame& frame, const SlotState& state, std::vector<Word>& words, const Kept& kept) {
    for (std::uint32_t r : kept.resets) words[r] = 0;
    return Ctx{&frame, state.data(), words.data(), &state.layout()};
}

// `step`: `e` is the step, whose top's False ends the evaluation and takes the level's points
// with it (the initial states' action is left as it is).
std::shared_ptr<const ActionCode> action_code(const io::ParsedTavix& parsed, const LayoutRef& layout,
                                              const ir::TavixEx& e, std::uint32_t& kept_loops, bool step) {
    Compiler c(parsed, *layout);
    c.kept_loops = &kept_loops;
    auto code = std::make_shared<ActionCode>();
    code->root = c.action(e);
    if (step && code->root->ends_step != nullptr) *code->root->ends_step = true;
    code->resumable = c.resumable;
    code->kept.resets = std::move(c.resets);
    code->frame.assign(std::max<std::uint32_t>(c.frame_words(), 1), 0);
    place_nodes(*code);
    return code;
}

std::optional<SlotPredicate> predicate(const io::ParsedTavix& parsed, const LayoutRef& layout, const ir::TavixEx& e,
                                       std::uint32_t& kept_loops) {
    Compiler c(parsed, *layout);
    c.kept_loops = &kept_loops;
    c.property = true;
    std::optional<Operand> k = c.kept_property(e);
    std::optional<Operand> b = c.as_bool(k ? std::move(*k) : c.value(e));
    if (!b) return std::nullopt;
    auto code = std::make_shared<PredicateCode>();
    code->root = std::move(*b);
    code->kept.resets = std::move(c.resets);
    code->frame.assign(std::max<std::uint32_t>(c.frame_words(), 1), 0);
    code->keeps_levels = c.keeps_levels;
    return SlotPredicate(std::move(code));
}

// The variables a state check reads, where it has a slot predicate and they are known.
std::optional<std::vector<std::uint32_t>> predicate_reads(const io::ParsedTavix& parsed, const LayoutRef& layout,
                                                          const ir::TavixEx& e,
                                                          const std::optional<SlotPredicate>& compiled) {
    if (!compiled) return std::nullopt;
    Compiler c(parsed, *layout);
    c.property = true;
    return c.state_reads(e);
}

} // namespace
} // namespace detail

Word* Scratch::take(std::size_t words) {
    // Grown in place only while nothing is taken: a word handed out never moves.
    if (used_ == 0 && words_.size() < words) words_.resize(std::max<std::size_t>(words, 256));
    if (used_ + words > words_.size()) {
        overflow_.emplace_back(words);
        return overflow_.back().data();
    }
    Word* at = words_.data() + used_;
    used_ += words;
    return at;
}

Answer SlotAction::evaluate(Frame& frame) const {
    detail::Ctx c = detail::context(frame, *frame.current, code_->frame, code_->kept);
    return code_->root->run(c);
}

namespace detail {
Flow emit_rest(const void* emit, Ctx& c) {
    const Emit& e = *static_cast<const Emit*>(emit);
    return e(*c.frame) == Emitted::Next ? Flow::Next : Flow::Stop;
}
} // namespace detail

Enumerated SlotAction::walk_top(Frame& frame, Emit& emit) const {
    detail::Ctx c = detail::context(frame, *frame.current, code_->frame, code_->kept);
    // The search's own rest where it gives one: one call a successor, not two.
    const detail::Cont k = emit.rest != nullptr ? detail::Cont{emit.rest, emit.context, true}
                                                : detail::Cont{&detail::emit_rest, &emit, true};
    switch (code_->root->walk(c, k)) {
    case detail::Flow::Stop:
        return Enumerated::Stopped;
    case detail::Flow::Leave:
        return Enumerated::Leave;
    case detail::Flow::False:
    case detail::Flow::Fail:
    case detail::Flow::Next:
        break;
    }
    return Enumerated::Done;
}

Enumerated SlotAction::enumerate(Frame& frame, Emit emit) const {
    if (!code_->turns.settled) [[unlikely]]
        return enumerate_unsettled(frame, emit);
    return walk_top(frame, emit);
}

// `enumerate` where nodes asked to be replaced (done first, with no walk under way) or the code
// is not resumable.
Enumerated SlotAction::enumerate_unsettled(Frame& frame, Emit emit) const {
    if (!code_->turns.due.empty()) detail::turn_due(*code_);
    if (code_->resumable) return walk_top(frame, emit);
    // Each successor handed out, the step evaluated again from its top for the next.
    switch (evaluate(frame)) {
    case Answer::False:
        return Enumerated::Done;
    case Answer::Leave:
        return Enumerated::Leave;
    case Answer::True:
        break;
    }
    emit(frame);
    return Enumerated::Stopped;
}

bool SlotAction::resumable() const noexcept {
    return code_->resumable;
}

bool SlotPredicate::keeps_levels() const {
    return code_->keeps_levels;
}

Answer SlotPredicate::evaluate(Frame& frame, const SlotState& state) const {
    frame.current = &state;
    detail::Ctx c = detail::context(frame, state, code_->frame, code_->kept);
    Word w;
    if (!code_->root.word(c, w)) return Answer::Leave;
    return w != 0 ? Answer::True : Answer::False;
}

// Each part compiled alone (kept in no table shared between workers: an instance's bound name is
// no part of a kept loop's key).
std::optional<CheckWords> check_words(const io::ParsedTavix& parsed, const LayoutRef& layout, const ir::TavixEx& e,
                                      const std::optional<SlotPredicate>& compiled, bool split) {
    if (!compiled) return std::nullopt;
    detail::Compiler c(parsed, *layout);
    c.property = true;
    std::uint32_t cost = 0;
    std::optional<std::vector<std::uint32_t>> words = c.state_words(e, {}, &cost);
    if (!words) return std::nullopt;
    CheckWords out{std::move(*words), cost, {}};
    if (!split) return out;
    const std::vector<detail::Compiler::CheckPartOf> parts = c.check_parts(e);
    if (parts.size() < 2) return out;
    bool apart = false;
    for (const detail::Compiler::CheckPartOf& part : parts) {
        detail::Compiler pc(parsed, *layout);
        pc.property = true;
        std::uint32_t part_cost = 0;
        std::optional<std::vector<std::uint32_t>> read = pc.state_words(*part.expr, part.known, &part_cost);
        if (!read) return out;
        for (const auto& [id, value] : part.known) {
            std::optional<detail::Operand> lit = pc.literal_of(value, part.expr->id());
            if (!lit) return out;
            pc.bound.insert_or_assign(id, std::move(*lit));
        }
        std::optional<detail::Operand> b = pc.as_bool(pc.value(*part.expr));
        if (!b) return out;
        auto code = std::make_shared<detail::PredicateCode>();
        code->root = std::move(*b);
        code->kept.resets = std::move(pc.resets);
        code->frame.assign(std::max<std::uint32_t>(pc.frame_words(), 1), 0);
        code->keeps_levels = pc.keeps_levels;
        apart = apart || *read != out.words;
        out.parts.push_back(CheckPart{SlotPredicate(std::move(code)), std::move(*read), part_cost});
    }
    // Parts that all read the check's words would be asked together every time.
    if (!apart) out.parts.clear();
    return out;
}

SlotProgram compile(const io::ParsedTavix& parsed, const LayoutRef& layout) {
    SlotProgram p;
    p.layout = layout;
    // The kept loops numbered across the whole program, in the order they are made: the same
    // numbers in every worker that compiles the same layout (`KeptShare`).
    std::uint32_t kept = 0;
    p.init = SlotAction(detail::action_code(parsed, layout, parsed.init, kept, false));
    p.step = SlotAction(detail::action_code(parsed, layout, parsed.step, kept, true));
    for (const ir::TavixEx& e : parsed.invariants) p.invariants.push_back(detail::predicate(parsed, layout, e, kept));
    for (const ir::TavixEx& e : parsed.observations)
        p.observations.push_back(detail::predicate(parsed, layout, e, kept));
    for (const ir::TavixEx& e : parsed.state_constraints)
        p.state_constraints.push_back(detail::predicate(parsed, layout, e, kept));
    for (std::size_t i = 0; i < parsed.invariants.size(); ++i)
        p.invariant_reads.push_back(detail::predicate_reads(parsed, layout, parsed.invariants[i], p.invariants[i]));
    for (std::size_t i = 0; i < parsed.observations.size(); ++i)
        p.observation_reads.push_back(
            detail::predicate_reads(parsed, layout, parsed.observations[i], p.observations[i]));
    for (std::size_t i = 0; i < parsed.state_constraints.size(); ++i)
        p.constraint_reads.push_back(
            detail::predicate_reads(parsed, layout, parsed.state_constraints[i], p.state_constraints[i]));
    return p;
}

std::optional<std::string> without_tier(const TierConditions& c) {
    if (c.symmetry) return "the specification declares symmetry";
    if (c.reads_trace) return "the specification reads the recorded trace";
    if (c.collects_metadata) return "the run collects step metadata";
    if (c.site_switches) return "the run switches sites (mutation, soft guards)";
    if (c.replay_guide) return "the run follows a replay guide";
    return std::nullopt;
}

} // namespace tavix::engine::slots
