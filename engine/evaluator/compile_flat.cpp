// Updates of updates of a flat variable: `assign(x, replaceAt(replaceAt(x, i, a), j, b))` (a
// message taken from one channel and put into another, two forks put down), or `set` and `put`
// so nested, written into a copy of the row slot by slot.
#include "engine/evaluator/compile_internal.hpp"
#include "engine/runtime/fast_paths.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace tavix::engine::evaluator {
namespace {

using ir::TavixApp;

// One update of the chain: its key and element, its operator and its own id (the origin of its
// errors).
struct ChainLevel {
    CompiledExpr key;
    CompiledExpr element;
    EagerOpFn fn;
    IrId id;
    bool is_map; // set and put; replaceAt is a list's

    [[nodiscard]] EvalResult general(Env& env, Value container, Value k, Value v) const {
        detail::ArgumentVector buffer(3);
        std::vector<Value>& values = buffer.values();
        values.push_back(std::move(container));
        values.push_back(std::move(k));
        values.push_back(std::move(v));
        EvalResult r = fn(env, std::move(values));
        if (!r && r.error().trace().empty()) r.error().with_reference(id);
        return r;
    }
};

// The updates evaluated as the general closures would (x read, then each update's key and
// element in turn, innermost first); on a flat row each stores one slot of a copy of the row,
// and the next register takes the row. An update whose key has no slot, whose element a row
// cannot hold or whose operator is not the row's kind goes on the general value from there,
// so its value or error is the operator's.
struct FlatChain {
    std::vector<ChainLevel> levels; // innermost first
    CompiledExpr whole;             // x's reader
    VariableRegisterRef current;
    VariableRegisterRef next;
    IrId site;
    // Each level's key and element where both are held where they are (switch `held_chains`),
    // in the order of `levels`; empty where one is not.
    struct HeldLevel {
        detail::ElementPeek key;
        detail::ElementPeek element;
    };
    std::vector<HeldLevel> held;
    // The row being updated (compiled closures belong to one thread).
    mutable FlatWords row_{};
    mutable bool busy_ = false;

    static constexpr std::size_t kMostHeld = 8;

    EvalResult operator()(Env& env) const {
        if (!current->flat_live) {
            EvalResult x = call(whole, env);
            if (!x) return x;
            return general_from(env, 0, std::move(*x));
        }
        if (!held.empty() && stored_held()) return done(env);
        if (busy_) return in_own_row(env);
        // (A panic may leave the closure through a key's evaluation.)
        struct Busy {
            bool& busy;
            ~Busy() { busy = false; }
        } busy{busy_};
        busy_ = true;
        return into(env, row_);
    }

private:
    // Where every key and element peeks and has its slot, the next register takes the current
    // row with those slots stored in order (what the levels' closures and stores would give:
    // a peek writes nothing and fails nowhere); false, with nothing written, otherwise.
    [[nodiscard]] bool stored_held() const {
        const FlatShape& shape = *current->flat->shape;
        std::array<int, kMostHeld> slots;
        std::array<const Value*, kMostHeld> elements;
        for (std::size_t j = 0; j < held.size(); ++j) {
            const Value* k = held[j].key.peek();
            if (k == nullptr) return false;
            const int slot = shape.slot(*k);
            const Value* v = held[j].element.peek();
            if (slot < 0 || v == nullptr || shape.is_map != levels[j].is_map || !flat_element(*v)) return false;
            slots[j] = slot;
            elements[j] = v;
        }
        copy_row(next->words, current->words, shape.size);
        for (std::size_t j = 0; j < held.size(); ++j) next->words[static_cast<std::size_t>(slots[j])] = *elements[j];
        next->value.reset();
        next->flat_live = true;
        return true;
    }

    // Entered again while its row is in use (from an operator called by one of its keys).
    [[gnu::noinline]] EvalResult in_own_row(Env& env) const {
        FlatWords row;
        return into(env, row);
    }

