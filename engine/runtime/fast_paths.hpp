#pragma once

// Switches for the model checker's fast paths: the conjunction's snapshot taken only where a
// conjunct can write, flat registers for bounded containers, fused closures for common
// shapes, choices that ask the backtracking picker for positions in place of selections,
// successors looked up before their level is entered (stutters not entered at all), the
// choice among actions without a snapshot where its alternatives put back what they wrote,
// `assign(x, x)` as a copy of x's word, one value per literal text, calls of user-defined
// operators through their parameters' registers, undo entries that name small old values by a
// code, tuples given again from those a place built, set elements found by their words, and a
// set's element bytes kept for the fingerprint feed. Each path gives exactly what the general
// one gives; the equivalence tests run every model with them off and on and compare the
// results. Read when a specification is compiled or a run sets up its storage (and by the
// plain choice among actions when it chooses), never changed while it runs: set them before
// compiling.
namespace tavix::engine::runtime {

struct FastPaths {
    bool lazy_snapshot = true;
    bool flat_state = true;
    bool fused = true;
    bool picker_positions = true;
    // The model checker looks a successor up in the fingerprint set before entering its level,
    // and steps back from one seen before without entering it.
    bool peek = true;
    // With `peek`, a successor equal to the state it was made from (a stutter) is stepped back
    // from without entering its level, fingerprinting it or recording its undo entries.
    bool peek_stutters = true;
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
    // A part of a user operator's body that reads none of the names the operator binds (its
    // parameters, lets, lambdas' parameters), writes nothing and is not held where it is
    // (`keys(votes)` inside `votedFor(a, b, v)`) is evaluated once per state and kept as a
    // `val` is, however often the operator is called.
    bool state_parts = true;
    // With `register_calls` (or `fused`, for one parameter), a direct call whose arguments are
    // all held where they are (a register, a variable, a literal, a cell) puts each into its
    // register from there, without an array of their values, and leaves alone a register that
    // holds the same word already.
    bool held_arguments = true;
    // With `held_arguments`, such a call of an operator whose body is held where it is once the
    // arguments are in place (`field(get(cache, c), "state")`, `k % n`) answers from the body's
    // peek, without calling the body's closure; its closure where the peek gives nothing.
    bool peeked_bodies = true;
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
    // The model checker's fingerprint feed splices a flat row's changed elements of other
    // lengths in one splice per row, so the bytes after them move once.
    bool joined_splices = true;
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
    // `fold` of a two-parameter lambda over a small range or a concrete set, and `foldl` of one
    // over a list, puts the accumulator and each element into the lambda's registers and calls
    // its body directly, without the operator's argument list.
    bool folds = true;
    // A `oneOf` binding over a small domain asks its body's leading guard for each candidate
    // and passes over one it rejects without evaluating the body, then goes on from the
    // guard's end: the guard of a conjunction led by one that answers from what is held (a
    // row's slot against a literal, say), the first conjunct of an `actionAll` body that only
    // reads, or the first conjunct of the one-parameter operator the body calls with the bound
    // name, the candidate put in the parameter's register (the last two without step metadata
    // or an armed guide).
    bool leading_guards = true;
    // With `leading_guards`, a call's leading guard that held goes on with the other conjuncts
    // of the operator's body (inside its lets) instead of evaluating the call whole, which
    // would ask the guard again.
    bool call_rests = true;
    // With `leading_guards`, a call's operator body under plain lets (`let l = ... in
    // actionAll(...)`) is led by the conjunction's first conjunct where it reads none of the
    // lets' names.
    bool lets_led_calls = true;
    // `iadd(iadd(t0, t1), t2)` and longer chains add their terms in one loop, without a
    // closure and a result per level.
    bool sum_chains = true;
    // `ite` whose condition answers from what is held and whose branches are element reads or
    // operands held where they are gives the branch's value without calling either closure.
    bool peeked_branches = true;
    // A `oneOf` binding over a small domain that a definition holds (its memo, or the constants
    // it built), or over a collection of constants, reads the domain where it is held instead
    // of evaluating it.
    bool held_domains = true;
    // `exclude(s, Set(e))` on a small set finds an element the set holds in e's own word (the
    // message picked from the set) by comparing words and takes its hash from the set's entry;
    // elsewhere `union` and `exclude` take e's hash from those each place kept of the elements
    // it met. A union whose element is there already in its own word, or equal and made of
    // integers, texts and their tuples and records, gives s itself.
    bool same_word_elements = true;
    // `Tup(...)` keeps the last tuples each place built, by their items' words, and gives one
    // of them again where the items are the same words, so a message built again is the same
    // value as the one in flight.
    bool kept_tuples = true;
    // The model checker's fingerprint feed keeps the fed bytes of the elements it has fed of a
    // set (by their words), so an element a step put back is not fed again.
    bool kept_element_feeds = true;
    // The same for the records, tuples and other containers a flat row holds: a changed slot's
    // element fed before is copied from those bytes, not fed again.
    bool kept_row_feeds = true;
    // The model checker keeps the old value of a set or map the head level changed by keys
    // (as it keeps a list's), so stepping back from that level puts the old value back
    // instead of rebuilding it from the undo entries.
    bool head_keyed_values = true;
    // The model checker keeps the fingerprints the set answered it for lately (a small table
    // per worker): a successor whose fingerprint is one of them is one seen before, answered
    // without reading the set (whose slot is a memory miss) and counted as the set would.
    bool recent_fingerprints = true;
    // `forall` and `exists` whose body is `and(a, ...)` or `not(and(a, ...))` of plain reads and
    // built-ins, with `a` not reading the element, ask `a` once per walk, not once per element.
    bool invariant_conjuncts = true;
    // A chain of `with`s of literal names reads its record where it is held and builds one
    // record for the whole chain.
    bool record_updates = true;
    // `Rec` and a chain of `with`s give the record the same site built before from the same
    // words (the last 32 per site), so equal records made again are one value; a site whose
    // words rarely repeat stops remembering.
    bool record_memo = true;
    // `field(r, "name")` reads the field where the site found it in the last record, when the
    // record's top node has the same layout.
    bool field_slots = true;
    // `assign(x, set(x, k, v))` on a flat row with `k` held and `v` to be evaluated (a record
    // built from the old one) evaluates `v` and stores its slot, without the update's general
    // closure.
    bool computed_updates = true;
    // With `same_word_elements`, `exclude(s, Set(e))` takes out the entry the scan found in s's
    // top node where it is, without looking e up again by its hash and equality.
    bool erase_found = true;
    // `get`, `nth` and `item` as values (a tuple's item, a row's slot), their container and key
    // held where they are (a variable, a parameter, a bound name, a literal), read the element
    // in place without the operands' closures and the operator's argument list; where nothing
    // is found there the application's own closure answers.
    bool held_element_values = true;
    // With `kept_tuples`, `Tup(...)` whose items are all held where they are (literals,
    // parameters, bound names, element reads of them) reads them in place, so a tuple built
    // before is given again without evaluating or copying its items.
    bool held_tuple_items = true;
    // `contains(s, e)` reads `s` and `e` where they are held (a constant element kept once
    // evaluated, with the last set it was asked of and the answer) and asks a concrete set by
    // e's hash, answering a Boolean without the operator's argument list.
    bool set_membership = true;
    // `Rec` sites of the same names in the same order share one memo per interpreter, so the
    // record one site builds is the cell another gives for the same words.
    bool shared_records = true;
    // With `field_slots`, `cmp(field(x[k], "name"), literal)` on a flat `x` keeps its answers
    // for the last few records it read (held, by their words), so a record met again is
    // answered at one test of its word.
    bool field_answers = true;
    // With `record_memo`, a chain of `with`s whose values are all literals keeps the records it
    // gave for the last few records it was given (held, by their words), so a record updated
    // again is given at one test of its word.
    bool with_answers = true;
    // With `with_answers`, a chain of `with`s that sets each of its fields to the value the
    // record holds already gives the record itself, so a step that puts back what a record
    // holds leaves the same word (a stutter is then found at one test of the word).
    bool unchanged_withs = true;
    // With `computed_updates` and `with_answers`, a flat row's update whose element is a chain
    // of `with`s of literals over an element read takes the record the chain's kept answers
    // give for the record read, without calling the chain's closure.
    bool answered_updates = true;
    // With `small_domains`, `leading_guards` and `held_domains`, the choice among actions whose
    // alternatives are bindings over a small held range or set led by a guard `x[k] == literal`
    // (or another comparison) on a flat row keyed by the bound name, or by the parameter of the
    // operator the body calls with it, reads the row's slots at the candidates and passes over
    // an alternative whose guard rejects every candidate without entering its binding, the
    // choice points left as entering it would have left them.
    bool slot_led_choices = true;
    // With `leading_guards`, a binding over a small range whose body's guard is
    // `cmp(x[k], literal)` on a flat `x`, `k` the candidate's place and the literal an inline
    // word, passes over the candidates the row rejects by reading their slots in one walk,
    // without putting each in its place and asking the guard.
    bool slot_scans = true;
    // A let whose definition is an element read held where it is (a flat row's slot at a
    // parameter, say) takes its value into the let's cell when its scope is entered, so the
    // first read in the body answers from the cell as the later ones do.
    bool let_peeks = true;
    // `and` of comparisons and `or`s of comparisons (and an `or` of comparisons) whose operands
    // are element reads or operands held where they are (a flat row's slots at literal keys,
    // a parameter) answers from the peeked words in one pass, without a call per conjunct,
    // disjunct and comparison; a conjunct the words cannot decide is evaluated by its closure.
    bool slot_junctions = true;
    // With `leading_guards`, a binding's leading guard may look for a collection of constants
    // (`contains(msgs, Rec("type", "commit"))`), and a leading guard that reads no bound name and
    // no parameter (state variables, literals and constants only) answers for every candidate:
    // once it rejects one, the binding passes over the others without asking it again.
    bool candidate_free_guards = true;
    // With `slot_scans`, a binding over a small range whose body's guard is
    // `cmp(field(x[k], "name"), literal)` on a flat `x`, `k` the candidate's place, passes over
    // the candidates whose records the guard rejects in one walk of the row (each record answered
    // by the guard's kept answers), without putting each in its place and asking the guard.
    bool field_scans = true;
    // With `slot_scans` and `texts`, the walk is offered for `x[k] == text` and `x[k] != text`
    // too: a slot holding the literal's own word, a word that is not a text, or a text of
    // another kept hash is answered from the word; any other slot is asked.
    bool text_scans = true;
    // With `folds`, a fold whose body is `ite(cmp(a, b), a, b)` (or `ite(cmp(a, b), b, a)`),
    // `cmp` an integer order and `a` and `b` the accumulator or element reads held where they
    // are, takes the branch's value from the peeked words where both are inline integers,
    // without calling the body; anything else calls it.
    bool fold_extremes = true;
    // With `slot_scans`, `size(filter(range, x => guard))` whose guard is a slot guard keyed by
    // `x` counts from the row's words over the whole range where the row answers for every key
    // (the count does not depend on the order the keys are asked in), the register left holding
    // the range's last element in its set's order; where a key needs the guard, the walk asks
    // each element as before.
    bool counted_scans = true;
    // With `fold_extremes`, such a fold of the accumulator against a flat row's slot at the
    // element (`ite(x[e] > m, x[e], m)`) reads the slots in the set's order while each key and
    // slot is an inline integer, the registers left as the last call leaves them; anything else
    // goes on through the operands' peeks and the body.
    bool fold_slots = true;
    // With `slot_led_choices`, the point of an alternative passed over that the choice pushes
    // and runs through is recorded given up at once (`BacktrackingPicker::push_run_through`),
    // as its pick and advances would leave it.
    bool run_through_pushes = true;
    // With `held_definitions`, a let whose definition is `iadd`, `isub` or `imod` of operands
    // held where they are (`i + 1` modulo a literal), its cell empty when a fused closure peeks
    // its name, takes the value the operands' peeks give into its cell, as its first read would.
    bool computed_let_peeks = true;
    // `not(x)` of an element read or an operand held where it is answers from the peeked
    // Boolean without evaluating x.
    bool held_negations = true;
    // A chain of updates of a flat row whose keys and elements are all held where they are
    // copies the row into the next register and stores each slot, without evaluating a key or
    // an element.
    bool held_chains = true;
    // With `leading_guards`, a binding's body `let x = ... in actionAll(guard, ...)` whose guard
    // reads nothing of x and answers from what is held is led by that guard: the candidates it
    // rejects are passed over without entering the let, and one it accepts goes on with the
    // other conjuncts inside the let's scope.
    bool led_lets = true;
    // `not(x)` of a held x (with `held_negations`) and a list's length compared with a literal
    // answer from what is held as a guard's peek, so that a conjunction they start is led by
    // them (a binding passes over the candidates they reject without entering its body); so do
    // `not` and `and` of such guards, and `forall` and `exists` ask a body that has such an
    // answer for it before evaluating it.
    bool held_guards = true;
    // With `held_guards` and `slot_scans`, such a length test or negation of an element read
    // of a flat row at the key a binding's candidate is put in (`length(chans[i]) > 0`,
    // `not(participant[i])`) answers a run of a range's candidates from the row's words.
    bool guard_scans = true;
    // `union(s, Set(e))` and `exclude(s, Set(e))` read s and e where they are held (a variable,
    // a parameter, a bound name) without their closures and a copy of each: the same set.
    bool held_set_updates = true;
    // The model checker, stepping back along its path where nothing but the search wrote the
    // current registers since they last held the head, puts back into them only the variables
    // the levels it leaves changed (the others hold the new head's values already).
    bool popped_restores = true;
    // The model checker, entering the level of a successor it peeked where the current
    // registers hold the head, copies into a flat row's current register only the slots in
    // which the next row differs from the head's, as it records their undo entries, instead of
    // copying the whole row first.
    bool slot_shifts = true;
    // With `fused`, an element read whose key is itself an element read held where it is
    // (`victim[level[p]]`) is peeked as an operand: both slots read from the words, without
    // evaluating the inner read.
    bool nested_reads = true;
    // With `fused`, a comparison of a sum (`iadd` of terms, each an integer held where it is or
    // `ite(cmp, a, b)` of held integers over a comparison of held operands) with an operand
    // held where it is answers from the peeked words in one pass, without evaluating the sum;
    // a term the words cannot decide, or step metadata being collected, evaluates it whole.
    bool summed_comparisons = true;
    // With `slot_junctions`, an `or` of comparisons and of `and`s of comparisons and `or`s of
    // comparisons (`and(...) or victim[l] != p`), all their operands held, answers from the
    // peeked words in one pass; where a part cannot be decided, the whole `or` is evaluated.
    bool junction_alternatives = true;
    // With `held_set_updates`, such an `exclude` from a held set gives the result kept from the
    // last ones of the same set and element (both held alive with it), so that a step that takes
    // the message another step of the state took gives the very set that step gave.
    bool kept_set_updates = true;
    // With `slot_led_choices`, where the choice's check of an alternative has read every
    // candidate's slot and the guard accepts some, the binding entered next takes its first
    // candidates' answers from the check: it goes to the first one accepted without walking the
    // row again.
    bool found_candidates = true;
    // With `joined_splices`, the model checker's fingerprint feed splices a row's two changed
    // elements of other lengths in place: the bytes between them and those after the second
    // move once each, and the elements are written where they go.
    bool two_slot_splices = true;
    // The checker keeps the memo cells of the head's state across a successor that left the
    // current registers as they were (one seen before, or none): the next evaluation of the same
    // state reads them. Unless some memo cell was filled by an evaluation that made a choice
    // (whose point the picker must meet again) or step metadata is collected; then every cell
    // is emptied, as after every other step.
    bool kept_memos = true;
    // A choice among actions one of whose alternatives is itself a choice among actions (a
    // binding's `nondet r = oneOf(s) in actionAny(...)`, or a plain one) whose alternatives put
    // back what they wrote runs the inner choice's loop in its own, without calling its closure:
    // the picker is asked for both choice points as the two closures ask it, so the recorded
    // points, traces and errors are the same (not with step metadata or a replay guide).
    bool nested_choices = true;
    // A top-level value definition that reads no state variable, constant or choice (only
    // literals, pure operators and other such definitions) keeps its memo across steps, so a
    // set derived from others (`filter(tuples(Procs, Procs), ...)`) is built once per run.
    bool state_free_memos = true;
    // The value layer's cells and nodes freed by a thread are kept in lists by size and given
    // again by its next allocations of that size (read once per thread, at its first).
    bool pooled_cells = true;
    // `concat(a, b)` of a short list `a` nobody else holds (a slice just made) writes b's
    // elements into a's leaf, or moves a's elements into a bigger one, instead of copying both.
    bool in_place_lists = true;
    // `contains(keys(m), k)` and `size(keys(m))` of a map ask the map, without building the set
    // of its keys.
    bool key_queries = true;
    // `Value::normalize` of a value that holds no lazy set form (a tuple key of `get`, say)
    // gives the value itself, without building its equal copy.
    bool normal_values = true;
    // With `compact_undo`, the undo log's codes also name sets and maps of plain values (and
    // the records, tuples and lists holding them), whose equal copies iterate, print and feed
    // the same.
    bool coded_collections = true;
    // The model checker's fingerprint feed copies a variable's record, tuple, list or variant,
    // and each container inside one, from the bytes kept for it where it was fed before (as
    // `kept_element_feeds` does for a set's elements).
    bool kept_nested_feeds = true;
    // With `small_domains`, `forall`, `exists`, `filter`, `size(filter(...))` and `fold` walk a
    // concrete set whose elements all lie in its top node as that node's array, without the
    // set iterator (the same elements in the same order).
    bool run_walks = true;
    // With `lazy_snapshot`, a conjunction takes no snapshot for its last conjunct that may be
    // false where that conjunct puts back what it wrote when it is false (an `or` of actions,
    // a choice among them) and nothing before it wrote (not with step metadata).
    bool self_undoing_conjuncts = true;
    // A direct call of a user operator (not an action) whose body reads only the state, the
    // constants and its parameters, writes nothing and does more work than a lookup keeps its
    // results in the current state by its arguments' words, so a call with the same arguments
    // is answered from the memo (not an error, nor a value holding a lambda); a memo whose
    // arguments rarely repeat stops after a trial.
    bool call_memos = true;
    // A part of a user operator's body that reads some of its parameters (fewer than all) and
    // no other name the body binds, writes nothing and does enough work (`filter(msgs1b, ...)`
    // of `b` and `q` inside `safeAt(b, q, v)`) keeps its values in the current state by those
    // parameters' words, as `call_memos` keeps a call's.
    bool parameter_parts = true;
    // With `fused`, `eq(x, filter(s, p => body))` and `neq` compare the elements the body holds
    // for with x's in step as the filter's walk finds them (every element still asked), without
    // building the filtered set.
    bool filter_views = true;
    // With `fused`, `eq(l, slice(list, from, to))` and `neq` (either way round) check the bounds
    // as `slice` does and compare l with the list's elements where they lie, without the slice.
    bool slice_views = true;
    // With `folds`, a fold whose body is `union(acc, Set(e))`, e not reading the accumulator,
    // adds each element's e to one set of its own in place instead of a new set per element.
    bool gathered_folds = true;
    // With `fused`, `eq(map(s, p => body), x)` and `neq` (either way round; with the map first,
    // x held and the body plain reads) look each image up in x, a small concrete set, and mark
    // the entries found, without building the set of images.
    bool map_views = true;
    // A tuple or list of one leaf whose elements are all inline integers or Booleans (the key
    // `(i, j)` of a map) is hashed, found normal and compared by its words in one run, without
    // the feed's and the comparison's dispatch per element.
    bool word_run_keys = true;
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
