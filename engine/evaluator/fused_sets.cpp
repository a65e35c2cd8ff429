// Sets in fused closures: `union(s, Set(e))` and `exclude(s, Set(e))` of one element, and
// `contains(s, e)` answering a Boolean; `contains(keys(m), k)` and `size(keys(m))` asking the
// map.
#include "engine/evaluator/fused.hpp"

#include "engine/evaluator/builtins/refusals.hpp"
#include "engine/runtime/collections.hpp"
#include "engine/runtime/hashing.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace tavix::engine::evaluator::fused {

namespace {

// `union(s, Set(e))` and `exclude(s, Set(e))`: the element added to or taken from the set
// directly, without the set of one element (the same set results: the larger operand of a
// union is its base, so e goes into s unless s is empty, where both give {e}); a lazy set
// form goes to the operator.
// A value whose equal copies are the same for every reader (integers, Booleans, texts, and
// tuples, lists, records and variants of them, of at most 16 words in all): no set form, whose
// equal values may be of other forms, and no lambda.
bool plain(const Value& v, int& budget) {
    if (--budget < 0) return false;
    if (v.is_inline()) return v.is(runtime::Kind::Int) || v.is(runtime::Kind::Bool);
    switch (v.kind()) {
    case runtime::Kind::Int:
    case runtime::Kind::Str:
        return true;
    case runtime::Kind::Tuple:
    case runtime::Kind::List:
        for (const Value& e : v.items())
            if (!plain(e, budget)) return false;
        return true;
    case runtime::Kind::Record: {
        bool all = true;
        v.fields().for_each([&](const runtime::RecordMap::Entry& f) { all = all && plain(f.value, budget); });
        return all;
    }
    case runtime::Kind::Variant:
        return plain(v.variant_payload().payload, budget);
    default:
        return false;
    }
}
bool plain(const Value& v) {
    int budget = 16;
    return plain(v, budget);
}

// The collection hashes of the elements a place added to or took from a set lately, by their
// words (each slot holds its element alive, so that its word names it alone): the same message
// is sent and received at many states, and a tuple keeps no hash of its own.
struct KeptHashes {
    static constexpr int kBits = 6;
    struct Slot {
        Value elem;             // an inline word (the integer 0) until filled: never looked up
        std::uint64_t hash = 0; // the value hash
    };
    std::array<Slot, std::size_t{1} << kBits> slots;

    // v's collection hash.
    std::uint64_t of(const Value& v) {
        Slot& slot = slots[(v.word() * 0x9e3779b97f4a7c15u) >> (64 - kBits)];
        if (!slot.elem.identical(v)) {
            slot.hash = runtime::value_hash(v);
            slot.elem = v;
        }
        return runtime::collection_hash(slot.hash);
    }
};

// The entry of `set` whose element is v's very word, as `ValueSet::find_same` finds it: a set
// without sub-tries (the usual small one) scanned here, in the caller's loop, where the call
// and the trie's walk cost more than the few words compared.
[[gnu::always_inline]] inline const runtime::ValueSet::Entry* same_word_entry(const runtime::ValueSet& set,
                                                                              const Value& v) {
    const runtime::ValueSet::Entry* first = nullptr;
    const runtime::ValueSet::Entry* last = nullptr;
    if (!set.single_run(first, last)) return set.find_same(v);
    const std::uint64_t w = v.word();
    for (; first != last; ++first)
        if (first->elem.word() == w) return first;
    return nullptr;
}

struct OneElementUpdate {
    CompiledExpr set;
    CompiledExpr element;
    CompiledExpr singleton; // Set(e), for the operator
    EagerOpFn fn;
    bool adds;                          // union, else exclude
    bool same_word;                     // an element the set holds in the same word is found without hashing
    std::shared_ptr<KeptHashes> hashes; // with `same_word`
    // `Set(e)`'s application, the origin of its refusal.
    IrId set_id = 0;

    EvalResult operator()(Env& env) const {
        EvalResult s = call(set, env);
        if (!s) return s;
        if (s->is_inline() || s->kind() != runtime::Kind::Set) {
            EvalResult one = call(singleton, env);
            if (!one) return one;
            detail::ArgumentVector buffer(2);
            std::vector<Value>& values = buffer.values();
            values.push_back(std::move(*s));
            values.push_back(std::move(*one));
            return fn(env, std::move(values));
        }
        EvalResult e = call(element, env);
        if (!e) return e;
        EvalResult refusal;
        if (!allowed(*e, refusal)) [[unlikely]]
            return refusal;
        return update(std::move(*s), std::move(*e));
    }

    // Whether `Set(e)` takes e (the check `Set` itself makes); else its refusal in `out`, named by
    // `Set(e)`, as the general closures give it.
    [[gnu::always_inline]] bool allowed(const Value& e, EvalResult& out) const {
        return eager::set_element_allowed(e, [&](runtime::TavixError refusal) {
            out = std::unexpected(std::move(refusal));
            out.error().with_reference(set_id);
        });
    }

