/*
 * Turns the name of an eager operator into the plain function that runs it, and defines helpers
 * those functions use on their arguments. The lookups share one sorted table: is_eager_op tests a
 * name, compile_eager_op returns its function or panics. At evaluation the function gets the
 * argument vector and reads or empties its slots through arg and take. The lambda positions live
 * in a separate list, so an operator that applies a lambda is entered in both.
 */
#include "engine/evaluator/builtins/builtins.hpp"

#include "engine/evaluator/builtins/eager_internal.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

namespace tavix::engine::evaluator {
namespace {

using namespace eager;

// Names are resolved once per application at compile time, so a sorted table and a binary
// search are plenty; evaluation calls the function pointer directly.
constexpr auto kEagerOps = std::to_array<std::pair<std::string_view, EagerOpFn>>({
    {"List", op_list},
    {"Map", op_map_of},
    {"Rec", op_rec},
    {"Set", op_set},
    {"Tup", op_tup},
    {"allLists", op_all_lists},
    {"allListsUpTo", op_all_lists_up_to},
    {"always", op_unsupported},
    {"append", op_append},
    {"assert", op_assert},
    {"chooseSome", op_unsupported},
    {"concat", op_concat},
    {"contains", op_contains},
    {"enabled", op_unsupported},
    {"eq", op_eq},
    {"eventually", op_unsupported},
    {"exclude", op_exclude},
    {"exists", op_exists},
    {"fail", op_fail},
    {"field", op_field},
    {"fieldNames", op_field_names},
    {"filter", op_filter},
    {"flatten", op_flatten},
    {"fold", op_fold},
    {"foldl", op_foldl},
    {"foldr", op_foldr},
    {"forall", op_forall},
    {"get", op_get},
    {"getOnlyElement", op_get_only_element},
    {"head", op_head},
    {"iadd", op_iadd},
    {"idiv", op_idiv},
    {"iff", op_iff},
    {"igt", op_igt},
    {"igte", op_igte},
    {"ilt", op_ilt},
    {"ilte", op_ilte},
    {"imod", op_imod},
    {"imul", op_imul},
    {"in", op_in},
    {"indices", op_indices},
    {"intersect", op_intersect},
    {"ipow", op_ipow},
    {"isFinite", op_is_finite},
    {"isub", op_isub},
    {"item", op_item},
    {"iuminus", op_iuminus},
    {"keys", op_keys},
    {"leadsTo", op_unsupported},
    {"length", op_length},
    {"map", op_map},
    {"mapBy", op_map_by},
    {"mustChange", op_unsupported},
    {"neq", op_neq},
    {"not", op_not},
    {"nth", op_nth},
    {"orKeep", op_unsupported},
    {"permutations", op_permutations},
    {"powerset", op_powerset},
    {"put", op_put},
    {"range", op_range},
    {"replaceAt", op_replace_at},
    {"select", op_select},
    {"set", op_map_set},
    {"setBy", op_set_by},
    {"setOfMaps", op_set_of_maps},
    {"setToMap", op_set_to_map},
    {"size", op_size},
    {"slice", op_slice},
    {"strongFair", op_unsupported},
    {"subseteq", op_subseteq},
    {"tail", op_tail},
    {"to", op_to},
    {"tuples", op_tuples},
    {"tv::debug", op_debug},
    {"union", op_union},
    {"variant", op_variant},
    {"weakFair", op_unsupported},
    {"with", op_with},
});

// The binary search needs this order, so a misplaced or duplicate name stops the build. Order is
// by bytes, with capitals first: "Tup" stands before "allLists", and a new "sum" would go between
// "subseteq" and "tail".
static_assert([] {
    for (std::size_t i = 1; i < kEagerOps.size(); ++i)
        if (!(kEagerOps[i - 1].first < kEagerOps[i].first)) return false;
    return true;
}());

EagerOpFn find_eager_op(std::string_view name) {
    const auto* it = std::lower_bound(kEagerOps.begin(), kEagerOps.end(), name,
                                      [](const auto& entry, std::string_view n) { return entry.first < n; });
    // lower_bound gives the first entry not less than the name, which need not be equal: "foo"
    // lands on "forall" and is rejected here. The end test comes first because the end has no
    // entry to read.
    if (it == kEagerOps.end() || it->first != name) return nullptr;
    return it->second;
}

} // namespace

EagerOpFn compile_eager_op(std::string_view name) {
    EagerOpFn fn = find_eager_op(name);
    if (fn == nullptr) runtime::panic(fmt::format("Unknown eager op: {}", name));
    return fn;
}

// Also true for the names bound to op_unsupported, such as `always`: they compile, and their error
// appears only when the application is evaluated.
bool is_eager_op(std::string_view name) {
    return find_eager_op(name) != nullptr;
}

// The views point at the string literals of the table, so they stay valid for the whole run.
std::vector<std::string_view> eager_op_names() {
    std::vector<std::string_view> names;
    names.reserve(kEagerOps.size());
    for (const auto& [name, fn] : kEagerOps) names.push_back(name);
    return names;
}

// Positions count from 0 and must agree with the operator's own code: `foldl` gets list, start
// value and function, and op_foldl reads its closure at 2. Operators that apply no lambda give
// nullopt.
std::optional<std::size_t> eager_op_lambda_position(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, std::size_t>, 10> kApplied = {{
        {"exists", 1},
        {"filter", 1},
        {"fold", 2},
        {"foldl", 2},
        {"foldr", 2},
        {"forall", 1},
        {"map", 1},
        {"mapBy", 1},
        {"select", 1},
        {"setBy", 2},
    }};
    for (const auto& [op, position] : kApplied)
        if (op == name) return position;
    return std::nullopt;
}

namespace eager {

// The reference points into the vector, so it must not be used after that slot is taken or the
// vector changes.
const Value& arg(const Args& args, std::size_t i) {
    if (i >= args.size())
        runtime::panic(fmt::format("Missing argument {} of a built-in operator with {} arguments", i, args.size()));
    return args[i];
}

// Leaves a moved-from slot behind. The vector keeps its size, so the other positions stay valid,
// but this one must not be read again.
Value take(Args& args, std::size_t i) {
    (void)arg(args, i);
    return std::move(args[i]);
}

// A failed call returns its own error before the result is read, so a false answer is never
// confused with a failure.
Outcome<bool> apply_predicate(Env& env, const Closure& p, Value element) {
    EvalResult r = p.call_one(env, std::move(element));
    if (!r) return std::unexpected(std::move(r).error());
    return r->as_bool();
}

} // namespace eager
} // namespace tavix::engine::evaluator
