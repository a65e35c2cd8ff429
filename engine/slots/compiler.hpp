#pragma once
// The slot compiler's state while it lowers one specification against one layout: the names in
// scope (parameters and bound names as operands), the frame words given out, and the lowering
// of each kind of application, one file per concern (words.cpp, aggregates.cpp, operators.cpp,
// choices.cpp, actions.cpp). Internal to the slot compiler.
#include "engine/evaluator/env.hpp"
#include "engine/evaluator/interpreter.hpp"
#include "engine/io/parsed_tavix.hpp"
#include "engine/ir/records.hpp"
#include "engine/slots/code.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tavix::engine::slots::detail {

// Operators whose value is not a function of the state and the names in scope alone (they choose,
// assign, test or print): an expression holding one has no read set and no kept answer.
bool impure_op(std::string_view op);
// Operators that walk a collection with a lambda.
bool loop_op(std::string_view op);

using ir::IrId;
using ir::TavixApp;
using ir::TavixEx;

// A constant set valued when compiled: its elements' ids in the set order, an element list of
// them (its own order), its mask, and whether every element is an integer (`values` then holds
// the integers, else the ids).
struct ConstantSet {
    std::vector<std::uint32_t> ids;
    std::vector<Word> values;
    bool integers = false;
    ElementListRef list;
    Operand mask;
};

// An argument of an inlined call that is evaluated before the body (the call evaluates every
// argument first), into its parameter's words (operators.cpp).
struct Forced {
    Operand arg;
    std::uint32_t to;
};
bool force(Ctx& c, const std::vector<Forced>& forced);

// The slots of the integer keys a map's list held when compiled, where they span at most
// `kMost` integers, for a key read where it lies (a bound name's word or the state's): found in
// line by a store, without a call of the slot's code, which answers any other key (and only it
// leaves). `on` false: no such table.
struct NearSlots {
    static constexpr std::size_t kMost = 16;
    bool on = false;
    bool state = false; // the key's word is the state's, else the frame's
    std::uint32_t offset = 0;
    Word low = 0;
    Word size = 0;
    std::array<std::uint32_t, kMost> near{}; // a key's slot + 1; 0: not held when compiled
    // Where `on` is false and the key is a part of a bound element (`m[c[1]]`, or a let's name
    // bound to one): that element's frame word, and the slot's code's own table of the slots it
    // found per id of the whole (slot + 1; 0: not found yet), read in line by a store.
    std::uint32_t whole = UINT32_MAX;
    std::shared_ptr<const std::vector<std::uint32_t>> by_whole;

    // Key `k`'s slot where the table knows it, else the slot's code's answer; asked only where
    // `on`.
    [[gnu::always_inline]] bool slot(Ctx& c, const Operand& code, Word& k) const {
        const Word i = (state ? c.cur : c.loc)[offset] - low;
        if (i < size && near[i] != 0) [[likely]] {
            k = near[i] - 1;
            return true;
        }
        return code.word(c, k);
    }
    // The same by the whole's id, where the code found that id's slot before (the key is a
    // function of the id alone, and a key's slot never changes); asked only where `by_whole`.
    [[gnu::always_inline]] bool slot_by_whole(Ctx& c, const Operand& code, Word& k) const {
        const Word id = c.loc[whole];
        const std::vector<std::uint32_t>& kept = *by_whole;
        if (id < kept.size() && kept[id] != 0) [[likely]] {
            k = kept[id] - 1;
            return true;
        }
        return code.word(c, k);
    }
};

struct RankedMembers;

class Compiler {
public:
    Compiler(const io::ParsedTavix& parsed, const Layout& layout);

    // An expression where a value is wanted; one that is not covered leaves where reached.
    Operand value(const TavixEx& e);
    // An expression where an action is wanted (a value there is a guard).
    ActRef action(const TavixEx& e);

    // `words` words of the frame, given out once.
    std::uint32_t take(std::uint32_t words);
    std::uint32_t frame_words() const noexcept { return frame_words_; }
    // Whether some choice or assignment was met (a predicate with a choice needs the picker).
    bool chooses() const noexcept { return chooses_; }

    // ---- shared by the lowering files ----
    const Layout& layout;
    const ir::LookupTable& table;

