#pragma once
// Values, layouts learnt from them, and the general feed's bytes, for the slot tier's tests.
#include "engine/runtime/collections.hpp"
#include "engine/runtime/hash_feed.hpp"
#include "engine/runtime/hashing.hpp"
#include "engine/runtime/vector.hpp"
#include "engine/slots/codec.hpp"
#include "engine/slots/feed.hpp"
#include "engine/slots/inference.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tavix::engine::slots::test {

inline Value I(std::int64_t v) {
    return Value::integer(v);
}
inline Value B(bool v) {
    return Value::boolean(v);
}
inline Value S(const char* text) {
    return Value::str(Name(text));
}
inline Value Set(std::vector<Value> elements) {
    return Value::set_of(std::move(elements));
}
inline Value List(std::vector<Value> items) {
    return Value::list_of(std::move(items));
}
inline Value Tup(std::vector<Value> items) {
    return Value::tuple_of(std::move(items));
}
inline Value Rec(std::vector<std::pair<Name, Value>> fields) {
    return Value::record_of(std::move(fields));
}
inline Value Map(std::vector<std::pair<Value, Value>> entries) {
    return Value::map_of(std::move(entries));
}
inline Value Var(const char* tag, Value payload) {
    return Value::variant(Name(tag), std::move(payload));
}

// The bytes `hash_feed` writes for a value, as the fingerprint hasher collects them.
struct Collect {
    std::string out;
    void write_usize(std::uint64_t v) { out.append(reinterpret_cast<const char*>(&v), 8); }
    void write_i64(std::int64_t v) { out.append(reinterpret_cast<const char*>(&v), 8); }
    void write_u8(std::uint8_t v) { out.push_back(static_cast<char>(v)); }
    void write_bytes(const char* p, std::size_t n) { out.append(p, n); }
};
inline std::string general_bytes(const Value& v) {
    Collect c;
    runtime::hash_feed(v, c);
    return c.out;
}

// The general feed of a state: each present variable's name, 0xff, its value's bytes.
inline std::string general_state_bytes(const std::vector<Name>& names, std::span<const std::optional<Value>> state) {
    Collect c;
    for (std::size_t i = 0; i < state.size(); ++i) {
        if (!state[i]) continue;
        c.write_bytes(names[i].view().data(), names[i].view().size());
        c.write_u8(0xff);
        runtime::hash_feed(*state[i], c);
    }
    return c.out;
}

// One variable per column: "v0", "v1", ...
inline std::vector<VariableName> columns(std::size_t n) {
    std::vector<VariableName> out;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string name = "v" + std::to_string(i);
        out.push_back(VariableName{Name(name), name});
    }
    return out;
}

// A layout learnt from these states (rows of one value per variable).
inline LayoutRef learnt(const std::vector<std::vector<std::optional<Value>>>& states) {
    Learner learner(columns(states.empty() ? 0 : states.front().size()), std::make_shared<LayoutFamily>());
    for (const auto& s : states) learner.observe(s);
    return learner.layout();
}

// The state in `layout`, widened until it fits; the widenings it took.
inline SlotState held(LayoutRef& layout, std::span<const std::optional<Value>> values, int* widenings = nullptr) {
    for (int round = 0; round < 64; ++round) {
        SlotState state(layout);
        const std::optional<Misfit> m = encode_all(state, values);
        if (!m) return state;
        layout = widen(layout, *m, values[m->variable]).layout;
        if (widenings != nullptr) ++*widenings;
    }
    ADD_FAILURE() << "a state that never fits";
    return SlotState(layout);
}

} // namespace tavix::engine::slots::test
