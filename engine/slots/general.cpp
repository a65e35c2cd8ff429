// Values the layout holds in general words (a variable or a part whose values are of several
// kinds), and the operators not lowered to words: an eager operator's application whose
// arguments all lower is applied by the general operator itself to their values, each taken as
// an element (the element table holds every value it names, so an answer's words stay valid),
// and its answer is an element too. The answers are kept per arguments: the general operators
// that take no lambda are functions of their arguments' values. An error or a panic of the
// operator leaves, and the general closure names it.
#include "engine/slots/compiler.hpp"

#include "engine/evaluator/builtins/builtins.hpp"
#include "engine/runtime/panic.hpp"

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
    struct Kept {
        std::unordered_map<std::vector<Word>, Word, IdsHash> answers;
        std::vector<Word> key;
        std::vector<Value> values;
    };
    auto kept = std::make_shared<Kept>();
    const evaluator::EagerOpFn fn = evaluator::compile_eager_op(op);
    return computed(make_code(element_shape(), app.id,
                              [args = std::move(args), kept, fn, env = op_env_, site = app.id](Ctx& c, Word* out) {
                                  Kept& k = *kept;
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
                                  for (const Word id : k.key)
                                      k.values.push_back(table.value(static_cast<std::uint32_t>(id)));
                                  std::optional<std::uint32_t> answer;
                                  bool erred = false;
                                  try {
                                      runtime::EvalResult r = fn(*env, std::move(k.values));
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
                              }));
}

std::optional<Operand> Compiler::general_word(Operand v) {
    if (v.shape->kind == Sk::General) return v;
    std::optional<Operand> e = element_of(std::move(v), true);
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
