#pragma once
// Pieces shared by the compilation of expressions and of definitions; not part of the
// evaluator's interface.
#include "engine/evaluator/builtins/builtins.hpp"
#include "engine/evaluator/interpreter.hpp"
#include "engine/runtime/fast_path_counts.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavix::engine::evaluator {
struct LeadGuard;
}

namespace tavix::engine::evaluator::detail {

inline constexpr std::string_view kImportLikeHasNoId = "This import-like declaration doesn't have an id";

// The id of what the entry refers to; panics for an import-like declaration.
IrId entry_id(const LookupDefinition& entry);
// The declared name of a parameter, variable, constant, assumption or operator definition;
// empty for the kinds without one.
Name entry_name(const LookupDefinition& entry);
const OpDef* entry_opdef(const LookupDefinition& entry);

// True for an entry imported through an instance (compiled under the instance's context).
bool imported_through_instance(const LookupDefinition& entry);

// `nondet name = oneOf(set)`: the shape of a nondeterministic binding.
bool is_one_of_binding(const OpDef& def);

// Rust's text for an index past the end, used for applications with too few arguments.
[[noreturn]] void index_out_of_bounds(std::size_t len, std::size_t index);

// Argument vectors are reused: each thread keeps the emptied vectors of finished calls with
// their capacity, so an eager call allocates nothing once evaluation has warmed up.
std::vector<std::vector<Value>>& free_argument_vectors();

class ArgumentVector {
public:
    explicit ArgumentVector(std::size_t count) {
        std::vector<std::vector<Value>>& free = free_argument_vectors();
        if (!free.empty()) {
            values_ = std::move(free.back());
            free.pop_back();
        }
        if (values_.capacity() < count) values_.reserve(count);
    }
    ArgumentVector(const ArgumentVector&) = delete;
    ArgumentVector& operator=(const ArgumentVector&) = delete;
    ~ArgumentVector() {
        values_.clear();
        std::vector<std::vector<Value>>& free = free_argument_vectors();
        if (values_.capacity() == 0 || values_.capacity() > kKeptCapacity || free.size() >= kKept) return;
        if (free.capacity() == 0) free.reserve(kKept);
        free.push_back(std::move(values_));
    }
    std::vector<Value>& values() noexcept { return values_; }

private:
    static constexpr std::size_t kKept = 256;
    static constexpr std::size_t kKeptCapacity = 64;
    std::vector<Value> values_;
};

// One closure for a common shape of the application (compile_fused.cpp): a comparison of
// element reads or held operands, a quantifier or filter over a small range; nothing for
// other shapes. `args` are the application's compiled arguments, `fn` its eager operator.
std::optional<CompiledExpr> compile_fused(Interpreter& in, const ir::TavixApp& app,
                                          const std::vector<CompiledExpr>& args, EagerOpFn fn);
// An `or` of comparisons and of `and`s of comparisons and `or`s of comparisons, at least one
// an `and`, whose operands are element reads or operands held where they are: answered from the
// peeked words, the whole `or` by `general`, its own closure, where a word does not decide a
// comparison asked (fused_junctions.cpp); nothing for other shapes.
std::optional<CompiledExpr> compile_junctions(Interpreter& in, const ir::TavixApp& app,
                                              const std::vector<CompiledExpr>& args, const CompiledExpr& general);
// `ite` (`app`, its operands compiled as `args`) with a branch held where it is, the branch taken
// answered from its peek (fused_branches.cpp); nothing where neither branch is held.
std::optional<CompiledExpr> compile_held_branches(Interpreter& in, const ir::TavixApp& app,
                                                  const std::vector<CompiledExpr>& args);
// A comparison of a computed value with a literal, for the comparisons no closure above took
// (fused_compare.cpp); nothing for other shapes.
std::optional<CompiledExpr> compile_literal_comparison(Interpreter& in, const ir::TavixApp& app,
                                                       const std::vector<CompiledExpr>& args, EagerOpFn fn);
// `assign(x, set(x, k, v))` (or `put`, `replaceAt`) on a flat variable: the key and the element
// peeked and the slot stored in one closure where they are held; `update` (the update under its
// own id, writing the row itself where it can) and the assignment's own work otherwise
// (fused_updates.cpp).
CompiledExpr compile_flat_update(Interpreter& in, const ir::TavixApp& update, CompiledExpr general,
                                 VariableRegisterRef current, VariableRegisterRef next, bool is_map, IrId site);
// `assign(x, u2(u1(x, k1, v1), k2, v2))` (two or more nested `set`, `put` or `replaceAt` of a
// variable that may be flat): each update stores its slot in a copy of the row
// (compile_flat.cpp); nothing for any other assignment.
std::optional<CompiledExpr> compile_flat_chain(Interpreter& in, const ir::TavixApp& assign,
                                               const VariableRegisterRef& current, const VariableRegisterRef& next);
// One closure for a call of a user-defined operator of one parameter whose definition is its
// lambda (fused_calls.cpp); nothing where the general call is needed.
std::optional<CompiledExpr> compile_direct_call(Interpreter& in, const ir::TavixApp& app, const LookupDefinition& entry,
                                                const std::vector<CompiledExpr>& args);

// Where an element read (`get(m, k)`, `nth(l, i)`, `item(t, i)`, its container and key held:
// a register, a cell, a literal, a slot of a flat row) finds its element, without a call, a
// copy or an error: `peek` gives nothing where it must be evaluated (fused_reads.cpp).
struct ElementPeek {
    std::shared_ptr<const void> read;
    const Value* (*peek_fn)(const void*) = nullptr;
    // Inlined where it is called: the call alone is a good part of a read.
    [[gnu::always_inline]] const Value* peek() const noexcept { return peek_fn(read.get()); }
};
// The peek of `e` when it is such an element read; nothing otherwise.
std::optional<ElementPeek> element_peek(Interpreter& in, const ir::TavixEx& e);
// The same where its key and container are held, so that the peek can find the element.
std::optional<ElementPeek> held_element_peek(Interpreter& in, const ir::TavixEx& e);
// The same for an element read or an operand held where it is (a literal, a variable, a
// parameter, a let's cell, a definition's memo), `e` an argument of `owner`.
std::optional<ElementPeek> held_peek(Interpreter& in, const ir::TavixApp& owner, const ir::TavixEx& e);
// The peek of a definition's memo or of the constants it built, where `e` names a definition
// that keeps one; nothing otherwise.
std::optional<ElementPeek> definition_peek(Interpreter& in, const ir::TavixApp& owner, const ir::TavixEx& e);
// The flat row an element read `nth(x, k)` or `get(x, k)` finds its element in, `x` a
// variable that may be flat and `k` a parameter or a bound name read where it is held: what a
// guard over that element needs to answer a run of integer keys from the row's words
// (`CompiledExprFn::scan_keys`). Nothing for any other expression (fused_reads.cpp).
struct KeyedSlotRead {
    const VariableRegister* reg;
    const void* place; // the parameter's register or the name's cell, where the key is read
    bool by_index;     // nth: a list's row
    // The word the row holds at integer key `k`, or null where it is not live, is of the other
    // kind or has no such slot: what the element read's peek finds with `k` in `place`.
    [[gnu::always_inline]] const Value* word_at(std::int64_t k) const noexcept {
        if (!reg->flat_live) return nullptr;
        const FlatShape& shape = *reg->flat->shape;
        if (shape.is_map == by_index) return nullptr;
        const int slot = shape.slot_of_integer(k);
        return slot >= 0 ? &reg->words[static_cast<std::size_t>(slot)] : nullptr;
    }
};
std::optional<KeyedSlotRead> keyed_slot_read(Interpreter& in, const ir::TavixEx& e);
// The peek of a cell that holds a value once something filled it (a collection of constants
// built once, a definition's memo).
ElementPeek held_cell_peek(std::shared_ptr<const std::optional<Value>> cell);

// ---- The general compiler's pieces that the families' try-ins build on (compile_expr.cpp) ----

// Records a branch taken, when the storage collects step metadata.
inline void record_branch(Env& env, IrId id) {
    Storage& s = *env.storage;
    if (s.collects_metadata()) s.branch_ids.push_back(id);
}

// Records an assignment's site, out of the way of the assignment itself.
[[gnu::noinline]] void record_assigned(Storage& s, IrId site);

// The value of an `ite` branch that is an integer or Boolean literal and nothing else (no site a
// mutation or a soft guard switches, no state part); nothing otherwise.
std::optional<Value> literal_value(const Interpreter& in, const TavixEx& e);

// An `ite` whose branches are such literals: the branch taken answers with its value, without a
// call of its closure (a literal cannot fail, nor write, nor record).
struct LiteralBranches {
    CompiledExpr cond;
    Value then_value;
    Value else_value;
    IrId then_id;
    IrId else_id;

