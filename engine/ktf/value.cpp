/*
 * Copies and releases nested values without recursion and keeps the sorted containers in order. A
 * copy works through a job list in copy_into, while a release gathers nested children in a list
 * that destructors on the same thread find through t_pending. The of() functions sort and remove
 * duplicates once; insert, contains, find and insert_or_assign then rely on that order for their
 * binary searches. Code that fills elements_, entries_ or fields_ directly therefore has to keep
 * the order itself.
 */
#include "engine/ktf/value.hpp"

#include "common/check.hpp"

#include <algorithm>
#include <string>

namespace tavix::engine::ktf::value {

namespace {

// Indexed by the enumerator of Kind, so the names must stay in the order of the enumerators.
constexpr std::string_view kKindNames[kKindCount] = {
    "Bool", "Number", "String", "BigInt", "List", "Tuple", "Set", "Map", "Record", "Unserializable",
};

// Containers whose release is under way on this thread: nested cells released meanwhile go
// here instead of being freed one level deeper on the call stack.
thread_local std::vector<Value>* t_pending = nullptr;

bool less(const Value& a, const Value& b) {
    return (a <=> b) < 0;
}

} // namespace

// k has to be one of the enumerators, since it is used directly as the table index.
std::string_view kind_name(Kind k) noexcept {
    return kKindNames[static_cast<std::size_t>(k)];
}

// get() calls this when the variant holds another alternative. It must not return, as get() would
// go on to dereference a null pointer.
void Value::wrong_kind(Kind wanted) const {
    check_failed("value kind",
                 std::string("expected ") + std::string(kind_name(wanted)) + ", got " + std::string(kind_name(kind())));
}

// Hands f a mutable reference to each direct child, so f may move the child out. The case numbers
// are the variant indexes of List to Record; the other kinds have no children.
template <typename F> void Value::for_each_child(F&& f) {
    switch (storage_.index()) {
    case 4:
        for (Value& v : *std::get_if<4>(&storage_)) f(v);
        break;
    case 5:
        for (Value& v : std::get_if<5>(&storage_)->elements) f(v);
        break;
    case 6:
        for (Value& v : std::get_if<6>(&storage_)->elements_) f(v);
        break;
    case 7:
        // Keys are visited as well, because a key can itself be a nested container.
        for (auto& [k, v] : std::get_if<7>(&storage_)->entries_) {
            f(k);
            f(v);
        }
        break;
    case 8:
        for (auto& field : std::get_if<8>(&storage_)->fields_) f(field.second);
        break;
    default:
        break;
    }
}

// Runs from the destructor of a non-empty container. The outermost call owns the list and drains
// it; calls made by destructors meanwhile only add to it. For [[[1]]] the outer call queues [[1]],
// whose destructor queues [1], whose destructor finds nothing nested, so the call depth stays the
// same however deep the value is.
void Value::release_nested() noexcept {
    auto nested = [](const Value& v) { return v.is_nonempty_container(); };
    if (t_pending != nullptr) {
        for_each_child([&](Value& child) {
            // The move leaves an empty container behind, so the child's own destructor has nothing
            // left to release. Taking keys out of a map or set is fine here, as the container is
            // about to go.
            if (nested(child)) t_pending->push_back(std::move(child));
        });
        return;
    }
    // A container holding just scalars or empty containers needs no list: its members can be
    // destroyed in the ordinary way without going deeper.
    bool deep = false;
    for_each_child([&](Value& child) { deep = deep || nested(child); });
    if (!deep) return;
    std::vector<Value> pending;
    t_pending = &pending;
    for_each_child([&](Value& child) {
        if (nested(child)) pending.push_back(std::move(child));
    });
    while (!pending.empty()) {
        // Released at the end of this block; its nested children join the list.
        Value last = std::move(pending.back());
        // The element was moved out first because destroying a full one inside the vector would
        // push to that same vector in the middle of the pop.
        pending.pop_back();
    }
    // Has to happen before pending goes out of scope, or the next release on this thread would use
    // a dangling pointer.
    t_pending = nullptr;
}

// Each target container is given its full size before the addresses of its elements go into jobs
// and is not resized afterwards, so those pointers stay valid. Elements keep their positions, so
// sorted containers need no new sort, although they hold Bool false placeholders until their jobs
// are done.
void Value::copy_into(const Value& from, Value& to) {
    struct Job {
        const Value* from;
        Value* to;
    };
    std::vector<Job> jobs{{&from, &to}};
    // Leaves (scalars, empty containers) copy at once; containers get their shape and are
    // filled from the job list.
    auto child = [&jobs](const Value& f, Value& t) {
        // Assigning the storage of a non-empty container would copy its elements through the copy
        // constructor and so recurse; queueing it avoids that.
        if (f.is_nonempty_container())
            jobs.push_back({&f, &t});
        else
            t.storage_ = f.storage_;
    };
    while (!jobs.empty()) {
        // Taken by value, since child() may grow jobs and move its buffer.
        Job job = jobs.back();
        jobs.pop_back();
        const Storage& src = job.from->storage_;
        Storage& dst = job.to->storage_;
        switch (src.index()) {
        case 4: {
            const auto& in = *std::get_if<4>(&src);
            auto& out = dst.emplace<4>(in.size());
            for (std::size_t i = 0; i < in.size(); ++i) child(in[i], out[i]);
            break;
        }
        case 5: {
            const auto& in = std::get_if<5>(&src)->elements;
            auto& out = dst.emplace<5>(Tuple{std::vector<Value>(in.size())}).elements;
            for (std::size_t i = 0; i < in.size(); ++i) child(in[i], out[i]);
            break;
        }
        case 6: {
            const auto& in = std::get_if<6>(&src)->elements_;
            auto& out = dst.emplace<6>().elements_;
            out.resize(in.size());
            for (std::size_t i = 0; i < in.size(); ++i) child(in[i], out[i]);
            break;
        }
        case 7: {
            const auto& in = std::get_if<7>(&src)->entries_;
            auto& out = dst.emplace<7>().entries_;
            out.resize(in.size());
            for (std::size_t i = 0; i < in.size(); ++i) {
                child(in[i].first, out[i].first);
                child(in[i].second, out[i].second);
            }
            break;
        }
        case 8: {
            const auto& in = std::get_if<8>(&src)->fields_;
            auto& out = dst.emplace<8>().fields_;
            out.resize(in.size());
            for (std::size_t i = 0; i < in.size(); ++i) {
                out[i].first = in[i].first;
                child(in[i].second, out[i].second);
            }
            break;
        }
        default:
            dst = src;
            break;
        }
    }
}

Value::Value(const Value& other) : storage_(false) {
    if (other.is_nonempty_container())
        copy_into(other, *this);
    else
        storage_ = other.storage_;
}

// The copy is complete before the old content is released, so other may be an element inside this
// value, and a copy that throws leaves this value as it was.
Value& Value::operator=(const Value& other) {
    if (this != &other) {
        Value copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// ---- sorted containers -------------------------------------------------------------------

Set Set::of(std::vector<Value> values) {
    Set out;
    // Readers and writers mostly see sets already in order: then no sort (and no buffer).
    if (!std::is_sorted(values.begin(), values.end(), less)) std::stable_sort(values.begin(), values.end(), less);
    // std::unique drops only neighbours, so it needs the sorted order, and it must run even when
    // the sort was skipped: [1, 1, 3] counts as sorted. [3, 1, 3] becomes [1, 3].
    auto last = std::unique(values.begin(), values.end());
    values.erase(last, values.end());
    out.elements_ = std::move(values);
    return out;
}

bool Set::insert(Value v) {
    // The first element not less than v is the only place where an equal one can be, and otherwise
    // the place where v belongs.
    auto it = std::lower_bound(elements_.begin(), elements_.end(), v, less);
    if (it != elements_.end() && *it == v) return false;
    elements_.insert(it, std::move(v));
    return true;
}

bool Set::contains(const Value& v) const {
    auto it = std::lower_bound(elements_.begin(), elements_.end(), v, less);
    return it != elements_.end() && *it == v;
}

namespace {

bool key_less(const Map::Entry& a, const Map::Entry& b) {
    return less(a.first, b.first);
}

} // namespace

// With (1,a), (1,b), (2,c), Keep::Last gives (1,b), (2,c) and Keep::First gives (1,a), (2,c). The
// stable sort matters: it keeps equal keys in input order, which is what first and last refer to.
Map Map::of(std::vector<Entry> entries, Keep keep) {
    if (!std::is_sorted(entries.begin(), entries.end(), key_less))
        std::stable_sort(entries.begin(), entries.end(), key_less);
    // One entry per run of equal keys, compacted in place.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (kept > 0 && entries[kept - 1].first == entries[i].first) {
            if (keep == Keep::Last) entries[kept - 1].second = std::move(entries[i].second);
            continue;
        }
        // Skipped while nothing has been dropped, as moving an entry onto itself could empty it.
        if (kept != i) entries[kept] = std::move(entries[i]);
        ++kept;
    }
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(kept), entries.end());
    Map out;
    out.entries_ = std::move(entries);
    return out;
}

