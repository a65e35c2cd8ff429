// Eager operators on maps, records and variants. Lookups and updates normalize their key so
// that a key given as a lazy set is found in its explicit form; `mapBy` stores its keys
// normalized, `Map` and `setToMap` store them as given.
#include "engine/evaluator/builtins/eager_internal.hpp"

#include "common/expected.hpp"
#include "engine/ir/operator_errors.hpp"
#include "engine/runtime/fast_paths.hpp"

#include <fmt/format.h>

namespace tavix::engine::evaluator::eager {
namespace {

// Takes the map argument over and drops the argument's handle, so that a map nobody else holds
// is updated in place; otherwise only the changed path is copied.
ValueMap take_map(Args& args, std::size_t i) {
    const Value m = take(args, i);
    return m.as_map();
}

RecordMap take_record(Args& args, std::size_t i) {
    const Value r = take(args, i);
    return r.as_record();
}

// Whether normalizing v gives back an equal value of the same form: integers, Booleans, texts
// and tuples, lists, records, variants, sets and maps of them, no lazy set form and no lambda
// anywhere (at most `budget` values looked at; false past it).
bool already_normal(const Value& v, int& budget) {
    if (--budget < 0) return false;
    if (v.is_inline()) return v.is(runtime::Kind::Int) || v.is(runtime::Kind::Bool);
    switch (v.kind()) {
    case runtime::Kind::Int:
    case runtime::Kind::Bool:
    case runtime::Kind::Str:
        return true;
    case runtime::Kind::Tuple:
    case runtime::Kind::List:
        for (const Value& e : v.items())
            if (!already_normal(e, budget)) return false;
        return true;
    case runtime::Kind::Set:
        for (const Value& e : v.elements())
            if (!already_normal(e, budget)) return false;
        return true;
    case runtime::Kind::Record: {
        bool all = true;
        v.fields().for_each([&](const runtime::RecordMap::Entry& f) { all = all && already_normal(f.value, budget); });
        return all;
    }
    case runtime::Kind::Map: {
        bool all = true;
        v.entries().for_each([&](const ValueMap::Entry& e) {
            all = all && already_normal(e.key, budget) && already_normal(e.value, budget);
        });
        return all;
    }
    case runtime::Kind::Variant:
        return already_normal(v.variant_payload().payload, budget);
    default:
        return false;
    }
}

// A key already in its normal form (a tuple or record of integers and texts, say) is used as it
// is (switch `normal_keys`): normalizing would build an equal copy.
[[nodiscard]] Outcome<Value> normalized_key(Args& args, std::size_t i) {
    Value key = take(args, i);
    if (int budget = 64; runtime::fast_paths().normal_keys && already_normal(key, budget)) return key;
    return Value::normalize(std::move(key));
}

} // namespace

EvalResult op_map_of(Env&, Args&& args) {
    ValueMap out;
    for (const Value& pair : args) {
        auto [key, value] = pair.as_tuple2();
        out.insert(std::move(key), std::move(value));
    }
    return Value::map(std::move(out));
}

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
        Value value = TAVIX_TRY(apply(env, f, e));
        int budget = 64;
        Value key = runtime::fast_paths().normal_keys && already_normal(e, budget) ? e : TAVIX_TRY(Value::normalize(e));
        out.insert(std::move(key), std::move(value));
    }
    return Value::map(std::move(out));
}

EvalResult op_get(Env&, Args&& args) {
    const Value m = take(args, 0);
    const ValueMap& entries = m.as_map();
    const Value key = TAVIX_TRY(normalized_key(args, 1));
    if (const Value* found = entries.find(key)) return *found;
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
    if (!entries.contains(key)) return error(ir::errors::set_missing_key());
    entries.insert(std::move(key), take(args, 2));
    return Value::map(std::move(entries));
}

EvalResult op_put(Env&, Args&& args) {
    ValueMap entries = take_map(args, 0);
    Value key = TAVIX_TRY(normalized_key(args, 1));
    entries.insert(std::move(key), take(args, 2));
    return Value::map(std::move(entries));
}

EvalResult op_set_by(Env& env, Args&& args) {
    ValueMap entries = take_map(args, 0);
    Value key = TAVIX_TRY(normalized_key(args, 1));
    const Value* old = entries.find(key);
    if (old == nullptr) return error(ir::errors::set_by_missing_key(runtime::display_text(key)));
    const Closure f = arg(args, 2).as_closure();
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

EvalResult op_rec(Env&, Args&& args) {
    RecordMap out;
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        const Name& name = args[i].as_str();
        out.insert(name, args[i].text_payload().name_hash, std::move(args[i + 1]));
    }
    return Value::record(std::move(out));
}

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
