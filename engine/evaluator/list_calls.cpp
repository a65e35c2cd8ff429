// List calls and length tests: `length`, `head`, `tail` and `append` without an argument list,
// a list read where it is held, and a comparison of `length(x)` with a literal answered as a
// Boolean, as a guard's peek and over a run of a binding's candidates.
#include "engine/evaluator/analyses.hpp"
#include "engine/evaluator/compile_internal.hpp"
#include "engine/runtime/fast_paths.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tavix::engine::evaluator {

using ir::TavixApp;
using ir::TavixName;

EvalResult detail::apply_one(Env& env, EagerOpFn fn, Value a, IrId id) {
    detail::ArgumentVector buffer(1);
    std::vector<Value>& values = buffer.values();
    values.push_back(std::move(a));
    EvalResult r = fn(env, std::move(values));
    if (!r && r.error().trace().empty()) r.error().with_reference(id);
    return r;
}

namespace {

// The elements of a list or a tuple (what `length`, `head`, `tail` and `append` read), or
// null for any other kind, which the operator answers.
[[gnu::always_inline]] inline const runtime::ValueVector* sequence_of(const Value& v) noexcept {
    const runtime::Kind k = v.kind();
    return k == runtime::Kind::List || k == runtime::Kind::Tuple ? &v.items() : nullptr;
}

[[nodiscard]] inline Value count_value(std::uint64_t n) {
    return Value::integer(static_cast<std::int64_t>(n));
}

// The current register of a state variable that `e` names directly (not through an instance,
// not a site), whose value a closure may read in place; null otherwise.
VariableRegisterRef held_variable(Interpreter& in, const TavixEx& e) {
    const auto* name = e.as<TavixName>();
    if (name == nullptr || in.var_storage->is_site(e.id())) return nullptr;
    const LookupDefinition* entry = in.table.find(name->id);
    if (entry == nullptr || entry->param() != nullptr || detail::imported_through_instance(*entry)) return nullptr;
    const ir::TavixDeclaration* d = entry->definition();
    if (d == nullptr || d->kind() != ir::DeclKind::Var) return nullptr;
    auto it = in.var_storage->vars.find(var_with_namespaces(detail::entry_id(*entry), in.namespaces));
    return it == in.var_storage->vars.end() ? nullptr : it->second;
}

// A list argument: read in its variable's register where it is held there, or where an
// element read of a held container finds it (a list inside a list or a flat row), else
// through its closure (which gives the same value, or the error).
struct ListOperand {
    CompiledExpr expr;
    VariableRegisterRef held;
    std::optional<detail::ElementPeek> element;

    // (A name is held, an element read has a peek: never both.)
    [[gnu::always_inline]] const Value* peek() const noexcept {
        if (held) return held->value ? &*held->value : nullptr;
        return element ? element->peek() : nullptr;
    }
};

// The list operand of a list built-in: `e` compiled, and where it is held.
ListOperand list_operand(Interpreter& in, const TavixEx& e, CompiledExpr expr) {
    return ListOperand{std::move(expr), held_variable(in, e), detail::element_peek(in, e)};
}

// `length(x)`: the size of a list or tuple, read where it is held (a state variable's
// register, flat or not) without a copy, or of x's value; any other kind goes to the
// operator, whose error gets the application's id.
struct LengthRead {
    CompiledExpr whole; // x's closure
    VariableRegisterRef held;
    EagerOpFn fn;
    IrId id;
    std::optional<detail::ElementPeek> element; // x an element read (a list inside a list)