    // The value taken, or null with the condition's error in `out`.
    [[gnu::always_inline]] const Value* taken(Env& env, EvalResult& out) const {
        Truth taken = evaluate_truth(cond, env, out);
        if (taken == Truth::Other) {
            if (!out) return nullptr;
            taken = truth_of_value(*out);
        }
        record_branch(env, taken == Truth::True ? then_id : else_id);
        return taken == Truth::True ? &then_value : &else_value;
    }
};

// Integer arithmetic and comparisons on two inline words, without the argument vector of the
// general call. Nothing when the general operator must decide (a kind it rejects, an
// overflow, a zero divisor): it then gets the same values and answers as it always does.
using InlineBinaryOp = std::optional<Value> (*)(const Value& a, const Value& b);
bool both_ints(const Value& a, const Value& b);
std::optional<InlineBinaryOp> inline_binary_op(std::string_view op);

// Evaluates the arguments in order into `values` (the first failure is the answer, the rest
// skipped), then hands them to `then`.
template <typename Then>
[[nodiscard]] inline EvalResult evaluate_arguments_into(std::vector<Value>& values, Env& env,
                                                        const std::vector<CompiledExpr>& args, Then&& then) {
    for (const CompiledExpr& arg : args) {
        EvalResult v = call(arg, env);
        if (!v) return v;
        values.push_back(std::move(*v));
    }
    return then(values);
}

// The same into a pooled argument list.
template <typename Then>
[[nodiscard]] inline EvalResult with_argument_values(Env& env, const std::vector<CompiledExpr>& args, Then&& then) {
    ArgumentVector buffer(args.size());
    return evaluate_arguments_into(buffer.values(), env, args, std::forward<Then>(then));
}

// An eager operator applied to two values, through a pooled argument list.
[[nodiscard]] inline EvalResult apply_two(Env& env, const EagerOpFn& fn, Value a, Value b) {
    ArgumentVector buffer(2);
    std::vector<Value>& values = buffer.values();
    values.push_back(std::move(a));
    values.push_back(std::move(b));
    return fn(env, std::move(values));
}

// An eager operator applied to one value, through a pooled argument list; an error with no
// trace yet gets `id`, as the application's own closure would give it (list_calls.cpp).
[[nodiscard]] EvalResult apply_one(Env& env, EagerOpFn fn, Value a, IrId id);

// The body of a let whose definition is evaluated on first use, into the let's cell; a
// nested evaluation of the same let finds the enclosing one's value again afterwards.
struct LetScope {
    BindingCellRef cell;
    CompiledExpr body;
    // The guard the body leads with where it reads nothing of the let (switch `led_lets`): a
    // binding asks it for each candidate before entering the scope, and `rest` goes on inside.
    const runtime::CompiledExprFn* led = nullptr;

