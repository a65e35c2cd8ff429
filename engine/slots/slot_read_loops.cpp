// A property's loop over constant integers whose lambda is a test of a map's slot or a list's
// item at the loop's integer (`filter(K, k => contains(S, m[k].f))`, `forall(K, k => m[k] == v)`)
// is evaluated in place each time, never kept in a table by the words it reads: reading each
// key's word costs a few instructions, where a lookup puts a key of the map's whole words
// together, hashes it and compares it (several times the loop itself). So is a quantifier whose
// lambda is led by such a test (`forall(K, k => implies(m[k].f == v, p(k)))`): the rest is
// evaluated only for the keys whose lead does not answer alone, and its own loops are kept.
#include "engine/slots/compiler.hpp"

namespace tavix::engine::slots::detail {

std::optional<Operand> Compiler::slot_read_loop(const TavixApp& app) {
    const std::string_view op = app.opcode.view();
    if (!property || (op != "forall" && op != "exists" && op != "filter") || app.args.size() != 2) return std::nullopt;
    const ir::TavixLambda* lambda = app.args[1].as<ir::TavixLambda>();
    if (lambda == nullptr || lambda->params.size() != 1) return std::nullopt;
    std::optional<ConstantSet> set = constant_set(app.args[0]);
    if (!set || !set->integers || set->values.empty()) return std::nullopt;
    // The body compiled on its own, its parameter bound to a frame word, to see what it is.
    Operand p;
    p.from = Operand::From::Local;
    p.shape = int_shape();
    p.offset = take(1);
    p.site = lambda->params[0].id;
    const std::uint32_t x = p.offset;
    const IrId id = lambda->params[0].id;
    std::optional<Operand> saved;
    if (auto it = bound.find(id); it != bound.end()) saved = it->second;
    bound[id] = std::move(p);
    const auto restore = [&] {
        if (saved)
            bound[id] = std::move(*saved);
        else
            bound.erase(id);
    };
    const auto tests_key = [x](const Operand& v) {
        const SlotTest* t = v.scalar != nullptr ? v.code->slot_test() : nullptr;
        return t != nullptr && t->key == x && !t->list;
    };
    // A body led by such a test (`k => implies(m[k] == v, p(k))`, `and`, `or`): each key's lead
    // read from its slot, the rest evaluated only where the lead does not answer the body.
    const TavixApp* junction = lambda->expr->as<TavixApp>();
    if (junction != nullptr && table.find(junction->id) == nullptr && junction->args.size() == 2 && op != "filter" &&
        (junction->opcode == "implies" || junction->opcode == "and" || junction->opcode == "or")) {
        const Operand lead = value(junction->args[0]);
        std::optional<Operand> rest;
        if (tests_key(lead)) rest = as_bool(value(junction->args[1]));
        restore();
        if (!rest) return std::nullopt;
        return slot_led_loop(*this, app, *set, lead, std::move(*rest), x, junction->opcode.view());
    }
    const Operand body = value(*lambda->expr);
    restore();
    if (!tests_key(body)) return std::nullopt;
    // The loop as it is lowered anywhere else (its slots read in place).
    return loop_app(app);
}

} // namespace tavix::engine::slots::detail