    [[gnu::always_inline]] std::optional<std::uint64_t> peek() const noexcept {
        if (held == nullptr) return element ? element_length() : std::nullopt;
        // A flat row holds a list of its length or a map of as many keys.
        if (held->flat_live) return held->flat->shape->size;
        if (held->value)
            if (const runtime::ValueVector* items = sequence_of(*held->value)) return items->size();
        return std::nullopt;
    }
    std::optional<std::uint64_t> element_length() const noexcept {
        if (const Value* v = element->peek())
            if (const runtime::ValueVector* items = sequence_of(*v)) return items->size();
        return std::nullopt;
    }
    [[nodiscard]] EvalResult eval(Env& env) const {
        if (std::optional<std::uint64_t> n = peek()) {
            TAVIX_PATH_SERVED(fused);
            return count_value(*n);
        }
        TAVIX_PATH_FELL_BACK(fused);
        EvalResult v = call(whole, env);
        if (!v) return v;
        if (const runtime::ValueVector* items = sequence_of(*v)) return count_value(items->size());
        return detail::apply_one(env, fn, std::move(*v), id);
    }
};

// The list built-ins' common case without an argument list: the answer, or nothing where
// the operator must decide (another kind, an empty list), which then gets the same value.
using DirectUnaryOp = std::optional<Value> (*)(const Value& list);

std::optional<DirectUnaryOp> direct_unary_op(std::string_view op) {
    using R = std::optional<Value>;
    if (op == "head")
        return [](const Value& l) -> R {
            const runtime::ValueVector* items = sequence_of(l);
            if (items == nullptr || items->empty()) return std::nullopt;
            return items->front();
        };
    if (op == "tail")
        return [](const Value& l) -> R {
            const runtime::ValueVector* items = sequence_of(l);
            if (items == nullptr || items->empty()) return std::nullopt;
            return Value::list(items->tail());
        };
    return std::nullopt;
}

// `append(list, element)`: the list taken over (a vector nobody else holds grows in place,
// as the operator's does).
[[nodiscard]] EvalResult append_to(Env& env, EagerOpFn fn, Value list, Value element) {
    if (sequence_of(list) == nullptr) return detail::apply_two(env, fn, std::move(list), std::move(element));
    runtime::ValueVector items = list.items();
    list = Value();
    items.push_back(std::move(element));
    return Value::list(std::move(items));
}

// A comparison of a count with an integer literal, the count on the left (a comparison
// written with the literal on the left is turned around).
enum class CountTest : std::uint8_t { None, Eq, Neq, Lt, Lte, Gt, Gte };

CountTest count_test(std::string_view op, bool count_first) {
    if (op == "eq") return CountTest::Eq;
    if (op == "neq") return CountTest::Neq;
    if (op == "ilt") return count_first ? CountTest::Lt : CountTest::Gt;
    if (op == "ilte") return count_first ? CountTest::Lte : CountTest::Gte;
    if (op == "igt") return count_first ? CountTest::Gt : CountTest::Lt;
    if (op == "igte") return count_first ? CountTest::Gte : CountTest::Lte;
    return CountTest::None;
}

// A comparison or integer operation of `length(x)` and another operand in one closure: a
// comparison with an integer literal of a length peeked where x is held is answered at once;
// otherwise the operands are evaluated in their written order, then given to the inline
// operation or the operator, as the general closures would.
struct LengthOperation {
    LengthRead length;
    CompiledExpr other;
    CountTest test;
    std::int64_t literal;
    bool length_first;
    detail::InlineBinaryOp fast;
    EagerOpFn fn;

    // The comparison's answer from a peeked length; nothing where the operands are evaluated.
    [[gnu::always_inline]] std::optional<bool> peeked() const noexcept {
        if (test == CountTest::None) return std::nullopt;
        const std::optional<std::uint64_t> n = length.peek();
        if (!n) return std::nullopt;
        return answer(*n);
    }
    // The comparison's answer for a length `n`.
    [[gnu::always_inline]] std::optional<bool> answer(std::uint64_t n) const noexcept {
        if (n > static_cast<std::uint64_t>(Value::kInlineMax)) return std::nullopt;
        const auto count = static_cast<std::int64_t>(n);
        switch (test) {
        case CountTest::Eq:
            return count == literal;
        case CountTest::Neq:
            return count != literal;
        case CountTest::Lt:
            return count < literal;
        case CountTest::Lte:
            return count <= literal;
        case CountTest::Gt:
            return count > literal;
        case CountTest::Gte:
        case CountTest::None:
            break;
        }
        return count >= literal;
    }

    EvalResult operator()(Env& env) const {
        if (std::optional<bool> p = peeked()) return Value::boolean(*p);
        return evaluate(env);
    }

    // Out of line, so that the answer above needs no saved registers.
    [[gnu::noinline]] EvalResult evaluate(Env& env) const {
        EvalResult a = length_first ? length.eval(env) : call(other, env);
        if (!a) return a;
        EvalResult b = length_first ? call(other, env) : length.eval(env);
        if (!b) return b;
        if (a->is_inline() && b->is_inline())
            if (std::optional<Value> r = fast(*a, *b)) return std::move(*r);
        return detail::apply_two(env, fn, std::move(*a), std::move(*b));
    }
};

// The same, a comparison answering a Boolean without a result object (`boolean_answers`).
struct LengthTest {
    LengthOperation operation;

    EvalResult operator()(Env& env) const { return operation(env); }
    Truth truth(Env& env, EvalResult& out) const {
        if (std::optional<bool> p = operation.peeked()) {
            TAVIX_PATH_SERVED(boolean_answers);
            return *p ? Truth::True : Truth::False;
        }
        TAVIX_PATH_FELL_BACK(boolean_answers);
        out = operation.evaluate(env);
        if (out) {
            if (out->word() == Value::kTrueWord) return Truth::True;
            if (out->word() == Value::kFalseWord) return Truth::False;
        }
        return Truth::Other;
    }
};

// The same, answering as a guard from the peeked length (switch `held_guards`), so that a
// conjunction it starts is led by it.
struct PeekedLengthTest : LengthTest {
    Truth peek(Env&) const noexcept {
        if (std::optional<bool> p = operation.peeked()) {
            TAVIX_PATH_SERVED(held_guards);
            return *p ? Truth::True : Truth::False;
        }
        TAVIX_PATH_FELL_BACK(held_guards);
        return Truth::Other;
    }
};

// The same where x is an element read of a flat row at the key a parameter or a bound name
// holds (`length(chans[i]) > 0`; switch `guard_scans`): a binding over a range that puts its
// candidates there has the keys from `key` on answered from the row's words, as the peek
// would answer with each of them put there.
struct ScannedLengthTest : PeekedLengthTest {
    detail::KeyedSlotRead keyed;