    // A value that leaves where reached (`LeaveWhy::Unsupported`), of the shape a caller expects.
    Operand unsupported(IrId site, ShapeRef shape = nullptr);
    // A computed value: its code's result in a temporary of its own.
    Operand computed(std::shared_ptr<const Code> code);
    Operand literal(ShapeRef shape, std::vector<Word> words, IrId site);
    // An action that leaves where reached.
    ActRef unsupported_action(IrId site);
    // The value as an integer word (an element that is an integer read from the table), or none.
    std::optional<Operand> as_int(Operand v);
    std::optional<Operand> as_bool(Operand v);
    // The value rewritten into words of shape `to` (one `widest` gave for it).
    Operand fit(Operand v, const ShapeRef& to);

    // The lowering by concern: nothing where the application is not that concern's.
    std::optional<Operand> words_app(const TavixApp& app);     // words.cpp
    std::optional<Operand> aggregate_app(const TavixApp& app); // aggregates.cpp
    std::optional<Operand> choice_app(const TavixApp& app);    // choices.cpp
    std::optional<Operand> set_app(const TavixApp& app);       // sets.cpp
    std::optional<Operand> map_app(const TavixApp& app);       // maps.cpp
    std::optional<Operand> list_app(const TavixApp& app);      // lists.cpp
    std::optional<Operand> loop_app(const TavixApp& app);      // loops.cpp
    std::optional<Operand> variant_app(const TavixApp& app);   // variants.cpp
    std::optional<ActRef> match_action(const TavixApp& app);   // variants.cpp
    // The value as an element id of the layout's table (a value the table does not hold has the
    // id `UINT32_MAX`, in no set; with `intern`, it is given one), or none for a value of a shape
    // no element has here.
    std::optional<Operand> element_of(Operand v, bool intern);
    // The element id of `v` as one word, given one where the table has none, read as a set's
    // `union` and `exclude` of one element read it (sets.cpp); none where `v` cannot be an element.
    std::optional<Operand> element_id(Operand v, IrId site);
    // A general word (a variable's or a part's whose node holds values of several kinds) as the
    // element id of its value, which the consumers of elements read by value; any other value
    // as it is.
    Operand generalised(Operand v);
    // An uncovered application of an eager operator (no lambda among its arguments) applied by
    // the general operator to its arguments' values, each lowered and taken as an element: its
    // answer an element, kept per arguments (general.cpp); none where an argument cannot be one.
    std::optional<Operand> general_op(const TavixApp& app);
    // A mask as the element id of its set (general.cpp): built from its elements' values in the
    // set order, kept per mask; a leave where that order is not known.
    std::optional<Operand> mask_element(Operand v, bool intern);
    // A call of a user operator past the inlining depth applied by the general evaluator to its
    // arguments' values, each taken as an element, where the operator reads no state and makes
    // no choice: its answer an element, kept per arguments (general.cpp).
    std::optional<Operand> general_call(const TavixApp& app, const ir::OpDef& def);
    // The body of a lambda (written in place, or a definition's) as a value, its parameters bound
    // to frame words of these shapes (their offsets in `at`); none where it is no such lambda
    // (loops.cpp).
    std::optional<Operand> lambda_value(const TavixEx& f, const std::vector<ShapeRef>& shapes,
                                        std::vector<std::uint32_t>& at);
    // `select` of a list by a predicate (loops.cpp).
    std::optional<Operand> select(const TavixApp& app);
    // `size(filter(S, p))` counted in one walk of `S` (loops.cpp); nothing for another `size`.
    std::optional<Operand> counted_filter(const TavixApp& app);
    // A loop whose lambda holds another loop, reading nothing but the state's variables and
    // names bound in place, choosing nothing: its answer kept per the words it reads
    // (kept_loops.cpp); nothing where it is not such a loop.
    std::optional<Operand> kept_loop(const TavixEx& e, const TavixApp& app);
    // `forall`, `exists` or `filter` of a property over constant integers whose lambda is a test
    // of a map's slot at the loop's integer: the loop in place, kept in no table
    // (slot_read_loops.cpp); nothing where it is not such a loop.
    std::optional<Operand> slot_read_loop(const TavixApp& app);
    // A whole property (an invariant, observation or state constraint) kept per the words it
    // reads, as a loop is; nothing where it reads what no key holds (kept_loops.cpp).
    std::optional<Operand> kept_property(const TavixEx& e);
    // The state variables a state check reads (through the definitions it names), each once;
    // nothing where it reads what they do not bound: a choice, an action, a name bound outside
    // it, an instance's declaration (kept_loops.cpp).
    std::optional<std::vector<std::uint32_t>> state_reads(const TavixEx& e);
    // Names bound to constant values (a `forall`'s name, for one instance of it).
    using KnownNames = std::vector<std::pair<IrId, Value>>;
    // The words of the layout a state check's answer is a function of, ascending, `known` bound
    // as given; nothing where it reads what no words bound (check_parts.cpp). `cost`, where given,
    // gains the nodes it evaluates where its words changed: a lambda's body as `kLoopWeight` of
    // them, a property's loops being kept (a loop over words unchanged answers as it did).
    static constexpr std::uint32_t kLoopWeight = 4;
    std::optional<std::vector<std::uint32_t>> state_words(const TavixEx& e, const KnownNames& known,
                                                          std::uint32_t* cost = nullptr);
    // A state check as its parts: the conjuncts of a top-level `and` and the instances of a
    // top-level `forall` over a constant set (through definitions' names, nested), each with
    // the names its instances bound; the check itself where it has no parts (check_parts.cpp).
    struct CheckPartOf {
        const TavixEx* expr;
        KnownNames known;
    };
    std::vector<CheckPartOf> check_parts(const TavixEx& e);
    // Compiling a property: its loops are kept whether their lambdas hold loops or not.
    bool property = false;
    // A value as the word of a general value: the element table's value of its element id.
    // The word of `v`'s value for an item or map value held as general words; nothing where its
    // value cannot be an element. `v` is left as it is either way.
    std::optional<Operand> general_word(const Operand& v);
    // The value of an expression that never changes (constants.cpp), and of a constant set.
    std::optional<Value> constant(const TavixEx& e);
    std::optional<ConstantSet> constant_set(const TavixEx& e);
    // `e` as a `Set(x)` of one element whose mask is no literal (no constant element), as a set's
    // `union` and `exclude` of one element and the folds that gather one take it; null for any
    // other expression (sets.cpp).
    const TavixApp* one_element_set(const TavixEx& e);
    // Whether the expression reads nothing a run changes (no variable, constant, bound name from
    // outside it, choice or action); its value by the general evaluator, once; and a literal of
    // a value (an element id where no words hold it).
    bool closed(const TavixEx& e, std::vector<IrId>& binders);
    // The same, but a name bound outside the expression (`bound`: a parameter, a choice, a let)
    // is read, and collected into `free` (each once).
    bool closed_over(const TavixEx& e, std::vector<IrId>& binders, std::vector<IrId>& free);
    bool closed_def(const ir::OpDef& def);
    std::optional<Value> closed_value(const TavixEx& e);
    std::optional<Operand> literal_of(const Value& v, IrId site);
    // The closed expression's value as an operand: a set as its mask with its own ordered list.
    std::optional<Operand> constant_operand(const TavixEx& e);
    // The bits of a mask built by an expression: the table's ids now, and room for more.
    std::uint32_t built_capacity() const;
    std::optional<ActRef> choice_action(const TavixApp& app); // choices.cpp
    // `value_of_assign`: for an `assign`, the value assigned in place of its own (a branch of it).
    std::optional<ActRef> action_app(const TavixApp& app, const TavixEx* value_of_assign = nullptr); // actions.cpp
    // `x' = ite(c, a, b)` as `ite(c, x' = a, x' = b)` (actions.cpp).
    ActRef assign_of_ite(const TavixApp& assign, const TavixApp& branch);
    // `x' = x.set(k, v)` (`put`, `replaceAt`, `setBy`, a chain of them on the variable assigned,
    // `assigned` the value) written slot by slot into the successor, which holds the state's words
    // for a variable not yet assigned; nothing where the chain is not of that form (actions.cpp).
    std::optional<ActRef> update_in_place(const TavixApp& assign, const TavixEx& assigned, std::uint32_t var);
    // `x' = tail(x)`, `append(x, e)`, `concat` of slices, `Rec`, `with(x, f, v)` (through `ite` and
    // user operators) written into the successor's words of the variable where it holds the
    // state's still, only the words that change; nothing where the value is not of that form
    // (actions.cpp).
    std::optional<ActRef> write_in_place(const TavixApp& assign, const TavixEx& assigned, std::uint32_t var);
    bool in_place_off = false;
    // The quantifier being compiled without its invariant lead (loops.cpp).
    IrId plain_loop = 0;
    // The invariant leads known while such a quantifier's body is compiled, by expression id: the
    // value each has wherever the body is reached (loops.cpp).
    std::unordered_map<IrId, Word> known_leads;
    // The loops over constant integers that read each integer's answer from its own state slot,
    // by the loop's id: the integers read (loops.cpp).
    std::unordered_map<IrId, std::size_t> slot_loops;
    // A node keeps values per level of the path (`Scratch::levels`; loops.cpp).
    bool keeps_levels = false;
    // The guard `e == k` as a `Lead`, where it is one (operators.cpp).
    std::shared_ptr<const Lead> lead_of(const TavixEx& guard);
    // The value slot of a key in maps of shape `map` as an integer word; a key the list does not
    // hold leaves (`set`: the general operator's error; `put`: a misfit the general successor
    // names); nothing where the key's shape is no element's (maps.cpp).
    // `near`, where given, is filled for an integer key read where it lies.
    std::optional<Operand> map_slot(const Shape& map, const TavixEx& key, bool set, IrId site,
                                    NearSlots* near = nullptr);
    // `contains(keys(m), k)` and `in(k, keys(m))` as the presence of k's slot in map `m`; nothing
    // where `app` is no such test or the map or key has no slots (maps.cpp).
    std::optional<Operand> key_presence(const TavixApp& app);
    Operand name(const ir::TavixName& n); // operators.cpp
    Operand call(const TavixApp& app, const ir::LookupDefinition& entry);
    // A call of a user operator (not an action's) as `call` inlines it: its parameters bound to
    // the arguments (those not held in place to words `forced` fills first, in order) while
    // `compile_body` compiles its body; false where it is no such call or `compile_body` is.
    bool inline_call(const TavixApp& app, std::vector<Forced>& forced,
                     const std::function<bool(const TavixEx&)>& compile_body);
    ActRef call_action(const TavixApp& app, const ir::LookupDefinition& entry);
    // The guard of Boolean `b` at `site`, led by `lead` (`e == k`), or where there is none and
    // `may_lead` (it asks no picker), by its own Boolean (operators.cpp).
    ActRef guard_act(Operand b, IrId site, std::shared_ptr<const Lead> lead, bool may_lead);
    Operand let(const ir::TavixLet& let);
    ActRef let_action(const ir::TavixLet& let);
    ActRef scoped_let(ActRef body, std::uint32_t flag, IrId site);
    // `nondet x = oneOf(S)` over a body (choices.cpp).
    Operand binding(const ir::TavixLet& let);
    ActRef binding_action(const ir::TavixLet& let);
    // A let chain holding a binding whose body is `actionAny`: each alternative re-binds what it
    // uses (choices.cpp); nothing for any other let.
    std::optional<ActRef> scoped_choice(const ir::TavixLet& let);

