// Eager operators on maps, records and variants. Lookups and updates normalize their key so
// that a key given as a lazy set is found in its explicit form; `mapBy` stores its keys
// normalized, `Map` and `setToMap` store them as given.
#include "engine/evaluator/builtins/eager_internal.hpp"

#include "common/expected.hpp"
#include "engine/ir/operator_errors.hpp"

#include <fmt/format.h>

namespace tavix::engine::evaluator::eager {
namespace {

// Takes the map argument over and drops the argument's handle, so that a map nobody else holds
// is updated in place; otherwise only the changed path is copied.
ValueMap take_map(Args& args, std::size_t i) {
    const Value m = take(args, i);
    return m.as_map();
}

// Does for records what take_map does for maps; op_with relies on it.
RecordMap take_record(Args& args, std::size_t i) {
    const Value r = take(args, i);
    return r.as_record();
}

// Normalization can fail, so callers unwrap the result with TAVIX_TRY before they search or change
// a map. The argument is taken, so an operator asks for each index once.
[[nodiscard]] Outcome<Value> normalized_key(Args& args, std::size_t i) {
    return Value::normalize(take(args, i));
}

} // namespace

// Inserting a key that is already there replaces its value, so of two pairs with an equal key the
// later argument wins: (1, "a"), (1, "b") gives 1 -> "b". No arguments give the empty map.
EvalResult op_map_of(Env&, Args&& args) {
    ValueMap out;
    for (const Value& pair : args) {
        auto [key, value] = pair.as_tuple2();
        out.insert(std::move(key), std::move(value));
    }
    return Value::map(std::move(out));
}

// Fails when the set cannot be enumerated. If several pairs share a key, the one visited last in
// the set's order stays.
EvalResult op_set_to_map(Env&, Args&& args) {
    const Value s = take(args, 0);
    const ValueSet pairs = TAVIX_TRY(s.as_set());
    ValueMap out;
    for (const Value& pair : pairs) {
        auto [key, value] = pair.as_tuple2();
        out.insert(std::move(key), std::move(value));
    }
    return Value::map(std::move(out));
}

EvalResult op_map_by(Env& env, Args&& args) {
    const Closure f = arg(args, 1).as_closure();
    const Value s = take(args, 0);
    const ValueSet elements = TAVIX_TRY(s.as_set());
    ValueMap out;
    for (const Value& e : elements) {
        // The function gets the element as the set holds it; only the key is normalized. The first
        // failure of either step ends the operator and drops the partial map.
        Value value = TAVIX_TRY(apply(env, f, e));
        Value key = TAVIX_TRY(Value::normalize(e));
        out.insert(std::move(key), std::move(value));
    }
    return Value::map(std::move(out));
}

EvalResult op_get(Env&, Args&& args) {
    const Value m = take(args, 0);
    const ValueMap& entries = m.as_map();
    const Value key = TAVIX_TRY(normalized_key(args, 1));
    // The pointer leads into the map held by `m`, so the value is copied out before `m` goes away.
    if (const Value* found = entries.find(key)) return *found;
    // The key list is built only after a miss, so a successful lookup doesn't pay for it. Keys 1
    // and 2 are listed as "1, 2".
    std::string listed;
    for (const auto& e : entries) {
        if (!listed.empty()) listed += ", ";
        runtime::display_to(listed, e.key);
    }
    return error(ir::errors::get_missing_key(runtime::display_text(key), listed));
}

EvalResult op_map_set(Env&, Args&& args) {
    ValueMap entries = take_map(args, 0);
    Value key = TAVIX_TRY(normalized_key(args, 1));
    // Has to come before the insert, which would add an absent key; this check is the whole
    // difference from op_put.
    if (!entries.contains(key)) return error(ir::errors::set_missing_key());
    entries.insert(std::move(key), take(args, 2));
    return Value::map(std::move(entries));
}

// Accepts present and absent keys alike: the value is replaced or the entry added.
EvalResult op_put(Env&, Args&& args) {
    ValueMap entries = take_map(args, 0);
    Value key = TAVIX_TRY(normalized_key(args, 1));
    entries.insert(std::move(key), take(args, 2));
    return Value::map(std::move(entries));
}

EvalResult op_set_by(Env& env, Args&& args) {
    ValueMap entries = take_map(args, 0);
    Value key = TAVIX_TRY(normalized_key(args, 1));
    // Points into `entries`, so it may be read only until the insert below changes the map.
    const Value* old = entries.find(key);
    if (old == nullptr) return error(ir::errors::set_by_missing_key(runtime::display_text(key)));
    const Closure f = arg(args, 2).as_closure();
    // The new value is complete before the map is touched. With "a" -> 1 and a function adding
    // one, `old` reads 1 and the insert stores 2.
    Value updated = TAVIX_TRY(apply(env, f, *old));
    entries.insert(std::move(key), std::move(updated));
    return Value::map(std::move(entries));
}

EvalResult op_keys(Env&, Args&& args) {
    const ValueMap& entries = arg(args, 0).as_map();
    ValueSet out;
    for (const auto& e : entries) out.insert(e.key);
    return Value::set(std::move(out));
}

// Arguments alternate between field name and value: four arguments are read at i = 0 and i = 2.
// Comparing `i + 1` with the size also keeps an empty argument list from underflowing.
EvalResult op_rec(Env&, Args&& args) {
    RecordMap out;
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        const Name& name = args[i].as_str();
        out.insert(name, args[i].text_payload().name_hash, std::move(args[i + 1]));
    }
    return Value::record(std::move(out));
}

// A missing field panics instead of returning an error as op_get does for a missing key.
EvalResult op_field(Env&, Args&& args) {
    const Value& record = arg(args, 0);
    const RecordMap& fields = record.as_record();
    const Name& name = arg(args, 1).as_str();
    const Value* found = fields.find(name, arg(args, 1).text_payload().name_hash);
    if (found == nullptr)
        runtime::panic(fmt::format("Record has no field {}: {}", name.view(), runtime::debug_text(record)));
    return *found;
}

EvalResult op_field_names(Env&, Args&& args) {
    ValueSet out;
    for (const auto& f : arg(args, 0).as_record()) out.insert(Value::str(f.name));
    return Value::set(std::move(out));
}

// The field isn't required to exist: a name the record lacks is added by the insert.
EvalResult op_with(Env&, Args&& args) {
    RecordMap fields = take_record(args, 0);
    const Name name = arg(args, 1).as_str();
    fields.insert(name, arg(args, 1).text_payload().name_hash, take(args, 2));
    return Value::record(std::move(fields));
}

EvalResult op_variant(Env&, Args&& args) {
    const Name label = arg(args, 0).as_str();
    return Value::variant(label, take(args, 1));
}

} // namespace tavix::engine::evaluator::eager