    [[nodiscard]] EvalResult operator()(Env& env) const {
        std::optional<EvalResult> saved = std::exchange(cell->slot, std::nullopt);
        EvalResult r = call(body, env);
        cell->slot = std::move(saved);
        return r;
    }
    Truth truth(Env& env, EvalResult& out) const {
        if (!cell->slot) {
            // Not inside another evaluation of the same let: nothing to put back.
            const Truth t = evaluate_truth(body, env, out);
            cell->slot.reset();
            return t;
        }
        std::optional<EvalResult> saved = std::exchange(cell->slot, std::nullopt);
        const Truth t = evaluate_truth(body, env, out);
        cell->slot = std::move(saved);
        return t;
    }
    const runtime::CompiledExprFn* lead() const noexcept { return led; }
    // The body's rest once `led` held, inside the let's scope as `truth` enters it.
    Truth rest(Env& env, EvalResult& out) const {
        TAVIX_PATH_SERVED(led_lets);
        std::optional<EvalResult> saved = std::exchange(cell->slot, std::nullopt);
        const Truth t = body->rest(env, out);
        cell->slot = std::move(saved);
        return t;
    }
};

// `actionAll` compiled with its snapshot taken late (late_snapshots.cpp).
CompiledExpr conjunction_with_late_snapshot(std::vector<CompiledExpr> args);

// ---- The try-ins of the general compiler, each in its family's file ------------------------

// `length`, `head`, `tail`, `append` and comparisons with a length (list_calls.cpp).
std::optional<CompiledExpr> compile_list_call(Interpreter& in, const ir::TavixApp& app,
                                              const std::vector<CompiledExpr>& args, EagerOpFn fn);
// `get(m, k)` and `nth(l, i)` read in a flat register's slot, `get` by a key that normalizing
// leaves as it is, and `nth(l, i)` and `item(t, i)` of any list or tuple at a position in range
// (compile_flat.cpp).
std::optional<CompiledExpr> compile_element_read(Interpreter& in, const ir::TavixApp& app,
                                                 const std::vector<CompiledExpr>& args, EagerOpFn fn);
// `assign(x, x)`: x's current word (or row) into its next register (compile_flat.cpp); `read`
// is x's reader, for an unset variable's error.
CompiledExpr keep_value(VariableRegisterRef current, VariableRegisterRef next, CompiledExpr read, IrId site);
// The leading guard of the body of the binding `binding` (`LeadGuard`), or null
// (nondet_leads.cpp).
std::shared_ptr<const LeadGuard> lead_guard(Interpreter& in, const ir::TavixEx& body, IrId binding);
// The guard a let's body leads with where the binding around the let may ask it before the
// let's scope is entered, or null (nondet_leads.cpp).
const runtime::CompiledExprFn* led_let_guard(const Interpreter& in, const ir::TavixLet& let,
                                             const runtime::CompiledExprFn& body);

// A memoised definition's closure: `inner`'s value kept in `cell` once evaluated, an error
// evaluated again at the next use (compile_defs.cpp).
CompiledExpr memoised(MemoCellRef cell, CompiledExpr inner);

// What closures compiled on this thread tell a caller that meets them later, by their objects:
// an entry whose closure is no longer held is ignored, and such entries are dropped as more are
// added. `T` is held by the closure itself.
template <typename T> struct ClosureNotes {
    struct Entry {
        std::weak_ptr<const CompiledExprFn> closure;
        std::weak_ptr<const T> note;
    };
    std::unordered_map<const CompiledExprFn*, Entry> by_closure;
    std::size_t pruned_at = 0;

    void add(const CompiledExpr& closure, const std::shared_ptr<const T>& note) {
        if (by_closure.size() >= 2 * pruned_at + 64) {
            std::erase_if(by_closure, [](const auto& entry) { return entry.second.closure.expired(); });
            pruned_at = by_closure.size();
        }
        by_closure[closure.get()] = Entry{closure, note};
    }
    std::shared_ptr<const T> find(const CompiledExprFn* closure) const {
        const auto found = by_closure.find(closure);
        if (found == by_closure.end() || found->second.closure.lock().get() != closure) return nullptr;
        return found->second.note.lock();
    }
    // This thread's notes of kind `T`.
    static ClosureNotes& here() {
        thread_local ClosureNotes notes;
        return notes;
    }
};

// What a guard `cmp(x[k], literal)` reads where `x` is a variable that may be flat and `k` a
// binding's bound name or an operator's parameter (fused_guards.cpp), for a caller that reads
// the row's slots itself at every candidate of a binding (the choice among bindings led by such
// guards).
struct SlotGuardReads {
    const VariableRegister* reg;
    const BindingCell* cell; // the bound name's, or null
    const Register* param;   // else the parameter's
    bool by_index;
    // What the guard's peek gives once it has read `word` from the slot.
    std::optional<bool> (*answer)(const SlotGuardReads&, const Value& word) noexcept;
    Value literal;
    bool text_literal; // `eq` or `neq` of a text (with the switch `texts`)
    bool texts;
    // `eq` or `neq` of an inline literal: an inline word's answer is whether it is the
    // literal's word (`equal`), or is not.
    bool by_word;
    bool equal; // `eq`

    // The word the row holds at the integer key `k`, where the guard's peek would read it with
    // `k` in the cell: null where the row is not live, is of the other kind or has no such slot.
    [[gnu::always_inline]] const Value* word_at(std::int64_t k) const noexcept {
        if (!reg->flat_live) return nullptr;
        const FlatShape& shape = *reg->flat->shape;
        if (shape.is_map == by_index) return nullptr;
        const int slot = shape.slot_of_integer(k);
        if (slot < 0) return nullptr;
        return &reg->words[static_cast<std::size_t>(slot)];
    }
};
// The reads of `guard` where it is such a guard (compiled on this thread and still held), else
// null.
std::shared_ptr<const SlotGuardReads> slot_guard_reads(const CompiledExprFn* guard);

} // namespace tavix::engine::evaluator::detail