    // A definition's body compiled in place of its name (its parameters bound by the caller).
    struct Inlining {
        Compiler& c;
        IrId def;
        bool entered;
        Inlining(Compiler& compiler, IrId id);
        ~Inlining();
    };

    // The operands names are bound to (parameters, lets, bindings), by the declaration's id.
    std::unordered_map<IrId, Operand> bound;
    // The values memoised definitions keep for an evaluation, by the definition's id.
    std::unordered_map<IrId, Operand> kept;
    // A set operand as a mask: a constant range's (or set's) own mask, else its value.
    Operand mask_of(const TavixEx& e);
    // A state variable by its storage key.
    std::unordered_map<std::string, std::uint32_t> variables;
    // Whether the expression (definitions it names included) may ask the picker.
    bool may_choose(const TavixEx& e);
    // The same, but a name bound here to words held in place (a binding's candidate, a parameter)
    // is read as those words, asking nothing.
    bool asks_picker(const TavixEx& e);

    void note_choice() noexcept { chooses_ = true; }
    // Whether the successor cursor may go on after a successor without the step from its top:
    // no choice inside a value, no binding whose body may be false after writing.
    bool resumable = true;
    // The flags of the values kept for one evaluation (memoised definitions), emptied when it
    // starts.
    std::vector<std::uint32_t> resets;
    // The kept loops made so far by the program's compilers, this one's numbered on from there.
    std::uint32_t* kept_loops = nullptr;
    // The members of the last mask met put in the set order, shared by this program's bindings
    // over masks one list orders, by that list (choices.cpp).
    std::unordered_map<const ElementList*, std::shared_ptr<RankedMembers>> ranked_members;

private:
    bool closed_in(const TavixEx& e, std::vector<IrId>& binders, std::vector<IrId>* free);
    // Whether `id` is a name bound outside that `free` (where given) takes.
    bool read_free(IrId id, std::vector<IrId>* free);
    std::uint32_t frame_words_ = 0;
    bool chooses_ = false;
    std::unordered_set<IrId> inlining_;
    std::unordered_map<IrId, bool> closed_defs_;
    std::unordered_map<IrId, std::optional<Value>> closed_values_;
    // The general evaluator that values closed expressions, made when one is met.
    struct General {
        explicit General(const ir::LookupTable& table);
        evaluator::Env env;
        evaluator::Interpreter interpreter;
    };
    // Shared with the codes that call its closures (`general_call`).
    std::shared_ptr<General> general_;
    // The applications lowered to a leave where reached (`unsupported` of their own site).
    std::unordered_set<IrId> unsupported_;
    // The environment the general operators applied by `general_op` are given (they read none of it).
    std::shared_ptr<evaluator::Env> op_env_;
    std::unordered_map<IrId, bool> choosing_defs_;
    // Inside a kept loop: the loops in it are not kept again.
    bool in_kept_loop_ = false;
    // `e` kept by the words it reads, at `site`; `nested_only`: only where a loop is inside;
    // `alone`: no loop inside kept in a table of its own; `whole`: a whole property.
    std::optional<Operand> kept_value(const TavixEx& e, IrId site, bool nested_only, bool alone, bool whole);
    // Whether loop `loop` reads its integers' answers from their slots, no more of them than
    // `key_words` (kept_loops.cpp).
    bool cheaper_than_lookup(IrId loop, std::uint32_t key_words) const;
    // The shared answers of the next kept loop, where the layout is a plan's (kept_loops.cpp).
    SharedAnswers* shared_answers(std::uint64_t signature, std::uint32_t key_words, std::uint32_t answer_words);
};

