/*
 * Answers what a replayed step may do and which values were logged for it, and tallies how its
 * bindings fared. `allows` and `pin` only read the configuration, while the recorders append names
 * to lists and `absorb` merges two tallies. `resolve_pick` turns a logged label into an element of
 * the domain, and `describe_pick_domain` puts a domain into words. Both use the same payload-free
 * test, so each constructor named for a sum type is a label `resolve_pick` accepts.
 */
#include "engine/evaluator/guidance.hpp"

#include "engine/runtime/collections.hpp"
#include "engine/runtime/text.hpp"
#include "engine/runtime/vector.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tavix::engine::evaluator {
namespace {

using runtime::Kind;
using runtime::Value;

template <typename T> void append(std::vector<T>& into, const std::vector<T>& from) {
    into.insert(into.end(), from.begin(), from.end());
}

// A constructor without a payload is a variant holding the empty tuple, so the kind is checked
// before the size is read.
bool is_payload_free_variant(const Value& v) {
    if (!v.is(Kind::Variant)) return false;
    const Value& payload = v.variant_payload().payload;
    return payload.is(Kind::Tuple) && payload.items().size() == 0;
}

// "a, b, c", or the first eight and the total: "a, ..., h, … (12 in total)".
std::string listed(const std::vector<std::string>& items) {
    constexpr std::size_t kShown = 8;
    if (items.size() <= kShown) return fmt::format("{}", fmt::join(items, ", "));
    return fmt::format("{}, … ({} in total)", fmt::join(items.begin(), items.begin() + kShown, ", "), items.size());
}

} // namespace

void GuidanceStats::record_pinned(std::string_view name) {
    pinned.emplace_back(name);
    ++pinned_count;
}

void GuidanceStats::record_rejected(std::string_view name) {
    rejected.emplace_back(name);
    ++rejected_count;
}

// Goes through `record_rejected`, so one call counts once and fills both lists; calling both for
// one rejection would count it twice.
void GuidanceStats::record_rejected_in(std::string_view name, std::string description) {
    record_rejected(name);
    rejected_in.emplace_back(std::string(name), std::move(description));
}

void GuidanceStats::record_unsupported(std::string_view name) {
    unsupported.emplace_back(name);
    ++unsupported_count;
}

void GuidanceStats::record_missing_pick(std::string_view name) {
    missing_pick.emplace_back(name);
    ++missing_pick_count;
}

// This list has no counter beside it; its length is the count.
void GuidanceStats::record_missing_pick_budget_exceeded(std::string_view name) {
    missing_pick_budget_exceeded.emplace_back(name);
}

void GuidanceStats::absorb(const GuidanceStats& other) {
    // Copy first: absorbing a stats object into itself doubles it rather than reading a list
    // while appending to it.
    const GuidanceStats copy = other;
    pinned_count += copy.pinned_count;
    rejected_count += copy.rejected_count;
    unsupported_count += copy.unsupported_count;
    missing_pick_count += copy.missing_pick_count;
    explored += copy.explored;
    pruned += copy.pruned;
    append(pinned, copy.pinned);
    append(rejected, copy.rejected);
    append(rejected_in, copy.rejected_in);
    append(unsupported, copy.unsupported);
    append(missing_pick, copy.missing_pick);
    append(missing_pick_budget_exceeded, copy.missing_pick_budget_exceeded);
    step_budget_exceeded = step_budget_exceeded || copy.step_budget_exceeded;
}

// An absent list allows every name, but a present, empty list allows none.
bool ReplayGuidance::allows(std::string_view action) const {
    return !allowed_actions || std::ranges::find(*allowed_actions, action) != allowed_actions->end();
}

// The pointer refers into `pins`, so it lasts only as long as that entry.
const Value* ReplayGuidance::pin(std::string_view name) const {
    const auto it = pins.find(name);
    return it == pins.end() ? nullptr : &it->second;
}

std::optional<Value> resolve_pick(const Value& logged, const Value& domain) {
    if (!logged.is(Kind::Str) || !domain.is(Kind::Set)) return std::nullopt;
    // With "Red" logged and a domain of payload-free `Red` and `Blue`, this returns the `Red`
    // element itself; a `Red` carrying a payload is passed over.
    for (const Value& element : domain.elements())
        if (is_payload_free_variant(element) && element.variant_payload().tag == logged.text()) return element;
    return std::nullopt;
}

std::string describe_pick_domain(const Value& domain) {
    if (!domain.is(Kind::Set)) return "the spec's pick domain";
    const runtime::ValueSet& elements = domain.elements();
    // `all_of` holds for an empty range, so without the size test an empty set would be described
    // as a sum type.
    const bool sum_type = elements.size() > 0 && std::ranges::all_of(elements, is_payload_free_variant);
    std::vector<std::string> items;
    items.reserve(elements.size());
    for (const Value& element : elements)
        items.push_back(sum_type ? std::string(element.variant_payload().tag.view()) : runtime::display_text(element));
    if (sum_type) return "a sum type whose constructors are " + listed(items);
    return "a set of " + listed(items);
}

} // namespace tavix::engine::evaluator
