// Assignments and reads of flat variables: `assign(x, x)` as a copy of x's word or row,
// `assign(x, set(x, k, v))` (or `put`, `replaceAt`) storing the slot, updates of updates
// (`assign(x, replaceAt(replaceAt(x, i, a), j, b))`: a message taken from one channel and put
// into another, two forks put down) written into a copy of the row slot by slot, and `get` and
// `nth` read in the row's slot.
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
    // The row being updated (compiled closures belong to one thread).
    mutable FlatWords row_{};
    mutable bool busy_ = false;

    EvalResult operator()(Env& env) const {
        if (!current->flat_live) {
            EvalResult x = call(whole, env);
            if (!x) return x;
            return general_from(env, 0, std::move(*x));
        }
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
    chain.current = current;
    chain.next = next;
    chain.site = assign.id;
    return make_compiled(std::move(chain));
}

namespace {

// `assign(x, x)`: the variable's current word (or row) into its next register, where the
// general assignment stores what the variable's reader gives, the same value.
struct KeepValue {
    VariableRegisterRef current;
    VariableRegisterRef next;
    CompiledExpr read; // the reader, for an unset variable's error
    IrId site;

    Truth truth(Env& env, EvalResult& out) const {
        TAVIX_PATH_SERVED(keep_assign);
        const VariableRegister& from = *current;
        VariableRegister& to = *next;
        // Usually a general value into a next register the step has not written yet.
        if (from.value && !to.value && (to.flat == nullptr || to.flat->general_only)) [[likely]] {
            to.value.emplace(*from.value);
            to.flat_live = false;
        } else if (!keep_other(env, out)) {
            return Truth::Other;
        }
        if (Storage& s = *env.storage; s.collects_metadata()) [[unlikely]]
            detail::record_assigned(s, site);
        return Truth::True;
    }

private:
    // The other cases: a value written before in this step, a register that may hold a row, a
    // flat row, an unset variable (the reader's error, false).
    [[gnu::noinline]] bool keep_other(Env& env, EvalResult& out) const {
        const VariableRegister& from = *current;
        VariableRegister& to = *next;
        if (from.value) {
            to.assign(*from.value);
        } else if (from.flat_live) {
            const std::size_t n = from.flat->shape->size;
            copy_row(to.words, from.words, n);
            to.value.reset();
            to.flat_live = true;
        } else {
            out = call(read, env);
            if (!out) return false;
            to.assign(std::move(*out));
        }
        return true;
    }
};

// A map's entry for a key that normalizing leaves as it is (an integer, Boolean or string),
// or null where the operator has to answer.
[[nodiscard]] inline const Value* inline_key_entry(const Value& m, const Value& k, bool word_runs) {
    const runtime::Kind kind = k.kind();
    if (m.kind() != runtime::Kind::Map) return nullptr;
    if (kind == runtime::Kind::Int || kind == runtime::Kind::Bool || kind == runtime::Kind::Str)
        return m.entries().find(k);
    if (word_runs && (kind == runtime::Kind::Tuple || kind == runtime::Kind::List))
        return runtime::detail::inline_words_entry(m.entries(), k);
    return nullptr;
}

} // namespace

CompiledExpr detail::keep_value(VariableRegisterRef current, VariableRegisterRef next, CompiledExpr read, IrId site) {
    return make_compiled(KeepValue{std::move(current), std::move(next), std::move(read), site});
}

namespace {

// `nth(l, i)` or `item(t, i)` (`one_based`) of any list or tuple: the element at an inline integer
// position in range taken from the items, without the argument list of the general call; anything
// else (a position out of range, a value of another kind) goes to the operator, which answers or
// errs as it always does.
CompiledExpr compile_position_read(const std::vector<CompiledExpr>& args, EagerOpFn fn, bool one_based) {
    return make_compiled([list = args[0], position = args[1], fn, one_based](Env& env) -> EvalResult {
        EvalResult l = call(list, env);
        if (!l) return l;
        EvalResult k = call(position, env);
        if (!k) return k;
        if (!l->is_inline() && (k->word() & 7) == 1) {
            const runtime::Kind kind = l->kind();
            if (kind == runtime::Kind::List || kind == runtime::Kind::Tuple) {
                const std::int64_t i = one_based ? k->int_value() - 1 : k->int_value();
                const runtime::ValueVector& items = l->items();
                if (i >= 0 && static_cast<std::uint64_t>(i) < items.size()) return items[static_cast<std::size_t>(i)];
            }
        }
        return detail::apply_two(env, fn, std::move(*l), std::move(*k));
    });
}

} // namespace

