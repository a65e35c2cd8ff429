// Records and tuples built by fused closures: `Rec` of literal names (the record memo), `Tup`
// given again from the tuples a place built, `with` and chains of `with`s of literal names.
#include "engine/evaluator/fused_records.hpp"
#include "engine/evaluator/fused.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavix::engine::evaluator::fused {

namespace {

// `Rec(n1, v1, n2, v2, ...)` with literal, distinct names: the values evaluated in order, then
// put into a copy of a record of those names built when compiled (one node copied, no name
// hashed); the record's shape depends on its names only, so it is the record the operator builds.
struct RecordBuild {
    runtime::RecordMap shape;         // the names, each with the value 0
    std::vector<CompiledExpr> values; // in the written order
    std::vector<Name> names;
    std::vector<std::uint64_t> hashes; // of the names
    std::shared_ptr<RecordMemo> memo;  // with the switch `record_memo`, for up to 8 values
    std::vector<Operand> operands;     // the values, read where held (with the memo)

    EvalResult operator()(Env& env) const {
        if (memo && memo->on()) return remembered(env);
        runtime::RecordMap fields = shape;
        for (std::size_t i = 0; i < values.size(); ++i) {
            EvalResult v = call(values[i], env);
            if (!v) return v;
            fields.insert(names[i], hashes[i], std::move(*v));
        }
        return Value::record(std::move(fields));
    }

private:
    Value build(const Value* const* got) const {
        runtime::RecordMap fields = shape;
        for (std::size_t i = 0; i < operands.size(); ++i) fields.insert(names[i], hashes[i], *got[i]);
        return Value::record(std::move(fields));
    }

    EvalResult remembered(Env& env) const {
        HeldValues got;
        std::array<const Value*, RecordMemo::kMostWords> key;
        for (std::size_t i = 0; i < operands.size(); ++i) {
            key[i] = operands[i].peek();
            if (key[i] != nullptr) continue;
            EvalResult v = operands[i].eval(env);
            if (!v) return v;
            key[i] = got.add(std::move(*v));
        }
        const std::size_t at = memo->slot(key.data());
        if (const Value* kept = memo->find(at, key.data())) {
            TAVIX_PATH_SERVED(record_memo);
            return *kept;
        }
        TAVIX_PATH_FELL_BACK(record_memo);
        if (!memo->keeps()) return build(key.data());
        Value record = build(key.data());
        memo->keep(at, key.data(), record);
        return record;
    }
};

// `Tup(a, b, ...)` of at most `kMostItems` items: the last tuples the place built (64, by
// their items' words), so that a tuple of the same items built again (a message sent again, the
// reply to the same request) is the value built before, the one a state may hold, and not a
// new cell to build, hash, feed and free. The same words are the same items (the kept tuple
// holds them alive), so the tuple is the one the operator would build.
struct KeptTuples {
    static constexpr std::size_t kMostItems = 4;
    static constexpr int kSlotBits = 6;
    struct Slot {
        std::array<std::uint64_t, kMostItems> words{};
        Value tuple;
        bool filled = false;
    };
    std::array<Slot, std::size_t{1} << kSlotBits> slots;
};

struct TupleBuild {
    std::vector<CompiledExpr> items; // in the written order
    EagerOpFn fn;
    std::shared_ptr<KeptTuples> kept;

    EvalResult operator()(Env& env) const {
        std::array<std::uint64_t, KeptTuples::kMostItems> words{};
        std::uint64_t key = 0;
        std::array<Value, KeptTuples::kMostItems> held;
        for (std::size_t i = 0; i < items.size(); ++i) {
            EvalResult v = call(items[i], env);
            if (!v) return v;
            words[i] = v->word();
            key = (key ^ words[i]) * 0x9e3779b97f4a7c15u;
            held[i] = std::move(*v);
        }
        KeptTuples::Slot& slot = kept->slots[key >> (64 - KeptTuples::kSlotBits)];
        if (slot.filled && slot.words == words) {
            TAVIX_PATH_SERVED(kept_tuples);
            return slot.tuple;
        }
        TAVIX_PATH_FELL_BACK(kept_tuples);
        detail::ArgumentVector buffer(items.size());
        std::vector<Value>& values = buffer.values();
        for (std::size_t i = 0; i < items.size(); ++i) values.push_back(std::move(held[i]));
        EvalResult t = fn(env, std::move(values));
        if (t) {
            slot.words = words;
            slot.tuple = *t;
            slot.filled = true;
        }
        return t;
    }
};

// `with(r, "name", v)` with a literal name: the name's hash computed when compiled, the record
// taken over when nobody else holds it (so it changes in place); anything else through the
// operator.
struct RecordWith {
    CompiledExpr record;
    CompiledExpr value;
    Name name;
    std::uint64_t name_hash;
    EagerOpFn fn;

    EvalResult operator()(Env& env) const {
        EvalResult r = call(record, env);
        if (!r) return r;
        EvalResult v = call(value, env);
        if (!v) return v;
        if (r->is_inline() || r->kind() != runtime::Kind::Record) {
            detail::ArgumentVector buffer(3);
            std::vector<Value>& values = buffer.values();
            values.push_back(std::move(*r));
            values.push_back(Value::str(name));
            values.push_back(std::move(*v));
            return fn(env, std::move(values));
        }
        runtime::RecordMap fields = r->fields();
        *r = Value(); // the record's only other holder, if any, is the result
        fields.insert(name, name_hash, std::move(*v));
        return Value::record(std::move(fields));
    }
};

} // namespace