    // The set `s` with `e` added or taken, both the update's own values (moved from).
    template <typename S, typename E> EvalResult update(S&& s, E&& e) const {
        // The message received is the one picked from the set: the set's own entry gives its
        // hash.
        if (same_word && !adds)
            if (const runtime::ValueSet::Entry* same = same_word_entry(s.elements(), e)) {
                TAVIX_PATH_SERVED(same_word_elements);
                const std::uint64_t hash = same->hash;
                runtime::ValueSet elements = s.elements();
                release_own(std::forward<S>(s));
                elements.erase(hash, e);
                return Value::set(std::move(elements));
            }
        if (same_word) {
            const std::uint64_t hash = e.is_inline() || e.is(runtime::Kind::Record)
                                           ? runtime::collection_hash(runtime::value_hash(e))
                                           : hashes->of(e);
            // A message sent again: the element itself, or an equal copy where no reader can
            // tell equal copies apart, and the set stays the set it was (the operator would put
            // the new copy in the old one's place).
            if (adds)
                if (const Value* present = s.elements().find(hash, e);
                    present != nullptr && (present->identical(e) || plain(e)))
                    return Value(std::forward<S>(s));
            runtime::ValueSet elements = s.elements();
            release_own(std::forward<S>(s));
            if (adds)
                elements.insert(runtime::ValueSet::Entry{hash, Value(std::forward<E>(e))});
            else
                elements.erase(hash, e);
            return Value::set(std::move(elements));
        }
        runtime::ValueSet elements = s.elements();
        release_own(std::forward<S>(s)); // a set nobody else holds changes in place
        if (adds)
            elements.insert(Value(std::forward<E>(e)));
        else
            elements.erase(e);
        return Value::set(std::move(elements));
    }
    // The update's own copy of the set let go, so that a set nobody else holds changes in
    // place; a set held elsewhere stays as it is.
    static void release_own(Value&& s) { s = Value(); }
    static void release_own(const Value&) {}
};

// `contains(s, e)` answering a Boolean: `s` read where it is held (the messages of the current
// state), `e` read where it is held, taken from the constant it always is, or evaluated (a
// record a site gives from its memo), and a concrete set asked by e's hash, without the
// operator's argument list or a result object. Any other value of `s` goes to the operator,
// which answers or panics as it always does; errors are the operands' own, in their order.
struct SetMembership {
    Operand set;
    Operand element;
    bool constant = false;          // `element` never changes: its first value is kept
    mutable Value kept;             // that value, once evaluated (an inline word before)
    mutable bool kept_full = false; // whether `kept` holds it
    EagerOpFn fn;
    // With a constant element: the last set asked and its answer. The set is held, so its word
    // is no other value's and its elements do not change while kept (the same state's set,
    // asked again for another participant, is answered at one test).
    mutable Value last_set;
    mutable bool last_answer = false;

    Truth truth(Env& env, EvalResult& out) const {
        Value own_set;
        const Value* s = set.peek();
        if (s == nullptr) {
            EvalResult v = set.eval(env);
            if (!v) {
                out = std::move(v);
                return Truth::Other;
            }
            own_set = std::move(*v);
            s = &own_set;
        }
        Value own_element;
        const Value* e = kept_full ? &kept : element.peek();
        if (e == nullptr) {
            EvalResult v = element.eval(env);
            if (!v) {
                out = std::move(v);
                return Truth::Other;
            }
            if (constant) {
                kept = std::move(*v);
                kept_full = true;
                e = &kept;
            } else {
                own_element = std::move(*v);
                e = &own_element;
            }
        }
        TAVIX_PATH_TOOK(set_membership, !s->is_inline() && s->kind() == runtime::Kind::Set);
        if (!s->is_inline() && s->kind() == runtime::Kind::Set) {
            if (!kept_full) return s->elements().contains(*e) ? Truth::True : Truth::False;
            if (!s->identical(last_set)) {
                last_answer = s->elements().contains(*e);
                last_set = *s;
            }
            return last_answer ? Truth::True : Truth::False;
        }
        detail::ArgumentVector buffer(2);
        std::vector<Value>& values = buffer.values();
        values.push_back(s == &own_set ? std::move(own_set) : *s);
        values.push_back(e == &own_element ? std::move(own_element) : *e);
        out = fn(env, std::move(values));
        return Truth::Other;
    }
};

} // namespace

bool plain_value(const Value& v) {
    return plain(v);
}

std::optional<CompiledExpr> FusedCompiler::membership() {
    SetMembership m{
        operand(app_.args[0]), operand(app_.args[1]), in_.is_constant(app_.args[1].id()), {}, false, fn_, {}, false};
    return make_compiled(std::move(m));
}

std::optional<CompiledExpr> FusedCompiler::one_element_update(bool adds) {
    const TavixApp* one = app_.args[1].as<TavixApp>();
    if (one == nullptr || one->opcode.view() != "Set" || one->args.size() != 1 || !unswitched(app_.args[1]) ||
        in_.table.find(one->id))
        return std::nullopt;
    OneElementUpdate update{args_[0],
                            in_.compile(one->args[0]),
                            args_[1],
                            fn_,
                            adds,
                            runtime::fast_paths().same_word_elements,
                            std::make_shared<KeptHashes>(),
                            one->id};
    return make_compiled(std::move(update));
}

} // namespace tavix::engine::evaluator::fused
