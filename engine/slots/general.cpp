// Values the layout holds in general words (a variable or a part whose values are of several
// kinds), and the operators not lowered to words: an eager operator's application whose
// arguments all lower is applied by the general operator itself to their values, each taken as
// an element (the element table holds every value it names, so an answer's words stay valid),
// and its answer is an element too. The answers are kept per arguments: the general operators
// that take no lambda are functions of their arguments' values. An error or a panic of the
// operator leaves, and the general closure names it.
#include "engine/slots/bytes.hpp"
#include "engine/slots/compiler.hpp"

#include "engine/evaluator/builtins/builtins.hpp"
#include "engine/runtime/lambda.hpp"
#include "engine/runtime/panic.hpp"

#include <algorithm>
#include <bit>
#include <unordered_map>

namespace tavix::engine::slots::detail {

namespace {

// The arguments' element ids, as the key of a kept answer.
struct IdsHash {
    std::size_t operator()(const std::vector<Word>& ids) const noexcept {
        std::uint64_t h = 0xcbf29ce484222325ULL;
        for (const Word w : ids) h = (h ^ w) * 0x100000001b3ULL;
        return static_cast<std::size_t>(h);
    }
};

// A kept answer: an element id, or an error of the operator.
constexpr Word kErred = UINT64_MAX;
// The answers kept per application, at most (then forgotten, and kept again as they come).
constexpr std::size_t kKeptAnswers = 4096;

// One application's kept answers and the buffers of its evaluation.
struct KeptAnswers {
    std::unordered_map<std::vector<Word>, Word, IdsHash> answers;
    std::vector<Word> key;
    std::vector<Value> values;
};

// The answer of `apply` (values -> EvalResult) to the arguments' values, kept per arguments: an
// element id at `out`, or a leave for an error, a panic or an answer that is no element.
template <typename Apply>
bool kept_answer(Ctx& c, KeptAnswers& k, const std::vector<Operand>& args, ir::IrId site, Word* out,
                 const Apply& apply) {
    // In the order written, as the general application evaluates them.
    k.key.clear();
    for (const Operand& a : args) {
        Word id;
        if (!a.word(c, id)) return false;
        k.key.push_back(id);
    }
    if (auto it = k.answers.find(k.key); it != k.answers.end()) {
        if (it->second == kErred) return leave(c, LeaveWhy::Error, site);
        *out = it->second;
        return true;
    }
    ElementTable& table = c.layout->elements();
    k.values.clear();
    for (const Word id : k.key) k.values.push_back(table.value(static_cast<std::uint32_t>(id)));
    std::optional<std::uint32_t> answer;
    bool erred = false;
    try {
        runtime::EvalResult r = apply(std::move(k.values));
        if (r && !r->is(runtime::Kind::Lambda))
            answer = table.intern(*r);
        else
            erred = !r;
    } catch (const runtime::Panic&) {
        erred = true;
    }
    if (k.answers.size() >= kKeptAnswers) k.answers.clear();
    if (erred) {
        k.answers.emplace(k.key, kErred);
        return leave(c, LeaveWhy::Error, site);
    }
    if (!answer) return leave(c, LeaveWhy::Unsupported, site);
    k.answers.emplace(k.key, Word{*answer});
    *out = *answer;
    return true;
}

} // namespace

std::optional<Operand> Compiler::general_op(const TavixApp& app) {
    const std::string_view op = app.opcode.view();
    if (table.contains(app.id) || !evaluator::is_eager_op(op) || evaluator::eager_op_lambda_position(op) ||
        op.starts_with("tv::"))
        return std::nullopt;
    std::vector<Operand> args;
    for (const TavixEx& a : app.args) {
        if (a.kind() == ir::ExprKind::Lambda) return std::nullopt;
        std::optional<Operand> e = element_of(value(a), true);
        if (!e) return std::nullopt;
        args.push_back(std::move(*e));
    }
    if (!op_env_)
        op_env_ =
            std::make_shared<evaluator::Env>(evaluator::Env::new_with_picker(evaluator::Picker::backtracking(), 0));
    auto kept = std::make_shared<KeptAnswers>();
    const evaluator::EagerOpFn fn = evaluator::compile_eager_op(op);
    return computed(make_code(
        element_shape(), app.id, [args = std::move(args), kept, fn, env = op_env_, site = app.id](Ctx& c, Word* out) {
            return kept_answer(c, *kept, args, site, out,
                               [&](std::vector<Value> values) { return fn(*env, std::move(values)); });
        }));
}

std::optional<Operand> Compiler::general_call(const TavixApp& app, const ir::OpDef& def) {
    const auto* lambda = def.expr.as<ir::TavixLambda>();
    if (lambda == nullptr || lambda->params.size() != app.args.size() || !closed_def(def)) return std::nullopt;
    std::vector<Operand> args;
    for (const TavixEx& a : app.args) {
        if (a.kind() == ir::ExprKind::Lambda) return std::nullopt;
        std::optional<Operand> e = element_of(value(a), true);
        if (!e) return std::nullopt;
        args.push_back(std::move(*e));
    }
    // The operator as the general evaluator makes it: a lambda value over its own registers.
    if (!general_) general_ = std::make_shared<General>(table);
    std::optional<Value> fn;
    try {
        runtime::EvalResult r = general_->interpreter.eval(general_->env, def.expr);
        if (r && r->is(runtime::Kind::Lambda)) fn = std::move(*r);
    } catch (const runtime::Panic&) {
    }
    if (!fn) return std::nullopt;
    auto kept = std::make_shared<KeptAnswers>();
    return computed(make_code(
        element_shape(), app.id,
        [args = std::move(args), kept, fn = std::move(*fn), general = general_, site = app.id](Ctx& c, Word* out) {
            return kept_answer(c, *kept, args, site, out, [&](std::vector<Value> values) {
                return runtime::Closure(fn.lambda_payload()).call(general->env, std::move(values));
            });
        }));
}

std::optional<Operand> Compiler::mask_element(Operand v, bool intern) {
    struct Kept {
        // The id, or `UINT32_MAX` with the table's size when the set was not in it: the set has
        // no id while the table has not grown.
        std::unordered_map<std::vector<Word>, std::pair<Word, std::uint32_t>, IdsHash> ids;
        std::vector<Word> key;
        std::vector<std::uint32_t> lows;
    };
    auto kept = std::make_shared<Kept>();
    const IrId site = v.site;
    const std::uint32_t words = v.shape->words;
    return computed(make_code(element_shape(), site, [v = std::move(v), kept, words, intern, site](Ctx& c, Word* out) {
        const Word* w = v.get(c);
        if (w == nullptr) return false;
        Kept& k = *kept;
        // Masks of other widths hold the same set where they differ by zero words only.
        std::uint32_t used = words;
        while (used > 0 && w[used - 1] == 0) --used;
        k.key.assign(w, w + used);
        ElementTable& table = c.layout->elements();
        if (auto it = k.ids.find(k.key); it != k.ids.end()) {
            if (it->second.first != UINT32_MAX) {
                *out = it->second.first;
                return true;
            }
            if (!intern && it->second.second == table.size()) {
                *out = UINT32_MAX;
                return true;
            }
        }
        runtime::ValueSet set;
        const ElementList* list = v.shape->list.get();
        std::uint32_t present = 0, placed = 0;
        for (std::uint32_t i = 0; i < used; ++i) present += static_cast<std::uint32_t>(bit_count(w[i]));
        if (list != nullptr) {
            // In the list's order, which is the set's.
            for (const std::uint32_t p : list->order) {
                const std::uint32_t e = list->ids[p];
                if (e >= used * 64 || ((w[e / 64] >> (e % 64)) & 1) == 0) continue;
                set.insert(runtime::ValueSet::Entry{table.placed_hash(e), table.value(e)});
                ++placed;
            }
        } else {
            // No list orders it: two elements sharing the low 32 bits of their placed hash would
            // iterate in the order the general set met them, which is not known here.
            k.lows.clear();
            for (std::uint32_t i = 0; i < used; ++i)
                for (Word bits = w[i]; bits != 0; bits &= bits - 1) {
                    const auto e = i * 64 + static_cast<std::uint32_t>(std::countr_zero(bits));
                    const auto low = static_cast<std::uint32_t>(table.placed_hash(e));
                    if (std::find(k.lows.begin(), k.lows.end(), low) != k.lows.end())
                        return leave(c, LeaveWhy::Unsupported, site);
                    k.lows.push_back(low);
                    set.insert(runtime::ValueSet::Entry{table.placed_hash(e), table.value(e)});
                    ++placed;
                }
        }
        // A bit of an element the list does not hold: its place in the order is not known here.
        if (placed != present) return leave(c, LeaveWhy::Unsupported, site);
        const Value whole = Value::set(std::move(set));
        const std::optional<std::uint32_t> id = intern ? table.intern(whole) : table.find(whole);
        if (!id) {
            if (intern) return leave(c, LeaveWhy::Unsupported, site);
            // Not in the table (yet): equal to no element.
            if (k.ids.size() >= kKeptAnswers) k.ids.clear();
            k.ids.insert_or_assign(k.key, std::make_pair(Word{UINT32_MAX}, table.size()));
            *out = UINT32_MAX;
            return true;
        }
        if (k.ids.size() >= kKeptAnswers) k.ids.clear();
        k.ids.insert_or_assign(k.key, std::make_pair(Word{*id}, std::uint32_t{0}));
        *out = *id;
        return true;
    }));
}

std::optional<Operand> Compiler::general_word(const Operand& v) {
    if (v.shape->kind == Sk::General) return v;
    // A copy: where no element stands for the value, the caller goes on with `v`.
    std::optional<Operand> e = element_of(v, true);
    if (!e) return std::nullopt;
    const IrId site = e->site;
    return computed(make_code(general_shape(), site, [e = std::move(*e)](Ctx& c, Word* out) {
        Word id;
        if (!e.word(c, id)) return false;
        *out = c.layout->elements().value(static_cast<std::uint32_t>(id)).word();
        return true;
    }));
}

} // namespace tavix::engine::slots::detail