    // The updates on a copy of the current row in `row`, which the next register takes (its
    // values moved out, so `row` holds nothing afterwards).
    [[nodiscard]] EvalResult into(Env& env, FlatWords& row) const {
        const FlatShape& shape = *current->flat->shape;
        for (std::size_t i = 0; i < shape.size; ++i) row[i] = current->words[i];
        for (std::size_t j = 0; j < levels.size(); ++j) {
            const ChainLevel& level = levels[j];
            EvalResult k = call(level.key, env);
            if (!k) return k;
            EvalResult v = call(level.element, env);
            if (!v) return v;
            const int slot = shape.is_map == level.is_map && flat_element(*v) ? shape.slot(*k) : -1;
            if (slot < 0) {
                Value general = materialize(shape, row);
                for (std::size_t i = 0; i < shape.size; ++i) row[i] = Value();
                EvalResult r = level.general(env, std::move(general), std::move(*k), std::move(*v));
                if (!r) return r;
                return general_from(env, j + 1, std::move(*r));
            }
            row[static_cast<std::size_t>(slot)] = std::move(*v);
        }
        for (std::size_t i = 0; i < shape.size; ++i) next->words[i] = std::move(row[i]);
        next->value.reset();
        next->flat_live = true;
        return done(env);
    }

    [[nodiscard]] EvalResult general_from(Env& env, std::size_t from, Value x) const {
        for (std::size_t j = from; j < levels.size(); ++j) {
            const ChainLevel& level = levels[j];
            EvalResult k = call(level.key, env);
            if (!k) return k;
            EvalResult v = call(level.element, env);
            if (!v) return v;
            EvalResult r = level.general(env, std::move(x), std::move(*k), std::move(*v));
            if (!r) return r;
            x = std::move(*r);
        }
        next->assign(std::move(x));
        return done(env);
    }

    EvalResult done(Env& env) const {
        Storage& s = *env.storage;
        if (s.collects_metadata()) s.assigned_sites.push_back(site);
        return Value::boolean(true);
    }
};

bool is_update(std::string_view op) {
    return op == "set" || op == "put" || op == "replaceAt";
}

} // namespace

std::optional<CompiledExpr> detail::compile_flat_chain(Interpreter& in, const TavixApp& assign,
                                                       const VariableRegisterRef& current,
                                                       const VariableRegisterRef& next) {
    std::vector<const TavixApp*> updates; // outermost first
    const ir::TavixEx* e = &assign.args[1];
    while (const auto* u = e->as<TavixApp>()) {
        if (!is_update(u->opcode.view()) || u->args.size() != 3 || in.table.find(u->id) != nullptr ||
            in.var_storage->is_site(u->id))
            return std::nullopt;
        updates.push_back(u);
        e = &u->args[0];
    }
    if (updates.size() < 2 || in.flat_var_register(*e) != current) return std::nullopt;
    std::reverse(updates.begin(), updates.end());
    FlatChain chain;
    chain.whole = in.compile(*e);
    for (const TavixApp* u : updates)
        chain.levels.push_back(ChainLevel{in.compile(u->args[1]), in.compile(u->args[2]),
                                          compile_eager_op(u->opcode.view()), u->id, u->opcode.view() != "replaceAt"});
    if (runtime::fast_paths().held_chains && updates.size() <= FlatChain::kMostHeld) {
        for (const TavixApp* u : updates) {
            std::optional<detail::ElementPeek> key = detail::held_peek(in, *u, u->args[1]);
            std::optional<detail::ElementPeek> element = key ? detail::held_peek(in, *u, u->args[2]) : std::nullopt;
            if (!element) {
                chain.held.clear();
                break;
            }
            chain.held.push_back(FlatChain::HeldLevel{std::move(*key), std::move(*element)});
        }
    }
    chain.current = current;
    chain.next = next;
    chain.site = assign.id;
    return make_compiled(std::move(chain));
}

} // namespace tavix::engine::evaluator