    const void* key_place() const noexcept { return keyed.place; }
    Truth scan_keys(std::int64_t& key, std::int64_t to) const noexcept {
        for (; key < to; ++key) {
            const Value* w = keyed.word_at(key);
            const runtime::ValueVector* items = w != nullptr ? sequence_of(*w) : nullptr;
            const std::optional<bool> r = items != nullptr ? operation.answer(items->size()) : std::nullopt;
            if (!r) {
                TAVIX_PATH_FELL_BACK(guard_scans);
                return Truth::Other;
            }
            if (*r) {
                TAVIX_PATH_SERVED(guard_scans);
                return Truth::True;
            }
        }
        TAVIX_PATH_SERVED(guard_scans);
        return Truth::False;
    }
};

} // namespace

// `length`, `head`, `tail` and `append`, and a comparison or integer operation with a
// `length(x)` operand, as one closure each; nothing for other applications.
std::optional<CompiledExpr> detail::compile_list_call(Interpreter& in, const TavixApp& app,
                                                      const std::vector<CompiledExpr>& args, EagerOpFn fn) {
    const std::string_view op = app.opcode.view();
    // `length(x)` read where x is held, unless the application is a site (its own switch
    // wraps this closure as it wraps the general one).
    auto length_read = [&](const TavixEx& e) -> std::optional<LengthRead> {
        const auto* inner = e.as<TavixApp>();
        if (inner == nullptr || inner->opcode != "length" || inner->args.size() != 1 || in.table.find(inner->id) ||
            in.var_storage->is_site(inner->id))
            return std::nullopt;
        return LengthRead{in.compile(inner->args[0]), held_variable(in, inner->args[0]), compile_eager_op("length"),
                          inner->id, detail::element_peek(in, inner->args[0])};
    };
    if (args.size() == 1 && op == "length")
        return make_compiled([length = LengthRead{args[0], held_variable(in, app.args[0]), fn, app.id,
                                                  detail::element_peek(in, app.args[0])}](Env& env) -> EvalResult {
            return length.eval(env);
        });
    if (args.size() == 1)
        if (std::optional<DirectUnaryOp> direct = direct_unary_op(op))
            return make_compiled([list = list_operand(in, app.args[0], args[0]), direct = *direct, fn,
                                  id = app.id](Env& env) -> EvalResult {
                if (const Value* held = list.peek())
                    if (std::optional<Value> r = direct(*held)) return std::move(*r);
                EvalResult l = call(list.expr, env);
                if (!l) return l;
                if (std::optional<Value> r = direct(*l)) return std::move(*r);
                return detail::apply_one(env, fn, std::move(*l), id);
            });
    if (args.size() != 2) return std::nullopt;
    if (op == "append")
        return make_compiled(
            [list = list_operand(in, app.args[0], args[0]), element = args[1], fn](Env& env) -> EvalResult {
                // A copy of the held list before the element is evaluated, as the reader's would be.
                EvalResult l = list.peek() ? EvalResult(*list.peek()) : call(list.expr, env);
                if (!l) return l;
                EvalResult e = call(element, env);
                if (!e) return e;
                return append_to(env, fn, std::move(*l), std::move(*e));
            });
    const std::optional<detail::InlineBinaryOp> fast = detail::inline_binary_op(op);
    if (!fast) return std::nullopt;
    for (const bool first : {true, false}) {
        std::optional<LengthRead> length = length_read(app.args[first ? 0 : 1]);
        if (!length) continue;
        // An integer literal in an inline word, not a site, is compared with in place.
        const TavixEx& other = app.args[first ? 1 : 0];
        const auto* literal = other.as<ir::TavixInt>();
        const bool held =
            literal != nullptr && !in.var_storage->is_site(other.id()) && Value::integer(literal->value).is_inline();
        LengthOperation operation{std::move(*length),
                                  args[first ? 1 : 0],
                                  held ? count_test(op, first) : CountTest::None,
                                  held ? literal->value : 0,
                                  first,
                                  *fast,
                                  fn};
        if (operation.test != CountTest::None && runtime::fast_paths().boolean_answers) {
            if (runtime::fast_paths().held_guards) {
                if (runtime::fast_paths().guard_scans && runtime::fast_paths().slot_scans)
                    if (const auto* inner = app.args[first ? 0 : 1].as<TavixApp>())
                        if (std::optional<detail::KeyedSlotRead> keyed = detail::keyed_slot_read(in, inner->args[0]))
                            return make_compiled(ScannedLengthTest{{{std::move(operation)}}, *keyed});
                return make_compiled(PeekedLengthTest{{std::move(operation)}});
            }
            return make_compiled(LengthTest{std::move(operation)});
        }
        return make_compiled(std::move(operation));
    }
    return std::nullopt;
}

} // namespace tavix::engine::evaluator
