#pragma once
// The compiled slot form of a specification: the model checker's second compiled form beside
// `CompiledSpec`'s closures, which stay the reference and the fallback. `compile` lowers `init`,
// `step`, the invariants, observations and state constraints to closures over one layout
// version's words; what it does not lower is absent here (the search runs today's closure on
// the decoded registers for it), and what a lowered closure meets and cannot decide answers
// `Answer::Leave`, after which the rest of that state's step is today's closures'
// (doc/slot-tier.md, "The slot compiler", "Leaving the tier and coming back").
//
// Choices go to the search's `nondet::BacktrackingPicker` through the same calls as the general
// closures make with every fast path off (doc/slot-tier.md, "Choices"), so the picker's records
// are the general evaluator's. The closure trees are the slot compiler's own types (declared
// here, defined in its sources); the search sees only the classes below.
#include "engine/io/parsed_tavix.hpp"
#include "engine/ir/ir_id.hpp"
#include "engine/nondet/backtracking.hpp"
#include "engine/slots/codec.hpp"
#include "engine/slots/layout.hpp"
#include "engine/slots/slot_state.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavix::engine::slots {

// What a slot closure answers: a Boolean, or that the tier cannot decide this evaluation.
enum class Answer : std::uint8_t { False, True, Leave };

enum class LeaveWhy : std::uint8_t {
    Precondition, // an absent key, an index out of range, an empty set for `oneOf` as an expression
    Overflow,     // an integer result past 64 bits
    Error,        // an error the general form raises (a division by zero, a failed `assert`)
    Misfit,       // a write the target node cannot hold (`misfit` says which)
    Unsupported,  // a construct the slot compiler does not cover, reached
};

struct Leave {
    LeaveWhy why = LeaveWhy::Unsupported;
    ir::IrId site = 0; // the IR node that left
    std::optional<Misfit> misfit;
};

// The head of the path whose state checks run: its level (from 1), a stamp naming the state
// entered there and its parent's, and the words in which it differs from the parent (`changed`,
// null where not known). A closure keeping what it computed per level answers from its parent's
// where that was computed for the stamp named.
struct Levels {
    std::uint32_t level = 0;
    std::uint32_t changed_count = 0;
    const std::uint32_t* changed = nullptr;
    std::uint64_t stamp = 0, parent_stamp = 0;
};

// Words a step builds aggregates in (a record built by `Rec` and compared, a filtered mask, a
// user operator's answer kept for the state): bump allocation, emptied per state.
class Scratch {
public:
    // For the state checks of a path's head, where a check keeps values per level (null
    // elsewhere; in the scratch, not the frame, so that a frame stays as small as it was).
    const Levels* levels = nullptr;

    Word* take(std::size_t words);
    void reset() noexcept {
        used_ = 0;
        overflow_.clear();
    }
    std::size_t used() const noexcept { return used_; }

private:
    std::vector<Word> words_;
    std::size_t used_ = 0;
    // Taken past the words while some were in use (the next state's first take grows them).
    std::vector<std::vector<Word>> overflow_;
};

// One evaluation's context: the state read, the successor written, and the picker.
struct Frame {
    // The state the closures read (unprimed variables); for a predicate, the state it judges.
    const SlotState* current = nullptr;
    // The successor: a copy of `current` when the level starts, every `assign` written through
    // `journal`, which also marks the variables assigned; a variable left unassigned is absent in
    // the successor, as in the general evaluator's shift.
    SlotState* next = nullptr;
    Journal* journal = nullptr;
    nondet::BacktrackingPicker* picker = nullptr;
    Scratch* scratch = nullptr;
    // Set when an answer is `Leave`.
    Leave leave;
};

// What the search answers for one successor the cursor found (the level in progress).
enum class Emitted : std::uint8_t {
    // Done with (seen before, a stutter, outside the constraints, violating): the search has
    // counted it and put the level back in progress (`BacktrackingPicker::uncommit`), and the
    // cursor goes on at the deepest point that advances.
    Next,
    // A new state to expand: the loops unwind with the picker at this combination.
    Stop,
};
namespace detail {
// The context of one evaluation: the frame, the state read, the code's frame of words.
struct Ctx {
    Frame* frame;
    const Word* cur;
    Word* loc;
    const Layout* layout;
};
// How a walk of the step ends (code.hpp).
enum class Flow : std::uint8_t { False, Fail, Next, Stop, Leave };
} // namespace detail

struct Emit {
    Emitted (*fn)(void* context, Frame& frame) = nullptr;
    void* context = nullptr;
    // Where set, the same emit in the form of the cursor's rest (`Next` for `Emitted::Next`,
    // else `Stop`), which the walk's loops then call with no call of their own between (null:
    // the cursor's rest asks `fn`).
    detail::Flow (*rest)(const void* context, detail::Ctx& c) = nullptr;
    Emitted operator()(Frame& frame) const { return fn(context, frame); }
};

enum class Enumerated : std::uint8_t {
    Done,    // no further successor from this state (the level's combinations are spent)
    Stopped, // `emit` answered `Stop`
    Leave,   // `frame.leave` says why; the rest of the step is today's closures'
};

