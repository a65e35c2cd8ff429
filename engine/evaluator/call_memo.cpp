#include "engine/evaluator/call_memo.hpp"

#include "engine/runtime/collections.hpp"

namespace tavix::engine::evaluator {

namespace {

// The most values `memo_plain` looks at before it gives up (false).
constexpr int kMemoPlainBudget = 64;

bool memo_plain_within(const Value& v, int& budget) {
    if (v.is_inline()) return true;
    if (--budget < 0) return false;
    switch (v.kind()) {
    case runtime::Kind::Str:
    case runtime::Kind::Interval:
        return true;
    case runtime::Kind::Lambda:
        return false;
    case runtime::Kind::Tuple:
    case runtime::Kind::List:
        for (const Value& item : v.items())
            if (!memo_plain_within(item, budget)) return false;
        return true;
    case runtime::Kind::Record:
        for (const runtime::RecordMap::Entry& e : v.fields())
            if (!memo_plain_within(e.value, budget)) return false;
        return true;
    case runtime::Kind::Set:
        for (const Value& e : v.elements())
            if (!memo_plain_within(e, budget)) return false;
        return true;
    case runtime::Kind::Map:
        for (const auto& e : v.entries())
            if (!memo_plain_within(e.key, budget) || !memo_plain_within(e.value, budget)) return false;
        return true;
    case runtime::Kind::Variant:
        return memo_plain_within(v.variant_payload().payload, budget);
    case runtime::Kind::CrossProduct:
        for (const Value& c : v.components())
            if (!memo_plain_within(c, budget)) return false;
        return true;
    case runtime::Kind::PowerSet:
    case runtime::Kind::Permutations:
        return memo_plain_within(v.base(), budget);
    case runtime::Kind::MapSet:
        return memo_plain_within(v.map_set_payload().domain, budget) &&
               memo_plain_within(v.map_set_payload().codomain, budget);
    default:
        return true;
    }
}

} // namespace

bool memo_plain(const Value& v) {
    int budget = kMemoPlainBudget;
    return memo_plain_within(v, budget);
}

void CallMemo::next_epoch() {
    *alive_ = Value::boolean(true);
    ++epoch_;
}

void CallMemo::count_lookup() {
    if (++trial_ == kTrial) on_ = hits_ * kMinHitShare >= kTrial;
}

void CallMemo::keep(std::size_t slot, const std::array<Value, kMaxArity>& args, const Value& result,
                    std::uint64_t epoch) {
    if (epoch != epoch_ || !*alive_ || !memo_plain(result)) return;
    for (std::size_t i = 0; i < arity_; ++i)
        if (!memo_plain(args[i])) return;
    Value* kept = &keys_[slot * arity_];
    for (std::size_t i = 0; i < arity_; ++i) kept[i] = args[i];
    results_[slot] = result;
    epochs_[slot] = epoch_;
}

} // namespace tavix::engine::evaluator