std::optional<CompiledExpr> detail::compile_element_read(Interpreter& in, const TavixApp& app,
                                                         const std::vector<CompiledExpr>& args, EagerOpFn fn) {
    const std::string_view op = app.opcode.view();
    if (op == "item") return compile_position_read(args, fn, true);
    if (VariableRegisterRef reg = in.flat_var_register(app.args[0]))
        // An element of a flat register is read in its slot; an absent key, an index out
        // of range and every other case go to the operator with the general value.
        return make_compiled([reg = std::move(reg), whole = args[0], key = args[1], fn, is_map = op == "get",
                              word_runs = runtime::fast_paths().word_run_keys](Env& env) -> EvalResult {
            if (reg->flat_live) {
                EvalResult k = call(key, env);
                if (!k) return k;
                const FlatShape& shape = *reg->flat->shape;
                if (shape.is_map == is_map)
                    if (const int slot = shape.slot(*k); slot >= 0) return reg->words[static_cast<std::size_t>(slot)];
                return detail::apply_two(env, fn, materialize(shape, reg->words), std::move(*k));
            }
            EvalResult m = call(whole, env);
            if (!m) return m;
            EvalResult k = call(key, env);
            if (!k) return k;
            if (is_map)
                if (const Value* found = inline_key_entry(*m, *k, word_runs)) return *found;
            return detail::apply_two(env, fn, std::move(*m), std::move(*k));
        });
    if (op != "get") return compile_position_read(args, fn, false);
    // A map looked up by an integer, Boolean or string key (normalizing leaves them as they are),
    // or with `word_run_keys` a tuple of such words; a missing key and every other case go to
    // the operator, which reports them.
    return make_compiled(
        [map = args[0], key = args[1], fn, word_runs = runtime::fast_paths().word_run_keys](Env& env) -> EvalResult {
            EvalResult m = call(map, env);
            if (!m) return m;
            EvalResult k = call(key, env);
            if (!k) return k;
            if (const Value* found = inline_key_entry(*m, *k, word_runs)) return *found;
            return detail::apply_two(env, fn, std::move(*m), std::move(*k));
        });
}

std::optional<CompiledExpr> Interpreter::flat_assign(const TavixApp& app, const std::vector<CompiledExpr>& args,
                                                     const VariableRegisterRef& current,
                                                     const VariableRegisterRef& next) {
    const TavixEx& assigned = app.args[1];
    const auto done = [](Env& env, IrId site) -> EvalResult {
        Storage& s = *env.storage;
        if (s.collects_metadata()) s.assigned_sites.push_back(site);
        return Value::boolean(true);
    };
    if (flat_var_register(assigned) == current) {
        // The variable keeps its value: a flat row is copied as it stands.
        return make_compiled([whole = args[1], current, next, site = app.id, done](Env& env) -> EvalResult {
            if (current->flat_live) {
                const std::size_t n = current->flat->shape->size;
                copy_row(next->words, current->words, n);
                next->value.reset();
                next->flat_live = true;
                return done(env, site);
            }
            if (current->value) {
                // What the variable's reader would give.
                next->assign(*current->value);
                return done(env, site);
            }
            EvalResult v = call(whole, env);
            if (!v) return v;
            next->assign(std::move(*v));
            return done(env, site);
        });
    }
    if (std::optional<CompiledExpr> chain = detail::compile_flat_chain(*this, app, current, next)) return chain;
    const auto* update = assigned.as<TavixApp>();
    if (update == nullptr || update->args.size() != 3 || table.find(update->id) != nullptr) return std::nullopt;
    const std::string_view op = update->opcode.view();
    if (op != "set" && op != "put" && op != "replaceAt") return std::nullopt;
    if (var_storage->is_site(update->id)) return std::nullopt;
    if (flat_var_register(update->args[0]) != current) return std::nullopt;
    // The update itself, under its own id as the origin of its errors; on a flat row with a
    // slot for the key and an element a row can hold it writes the next register's row and
    // says so in `flat_written`; otherwise it gives the operator's value on the general one.
    CompiledExpr whole = compile(update->args[0]);
    CompiledExpr key = compile(update->args[1]);
    CompiledExpr element = compile(update->args[2]);
    EagerOpFn fn = compile_eager_op(op);
    std::vector<CompiledExpr> parts{whole, key, element};
    CompiledExpr fused = make_compiled([parts = std::move(parts), key, element, fn, current, next,
                                        is_map = op != "replaceAt"](Env& env) -> EvalResult {
        if (current->flat_live) {
            EvalResult k = call(key, env);
            if (!k) return k;
            EvalResult v = call(element, env);
            if (!v) return v;
            const FlatShape& shape = *current->flat->shape;
            if (shape.is_map == is_map && flat_element(*v))
                if (const int slot = shape.slot(*k); slot >= 0) {
                    copy_row(next->words, current->words, shape.size);
                    next->words[static_cast<std::size_t>(slot)] = std::move(*v);
                    next->value.reset();
                    next->flat_live = true;
                    env.storage->flat_written = true;
                    return Value::boolean(true);
                }
            detail::ArgumentVector buffer(3);
            std::vector<Value>& values = buffer.values();
            values.push_back(materialize(shape, current->words));
            values.push_back(std::move(*k));
            values.push_back(std::move(*v));
            return fn(env, std::move(values));
        }
        return detail::with_argument_values(env, parts,
                                            [&](std::vector<Value>& values) { return fn(env, std::move(values)); });
    });
    const_cast<CompiledExprFn&>(*fused).set_origin(update->id);
    if (runtime::fast_paths().fused)
        return detail::compile_flat_update(*this, *update, std::move(fused), current, next, op != "replaceAt", app.id);
    return make_compiled([fused = std::move(fused), next, site = app.id, done](Env& env) -> EvalResult {
        EvalResult v = call(fused, env);
        if (!v) return v;
        Storage& s = *env.storage;
        if (s.flat_written)
            s.flat_written = false;
        else
            next->assign(std::move(*v));
        return done(env, site);
    });
}

} // namespace tavix::engine::evaluator
