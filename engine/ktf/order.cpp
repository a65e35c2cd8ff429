// Equality and the total order of trace values. Both walk the two values in step with an
// explicit stack and stop at the first difference; shallow values allocate nothing.
#include "engine/ktf/inline_stack.hpp"
#include "engine/ktf/value.hpp"

#include <algorithm>

namespace tavix::engine::ktf::value {

namespace {

using Storage = Value::Storage;

// Slots of a container, walked in order: elements; map entries as key, value; record
// fields as name, value.
std::size_t slot_count(const Value& v) noexcept {
    const std::size_t n = v.container_size();
    return v.is(Kind::Map) || v.is(Kind::Record) ? 2 * n : n;
}

// For slot i of two containers of one kind: either two values to compare (returned), or, for a
// record's name slot, the comparison of the names (in `names`).
struct Slot {
    const Value* a = nullptr;
    const Value* b = nullptr;
    std::strong_ordering names = std::strong_ordering::equal;
};

Slot slot(const Value& a, const Value& b, std::size_t i) noexcept {
    const Storage& sa = a.storage();
    const Storage& sb = b.storage();
    switch (a.kind()) {
    case Kind::List:
        return {&(*std::get_if<4>(&sa))[i], &(*std::get_if<4>(&sb))[i]};
    case Kind::Tuple:
        return {&std::get_if<5>(&sa)->elements[i], &std::get_if<5>(&sb)->elements[i]};
    case Kind::Set:
        return {&std::get_if<6>(&sa)->elements()[i], &std::get_if<6>(&sb)->elements()[i]};
    case Kind::Map: {
        const auto& ea = std::get_if<7>(&sa)->entries()[i / 2];
        const auto& eb = std::get_if<7>(&sb)->entries()[i / 2];
        if (i % 2 == 0) return {&ea.first, &eb.first};
        return {&ea.second, &eb.second};
    }
    case Kind::Record: {
        const auto& fa = std::get_if<8>(&sa)->fields()[i / 2];
        const auto& fb = std::get_if<8>(&sb)->fields()[i / 2];
        if (i % 2 == 0) return {nullptr, nullptr, fa.first.compare(fb.first) <=> 0};
        return {&fa.second, &fb.second};
    }
    default:
        return {};
    }
}

bool is_container(Kind k) noexcept {
    return k >= Kind::List && k <= Kind::Record;
}

// Same-kind leaves: everything but the containers.
std::strong_ordering compare_leaf(const Value& a, const Value& b) noexcept {
    const Storage& sa = a.storage();
    const Storage& sb = b.storage();
    switch (a.kind()) {
    case Kind::Bool:
        return *std::get_if<0>(&sa) <=> *std::get_if<0>(&sb);
    case Kind::Number:
        return *std::get_if<1>(&sa) <=> *std::get_if<1>(&sb);
    case Kind::String:
        return std::get_if<2>(&sa)->compare(*std::get_if<2>(&sb)) <=> 0;
    case Kind::BigInt:
        return *std::get_if<3>(&sa) <=> *std::get_if<3>(&sb);
    case Kind::Unserializable:
        return std::get_if<9>(&sa)->text.compare(std::get_if<9>(&sb)->text) <=> 0;
    default:
        return std::strong_ordering::equal;
    }
}

struct Frame {
    const Value* a;
    const Value* b;
    std::size_t next;
    std::size_t common; // slots both have
};

} // namespace

std::strong_ordering operator<=>(const Value& a, const Value& b) noexcept {
    detail::InlineStack<Frame, 16> stack;
    const Value* x = &a;
    const Value* y = &b;
    for (;;) {
        if (x != nullptr) {
            if (x->kind() != y->kind()) return rank(x->kind()) <=> rank(y->kind());
            if (!is_container(x->kind())) {
                auto c = compare_leaf(*x, *y);
                if (c != 0) return c;
            } else {
                stack.push({x, y, 0, std::min(slot_count(*x), slot_count(*y))});
            }
            x = y = nullptr;
        }
        if (stack.empty()) return std::strong_ordering::equal;
        Frame& f = stack.back();
        if (f.next == f.common) {
            // Equal up to the end of the shorter: the shorter is less.
            auto c = slot_count(*f.a) <=> slot_count(*f.b);
            if (c != 0) return c;
            stack.pop();
            continue;
        }
        Slot s = slot(*f.a, *f.b, f.next++);
        if (s.a == nullptr) {
            if (s.names != 0) return s.names;
            continue;
        }
        x = s.a;
        y = s.b;
    }
}

bool operator==(const Value& a, const Value& b) noexcept {
    detail::InlineStack<Frame, 16> stack;
    const Value* x = &a;
    const Value* y = &b;
    for (;;) {
        if (x != nullptr) {
            if (x->kind() != y->kind()) return false;
            if (!is_container(x->kind())) {
                if (compare_leaf(*x, *y) != 0) return false;
            } else {
                // Sizes decide before any element is looked at.
                const std::size_t n = slot_count(*x);
                if (n != slot_count(*y)) return false;
                stack.push({x, y, 0, n});
            }
            x = y = nullptr;
        }
        if (stack.empty()) return true;
        Frame& f = stack.back();
        if (f.next == f.common) {
            stack.pop();
            continue;
        }
        Slot s = slot(*f.a, *f.b, f.next++);
        if (s.a == nullptr) {
            if (s.names != 0) return false;
            continue;
        }
        x = s.a;
        y = s.b;
    }
}

} // namespace tavix::engine::ktf::value