ShapeRef set_shape(std::uint32_t capacity, ElementListRef list);
ShapeRef list_shape(std::uint32_t capacity, ShapeRef item);
// Whether a value of the shape can be rebuilt as a general value (`value_of`), and the value.
bool valuable(const Shape& s);
Value value_of(const Layout& layout, const Shape& s, const Word* w);
// `and` (`conjunction`) or `or` of Booleans as a value: short-circuit, in order (words.cpp).
Operand junction_of(Compiler& c, std::vector<Operand> parts, IrId site, bool conjunction);
// The words of a shape that are element ids, from `base` (words.cpp).
void element_words(const Shape& s, std::uint32_t base, std::vector<std::uint32_t>& out);
// Whether a program being compiled counts a mask's bits with the machine's instruction (sets.cpp).
bool counts_bits_by_machine();
// Equality of two masks, or none for other shapes.
std::optional<Operand> set_equality(Compiler& c, const TavixApp& app, Operand a, Operand b, bool equal);

// `forall` or `exists` over the constant integers `set` whose lambda's body is `implies`, `and`
// or `or` (`junction`) of a `SlotTest` of the loop's word `x` (`lead`) and `rest`: each key's
// lead read from its slot where known and held, `rest` evaluated only where the lead does not
// answer the body (loops.cpp); nothing where `lead` is no such test.
std::optional<Operand> slot_led_loop(Compiler& c, const TavixApp& app, const ConstantSet& set, const Operand& lead,
                                     Operand rest, std::uint32_t x, std::string_view junction);

// `nondet x = oneOf(S)`: a binding's definition.
bool is_binding(const ir::OpDef& def);

// The variable an assignment's target names: its index in the layout, or none.
std::optional<std::uint32_t> assigned_variable(Compiler& c, const TavixEx& target);

// Whether `e` may read the name `def` declares (where given), or the lambda parameter `param`
// (where given), through the definitions it names too (a `let` inside a lambda may read the
// lambda's parameter); `seen` holds the definitions already walked.
bool reads_binding(Compiler& c, const TavixEx& e, std::optional<IrId> def, std::unordered_set<IrId>& seen,
                   std::optional<IrId> param = std::nullopt);

} // namespace tavix::engine::slots::detail
