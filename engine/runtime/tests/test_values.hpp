#pragma once
// Short builders for values in tests.
#include "engine/runtime/values.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavix::engine::runtime::test {

inline Value I(std::int64_t v) {
    return Value::integer(v);
}
inline Value B(bool b) {
    return Value::boolean(b);
}
inline Value S(std::string_view s) {
    return Value::str(Name(s));
}
inline Value set(std::vector<Value> e) {
    return Value::set_of(std::move(e));
}
inline Value tup(std::vector<Value> e) {
    return Value::tuple_of(std::move(e));
}
inline Value lst(std::vector<Value> e) {
    return Value::list_of(std::move(e));
}
inline Value rec(std::vector<std::pair<Name, Value>> f) {
    return Value::record_of(std::move(f));
}
inline Value map(std::vector<std::pair<Value, Value>> e) {
    return Value::map_of(std::move(e));
}
inline Value var(std::string_view tag, Value payload) {
    return Value::variant(Name(tag), std::move(payload));
}
inline Value iv(std::int64_t lo, std::int64_t hi) {
    return Value::interval(lo, hi);
}
inline Value ints(std::int64_t lo, std::int64_t hi) {
    std::vector<Value> e;
    for (std::int64_t i = lo; i <= hi; ++i) e.push_back(I(i));
    return set(std::move(e));
}

// A lambda whose body yields the register of its first parameter (or 0 without parameters).
inline Value identity_lambda(ParamRegisterRef reg = make_param_register()) {
    auto body = compiled_closure([reg](Env&) -> EvalResult { return reg->slot; });
    return Value::lambda(std::move(body), {reg});
}

// The text of the panic that `f` raises, or "no panic".
template <typename F> std::string panic_text(F&& f) {
    try {
        f();
    } catch (const Panic& p) {
        return p.text();
    }
    return "no panic";
}

// "TVX601: message" of an error result, "ok" otherwise.
template <typename T> std::string error_of(const Outcome<T>& r) {
    if (r) return "ok";
    return r.error().code() + ": " + r.error().message();
}

// Sets the collection hash hook for one scope.
class ScopedHashHook {
public:
    explicit ScopedHashHook(CollectionHashHook hook) { set_collection_hash_hook(hook); }
    ~ScopedHashHook() { set_collection_hash_hook(nullptr); }
    ScopedHashHook(const ScopedHashHook&) = delete;
    ScopedHashHook& operator=(const ScopedHashHook&) = delete;
};

} // namespace tavix::engine::runtime::test
