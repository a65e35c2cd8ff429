#pragma once

// Switches for the model checker's fast paths: the conjunction's snapshot taken only where a
// conjunct can write, flat registers for bounded containers, fused closures for common
// shapes, choices that ask the backtracking picker for positions in place of selections,
// successors looked up before their level is entered, the choice among actions without a
// snapshot where its alternatives put back what they wrote, `assign(x, x)` as a copy of x's
// word, one value per literal text, calls of user-defined operators through their
// parameters' registers, and undo entries that name small old values by a code. Each path
// gives exactly what the general one gives; the equivalence tests run every model with them
// off and on and compare the results. Read when a
// specification is compiled or a run sets up its storage (and by the plain choice among
// actions when it chooses), never changed while it runs: set them before compiling.
namespace tavix::engine::runtime {

struct FastPaths {
    bool lazy_snapshot = true;
    bool flat_state = true;
    bool fused = true;
    bool picker_positions = true;
    // The model checker looks a successor up in the fingerprint set before entering its level,
    // and steps back from one seen before without entering it.
    bool peek = true;
    // The choice among actions takes no snapshot where every alternative puts back what it
    // wrote when it is false (and step metadata is not collected).
    bool choice_without_snapshot = true;
    // `assign(x, x)` copies x's current word (or flat row) into its next register.
    bool keep_assign = true;
    // Equal text literals of a specification are one value, and fused comparisons answer for
    // texts without the operator.
    bool texts = true;
    // The model checker's fingerprint feed writes a changed element of a flat row or a map's
    // changed value over the old one's bytes even where their lengths differ.
    bool spliced_feed = true;
    // A call of a user-defined operator of two or more parameters puts its arguments into the
    // parameters' registers from the stack, without evaluating the definition to its lambda
    // and without an argument list.
    bool register_calls = true;
    // A `oneOf` binding over a small range or a small concrete set reads each candidate from
    // the position or from a list of the set's elements kept while the same set is picked from,
    // instead of looking it up by its position; `forall`, `exists` and `filter` over a lambda
    // walk a concrete set's elements themselves, as they walk a small range.
    bool small_domains = true;
    // The model checker's undo log names small and repeated old values (small integers,
    // Booleans, the plain values it has met before, one copy each) by a code in the entry
    // instead of a word of their own, and shares that copy where a word is kept.
    bool compact_undo = true;
    // `not` and a comparison of a list's length with a literal answer a Boolean without an
    // argument list or a result object.
    bool boolean_answers = true;
    // A fused closure's operand that names a definition is read from the definition's memo or
    // from the collection of constants it built once, and `head` of a list held in a register
    // or a container is read in place, where they hold a value.
    bool held_definitions = true;
    // The model checker's fingerprint feed writes a flat row's changed Boolean, or text of the
    // same length, over the old one's bytes without feeding it again.
    bool row_feed_in_place = true;
    // `value_hash` of a record keeps the hash in the record's cell, so a set's element is
    // hashed once however often it is looked up, taken out or added elsewhere.
    bool cached_hashes = true;
    // A `oneOf` binding lists a concrete set's elements (their places, no copies) from the
    // second evaluation in a row on the same set, so the messages in flight of one state are
    // read from the list for its later successors (64 evaluations without it).
    bool listed_sets = true;
    // Equal constant collections of a specification (a message sent and the same message
    // looked for) are one value.
    bool shared_constants = true;
    // `fold` of a two-parameter lambda over a small range or a concrete set puts the
    // accumulator and each element into the lambda's registers and calls its body directly,
    // without the operator's argument list.
    bool folds = true;
    // A `oneOf` binding over a collection of constants or a definition reads the set where it
    // is held once built (the collection's value, the definition's memo) instead of evaluating
    // it.
    bool held_domains = true;
    // A `oneOf` binding over a small domain asks its body's leading guard first where that guard
    // only reads (the first conjunct of an `actionAll` body, or of an `actionAll` or `and` that
    // is the body of the one-parameter operator the body calls with the bound name), passes over
    // a candidate it rejects without evaluating the body, and goes on with the conjunction's
    // other conjuncts where it held (without step metadata).
    bool lead_guards = true;
};

// The process's switches. Only tests change them.
FastPaths& fast_paths() noexcept;

// Sets the switches for a scope and puts the previous ones back at its end (tests).
class ScopedFastPaths {
public:
    explicit ScopedFastPaths(FastPaths paths) noexcept : saved_(fast_paths()) { fast_paths() = paths; }
    ~ScopedFastPaths() { fast_paths() = saved_; }
    ScopedFastPaths(const ScopedFastPaths&) = delete;
    ScopedFastPaths& operator=(const ScopedFastPaths&) = delete;

private:
    FastPaths saved_;
};

} // namespace tavix::engine::runtime