// On a match only the value is replaced and the stored key stays; otherwise the entry goes in at
// the position found, which keeps the keys ascending.
void Map::insert_or_assign(Value key, Value value) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const Entry& e, const Value& k) { return less(e.first, k); });
    if (it != entries_.end() && it->first == key) {
        it->second = std::move(value);
        return;
    }
    entries_.insert(it, Entry{std::move(key), std::move(value)});
}

// Null when the key is absent. The pointer leads into entries_, so an insertion into the map can
// invalidate it.
const Value* Map::find(const Value& key) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const Entry& e, const Value& k) { return less(e.first, k); });
    return it != entries_.end() && it->first == key ? &it->second : nullptr;
}

// Compacts as Map::of does with Keep::Last: b=1, a=2, b=3 sorts to a=2, b=1, b=3 and ends as a=2,
// b=3.
Record Record::of(std::vector<Field> fields) {
    auto by_name = [](const Field& a, const Field& b) { return a.first < b.first; };
    if (!std::is_sorted(fields.begin(), fields.end(), by_name)) std::stable_sort(fields.begin(), fields.end(), by_name);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (kept > 0 && fields[kept - 1].first == fields[i].first) {
            fields[kept - 1].second = std::move(fields[i].second);
            continue;
        }
        if (kept != i) fields[kept] = std::move(fields[i]);
        ++kept;
    }
    fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(kept), fields.end());
    Record out;
    out.fields_ = std::move(fields);
    return out;
}

void Record::insert_or_assign(std::string name, Value value) {
    auto it = std::lower_bound(fields_.begin(), fields_.end(), name,
                               [](const Field& f, const std::string& n) { return f.first < n; });
    if (it != fields_.end() && it->first == name) {
        it->second = std::move(value);
        return;
    }
    fields_.insert(it, Field{std::move(name), std::move(value)});
}

// Compares through string views, so a lookup builds no string. Null when no field has the name.
const Value* Record::find(std::string_view name) const {
    auto it = std::lower_bound(fields_.begin(), fields_.end(), name,
                               [](const Field& f, std::string_view n) { return std::string_view(f.first) < n; });
    return it != fields_.end() && it->first == name ? &it->second : nullptr;
}

} // namespace tavix::engine::ktf::value