namespace detail {
struct ActionCode;    // the slot compiler's closure tree of an action
struct PredicateCode; // and of a predicate
} // namespace detail

// A compiled `init` or `step`.
class SlotAction {
public:
    explicit SlotAction(std::shared_ptr<const detail::ActionCode> code) : code_(std::move(code)) {}

    // One evaluation from the top, as the general closure makes it: the picker replays its
    // recorded points from its position and asks fresh ones after them; `True` leaves the
    // successor in `frame.next` with the level in progress.
    [[nodiscard]] Answer evaluate(Frame& frame) const;

    // The successor cursor (doc/slot-tier.md, "The cursor"): the successors from the picker's
    // current combination on, in the general evaluator's order with its records, each handed to
    // `emit`. Where `resumable()` is false, every successor stops (the step from its top).
    [[nodiscard]] Enumerated enumerate(Frame& frame, Emit emit) const;

    // Whether the cursor may go on after `Next` without the step from its top: false where a
    // binding's body may be false after writing (the replay from the top would drop its writes).
    bool resumable() const noexcept;

private:
    [[gnu::noinline]] Enumerated enumerate_unsettled(Frame& frame, Emit emit) const;
    // The cursor's walk from the step's top.
    [[gnu::always_inline]] inline Enumerated walk_top(Frame& frame, Emit& emit) const;
    std::shared_ptr<const detail::ActionCode> code_;
};

// A compiled invariant, observation or state constraint.
class SlotPredicate {
public:
    explicit SlotPredicate(std::shared_ptr<const detail::PredicateCode> code) : code_(std::move(code)) {}

    // Judges `state` (`frame.current` is set to it; `frame.next` is not used).
    [[nodiscard]] Answer evaluate(Frame& frame, const SlotState& state) const;
    // Whether a node of it keeps values per level of the path (`Scratch::levels`).
    [[nodiscard]] bool keeps_levels() const;

private:
    std::shared_ptr<const detail::PredicateCode> code_;
};

// A part of a state check that holds where every part holds: a conjunct of a top-level `and`,
// or an instance of a top-level `forall` over a constant set (its bound name a literal), each
// with its own predicate and the words of the layout its answer is a function of.
struct CheckPart {
    SlotPredicate predicate;
    std::vector<std::uint32_t> words; // ascending
    std::uint32_t cost;               // as `CheckWords::cost`
};

// The words of the layout a state check's answer is a function of (a map's value slots at the
// keys it names, a record's fields it reads, each variable's presence word), and its parts where
// it has more than one and they do not all read the same words.
struct CheckWords {
    std::vector<std::uint32_t> words; // ascending
    // What answering it costs, in expression nodes evaluated (a loop's body weighed as several).
    std::uint32_t cost;
    std::vector<CheckPart> parts;
};

// The whole slot form, compiled against one layout version: compile again after a widening
// that made a new version.
struct SlotProgram {
    LayoutRef layout;
    std::optional<SlotAction> init; // absent: today's closure evaluates it
    std::optional<SlotAction> step;
    std::vector<std::optional<SlotPredicate>> invariants; // one per `CompiledSpec::invariants`
    std::vector<std::optional<SlotPredicate>> observations;
    std::vector<std::optional<SlotPredicate>> state_constraints;
    // Per state check (as above): the variables it reads, where they are known and it has a
    // slot predicate; its answer is then a function of their words alone.
    std::vector<std::optional<std::vector<std::uint32_t>>> invariant_reads;
    std::vector<std::optional<std::vector<std::uint32_t>>> observation_reads;
    std::vector<std::optional<std::vector<std::uint32_t>>> constraint_reads;
};

// The words state check `e` (compiled as `compiled`) reads against `layout`, where they are known,
// and where `split` its parts each compiled alone. Asked by the search only once carrying the
// checks has been worth its set-up (check_parts.cpp, program.cpp).
std::optional<CheckWords> check_words(const io::ParsedTavix& parsed, const LayoutRef& layout, const ir::TavixEx& e,
                                      const std::optional<SlotPredicate>& compiled, bool split);

// Lowers what it covers; never fails (what it cannot lower is absent, or leaves where reached).
SlotProgram compile(const io::ParsedTavix& parsed, const LayoutRef& layout);

// Whether the programs compiled from here on count a mask's bits with the machine's own
// instruction where the machine has one (the default, asked once), or as a machine without it
// does: the counts are the same, so that tests can compare the two nodes.
void count_bits_by_machine(bool on);

// Why a run goes without the tier (doc/slot-tier.md, "What runs without the tier"), or nothing
// when it may use it: a symmetry declaration, a read of the recorded trace, collected step
// metadata, site switches (mutation, soft guards), a replay guide.
struct TierConditions {
    bool symmetry = false;
    bool reads_trace = false;
    bool collects_metadata = false;
    bool site_switches = false;
    bool replay_guide = false;
};
std::optional<std::string> without_tier(const TierConditions& conditions);

} // namespace tavix::engine::slots
