/*
 * Decides which values a call memo may keep, and when its slots expire or the memo stops. A value
 * is walked recursively under a budget and refused if a lambda turns up. Expiry works by raising
 * an epoch number, so older slots no longer match and needn't be cleared.
 */
#include "engine/evaluator/call_memo.hpp"

#include "engine/runtime/collections.hpp"

namespace tavix::engine::evaluator {

namespace {

// The most values `memo_plain` looks at before it gives up (false).
constexpr int kMemoPlainBudget = 64;

// The budget is shared by the whole walk through the reference, not given per branch. Inline
// values cost nothing: a list of 63 strings uses exactly 64, one more string makes the answer
// false.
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

bool memo_plain_cell(const Value& v) {
    int budget = kMemoPlainBudget;
    return memo_plain_within(v, budget);
}

// Sets the alive cell again so that the next lookup doesn't start another epoch.
void CallMemo::next_epoch() {
    *alive_ = Value::boolean(true);
    ++epoch_;
}

void CallMemo::count_lookup() {
    // Judged once, at lookup 1024, where 128 earlier hits are needed (128 * 8 = 1024). `find`
    // counts the lookup before its hit, so that last lookup's own hit comes too late.
    if (++trial_ == kTrial) on_ = hits_ * kMinHitShare >= kTrial;
}

} // namespace tavix::engine::evaluator