std::optional<CompiledExpr> FusedCompiler::record_build() {
    // (A record of constants is built once and shared, as any collection of constants.)
    if (args_.size() % 2 != 0 ||
        std::all_of(app_.args.begin(), app_.args.end(), [this](const TavixEx& a) { return in_.is_constant(a.id()); }))
        return std::nullopt;
    RecordBuild build;
    for (std::size_t i = 0; i < args_.size(); i += 2) {
        const ir::TavixStr* name = literal_text(app_.args[i]);
        if (name == nullptr) return std::nullopt;
        for (const Name& n : build.names)
            if (n == name->value) return std::nullopt;
        build.names.push_back(name->value);
        build.hashes.push_back(runtime::name_hash(name->value.view()));
        build.values.push_back(args_[i + 1]);
        build.shape.insert(name->value, build.hashes.back(), Value());
    }
    if (runtime::fast_paths().record_memo && build.values.size() <= RecordMemo::kMostWords) {
        build.memo = record_memo_of(build.names);
        for (std::size_t i = 1; i < args_.size(); i += 2) build.operands.push_back(operand(app_.args[i]));
    }
    return make_compiled(std::move(build));
}

// The memo of a `Rec` site: with `shared_records`, one per interpreter for the sites of the
// same names in the same order, which build the same record from the same words (the
// message sent and the one a guard looks for are then one cell).
std::shared_ptr<RecordMemo> FusedCompiler::record_memo_of(const std::vector<Name>& names) {
    if (!runtime::fast_paths().shared_records) return std::make_shared<RecordMemo>(names.size());
    std::string key = "Rec";
    for (const Name& n : names) {
        key += '\0';
        key += n.view();
    }
    std::shared_ptr<void>& shared = in_.fused_shared[key];
    // (Counted where compiled: a site that finds the memo another site made.)
    TAVIX_PATH_TOOK(shared_records, shared != nullptr);
    if (!shared) shared = std::make_shared<RecordMemo>(names.size());
    return std::static_pointer_cast<RecordMemo>(shared);
}

std::optional<CompiledExpr> FusedCompiler::tuple_build() {
    // (A tuple of constants is built once and shared, as any collection of constants.)
    if (args_.empty() || args_.size() > KeptTuples::kMostItems ||
        std::all_of(app_.args.begin(), app_.args.end(), [this](const TavixEx& a) { return in_.is_constant(a.id()); }))
        return std::nullopt;
    return make_compiled(TupleBuild{args_, fn_, std::make_shared<KeptTuples>()});
}

std::optional<CompiledExpr> FusedCompiler::record_with() {
    const ir::TavixStr* name = literal_text(app_.args[1]);
    if (name == nullptr) return std::nullopt;
    if (runtime::fast_paths().record_updates) return record_withs();
    return make_compiled(
        RecordWith{args_[0], args_[2], name->value, runtime::name_hash(name->value.view()), compile_eager_op("with")});
}

// The chain of `with`s of literal names that ends in this one, innermost first.
CompiledExpr FusedCompiler::record_withs() {
    return make_compiled(record_withs_of());
}

RecordWiths FusedCompiler::record_withs_of() {
    std::vector<const TavixApp*> chain{&app_};
    for (;;) {
        const TavixApp* inner = chain.back()->args[0].as<TavixApp>();
        if (inner == nullptr || inner->opcode.view() != "with" || inner->args.size() != 3 ||
            in_.table.find(inner->id) != nullptr || !unswitched(chain.back()->args[0]) ||
            literal_text(inner->args[1]) == nullptr)
            break;
        chain.push_back(inner);
    }
    RecordWiths w;
    const TavixEx& base = chain.back()->args[0];
    w.element = element_read(base);
    // The closures this application was compiled with, where they are its own arguments.
    w.record = chain.size() == 1 ? args_[0] : in_.compile(base);
    for (auto at = chain.rbegin(); at != chain.rend(); ++at) {
        const Name& name = (*at)->args[1].as<ir::TavixStr>()->value;
        CompiledExpr value = *at == &app_ ? args_[2] : in_.compile((*at)->args[2]);
        w.levels.push_back(
            {std::move(value), name, runtime::name_hash(name.view()), (*at)->id, operand((*at)->args[2])});
    }
    w.fn = compile_eager_op("with");
    if (runtime::fast_paths().record_memo && w.levels.size() < RecordMemo::kMostWords)
        w.memo = std::make_shared<RecordMemo>(w.levels.size() + 1);
    w.answers = w.memo && runtime::fast_paths().with_answers &&
                std::ranges::all_of(w.levels,
                                    [](const RecordWiths::Level& l) { return l.held.from == Operand::From::Literal; });
    w.unchanged = w.answers && runtime::fast_paths().unchanged_withs;
    return w;
}

} // namespace tavix::engine::evaluator::fused
