/*
 * Compares two versions of a specification by exploring both into graphs of states and labelled
 * steps, then walking the graphs side by side from their initial steps. Steps are matched by label
 * and target states by the variables both versions have; where they agree the walk goes on, and
 * where they differ a divergence is recorded. The divergences are then grouped into classes by
 * signature, each with a count and one example. The result also reports variables that just one
 * version has and how many states violate each named invariant.
 */
#include "engine/diff/diff.hpp"

#include "engine/evaluator/eval_at_state.hpp"
#include "engine/runtime/collections.hpp"
#include "engine/runtime/ktf_conversion.hpp"
#include "engine/runtime/panic.hpp"

#include <algorithm>
#include <deque>
#include <iterator>
#include <map>
#include <optional>
#include <tuple>

namespace tavix::engine::diff {

namespace {

using io::DiffStep;
using io::Divergence;

// Compared paths share their prefixes: each followed step is one node linked to the node of
// the step before it, so a queued pair or a divergence holds its prefix as its last node and
// length, and only the examples of the classes get theirs written out.
constexpr std::size_t kNoStep = SIZE_MAX;

// Nodes link by index and not by pointer, because the vector that holds them moves its elements as
// it grows.
struct TrailNode {
    std::size_t before; // kNoStep for a path's first step
    const Edge* step;
};

// The default value is the empty path, used for the initial steps. Following a path backwards
// takes exactly length links.
struct Path {
    std::size_t last = kNoStep;
    std::size_t length = 0;
};

struct Pending {
    const StateKey* old_key; // keys inside the two Lts, which outlive the walk
    const StateKey* new_key;
    Path path;
};

// A divergence as the walk finds it: its own prefix empty, the path beside it.
struct Found {
    Divergence divergence;
    Path path;
};

DiffStep step_of(const Edge& e) {
    return DiffStep{e.action, e.picks};
}

// The key must belong to a stored state. A missing one panics, since there would be no variables
// to compare.
const runtime::Value& state_of(const Lts& lts, const StateKey& key) {
    auto it = lts.states.find(key);
    if (it == lts.states.end()) runtime::panic("no entry found for key");
    return it->second;
}

struct Group {
    std::size_t example; // index of the first divergence with the shortest prefix
    std::uint64_t count;
};

// Groups n divergences by signature, in ascending signature order. Since the walk is breadth
// first, the example is the first one found with the shortest prefix.
template <typename SignatureOf, typename LengthOf>
std::vector<Group> group_by_signature(std::size_t n, SignatureOf signature_of, LengthOf length_of) {
    // The ordered map gives the ascending signature order that order_classes later keeps for ties.
    std::map<std::string, Group> by_signature;
    for (std::size_t i = 0; i < n; ++i) {
        auto [it, fresh] = by_signature.try_emplace(signature_of(i), Group{i, 0});
        it->second.count += 1;
        // Strictly shorter, so the earlier index stays on equal lengths: with lengths 2, 1, 1 for
        // one signature, the example moves from index 0 to 1 and stays there.
        if (!fresh && length_of(i) < length_of(it->second.example)) it->second.example = i;
    }
    std::vector<Group> out;
    out.reserve(by_signature.size());
    for (const auto& [sig, g] : by_signature) out.push_back(g);
    return out;
}

// Greater count first, then shorter example prefix; ties keep their (signature) order.
void order_classes(std::vector<io::DivergenceClass>& classes) {
    // The sort must be stable, or classes with equal count and length could change places from one
    // standard library to another. With (count, length) of (2,1), (5,3), (5,2) the order becomes
    // (5,2), (5,3), (2,1).
    std::stable_sort(classes.begin(), classes.end(), [](const io::DivergenceClass& a, const io::DivergenceClass& b) {
        if (a.count != b.count) return a.count > b.count;
        return io::prefix_length(a.example) < io::prefix_length(b.example);
    });
}

// One walk over both graphs. It keeps references to them and pointers to their edges and keys, so
// both must outlive it and stay unchanged. Call run once, then classes on the expiring object.
class Walk {
public:
    Walk(const Lts& old_lts, const Lts& new_lts, std::set<std::string> shared)
        : old_(old_lts), new_(new_lts), shared_(std::move(shared)) {}

    void run() {
        compare(old_.init, new_.init, Path{});
        // An expanded state with no outgoing steps may have no entry in edges. This empty map
        // stands in for it, so that the other side's steps still show as added or removed.
        static const EdgeMap kNone;
        while (!queue_.empty()) {
            // Copied, because pop_front destroys the element and compare may add to the queue.
            const Pending p = queue_.front();
            queue_.pop_front();
            // The steps of an unexpanded state are not known. Comparing them would report each
            // step of the other side as a difference, so the pair is dropped.
            if (!old_.expanded.contains(*p.old_key) || !new_.expanded.contains(*p.new_key)) continue;
            auto o = old_.edges.find(*p.old_key);
            auto n = new_.edges.find(*p.new_key);
            compare(o == old_.edges.end() ? kNone : o->second, n == new_.edges.end() ? kNone : n->second, p.path);
        }
    }

    std::size_t divergences() const { return found_.size(); }

    // Moves the examples out of found_, hence the rvalue qualifier. Written-out prefixes are made
    // for the examples alone, which spares the memory of one for each divergence.
    std::vector<io::DivergenceClass> classes() && {
        const auto groups = group_by_signature(
            found_.size(), [&](std::size_t i) { return io::signature(found_[i].divergence); },
            [&](std::size_t i) { return found_[i].path.length; });
        std::vector<io::DivergenceClass> out;
        out.reserve(groups.size());
        for (const Group& g : groups) {
            Found& f = found_[g.example];
            std::visit(
                [&](auto& d) {
                    // The variant may hold alternatives without a prefix member; the check lets
                    // this one visitor compile for all of them.
                    if constexpr (requires { d.prefix; }) d.prefix = prefix_of(f.path);
                },
                f.divergence);
            out.push_back(io::DivergenceClass{std::move(f.divergence), g.count});
        }
        order_classes(out);
        return out;
    }

private:
    std::vector<DiffStep> prefix_of(Path path) const {
        std::vector<DiffStep> steps(path.length);
        std::size_t node = path.last;
        // The links run from the last step to the first, so the vector is filled from its end. For
        // length 3 the slots are written in the order 2, 1, 0; for length 0 the loop does not run.
        for (std::size_t i = path.length; i-- > 0;) {
            steps[i] = step_of(*trail_[node].step);
            node = trail_[node].before;
        }
        return steps;
    }

    // Compares the steps leaving one pair of states. Labels present on both sides are followed or
    // reported as a state difference; the remaining labels are then sorted into changed picks,
    // removed steps and added steps.
    void compare(const EdgeMap& olds, const EdgeMap& news, Path path) {
        // Collects by signature for this pair alone: a signature counts at most once per compared
        // pair, and the first divergence with it is kept.
        std::map<std::string, Divergence> here;
        auto note = [&](Divergence d) { here.try_emplace(io::signature(d), std::move(d)); };

        for (const auto& [label, o] : olds) {
            auto it = news.find(label);
            if (it == news.end()) continue;
            const Edge& n = it->second;
            // Keys are cut down to the shared variables, so a variable that one version lacks does
            // not make every pair of states differ.
            StateKey po = project(o.target, shared_);
            StateKey pn = project(n.target, shared_);
            if (po == pn) {
                // Pairs are remembered by their shared projection. A second pair with the same
                // projection is not queued, which also makes the walk end on cyclic graphs.
                if (visited_.insert(std::move(po)).second) {
                    // The node must be added first: the queued path refers to it as trail_.size()
                    // - 1.
                    trail_.push_back(TrailNode{path.last, &o});
                    queue_.push_back(Pending{&o.target, &n.target, Path{trail_.size() - 1, path.length + 1}});
                }
                continue;
            }
            // The targets differ, so the full states are fetched to name the variables that
            // changed. The pair is not queued, and the walk does not go beyond this divergence.
            const auto om = state_map(state_of(old_, o.target));
            const auto nm = state_map(state_of(new_, n.target));
            io::StateDivergence s{{}, step_of(o), {}};
            for (const std::string& name : shared_) {
                auto a = om.find(name);
                auto b = nm.find(name);
                // Reports a variable when both states have it and the values differ; one absent
                // from either state is left out.
                if (a == om.end() || b == nm.end() || a->second == b->second) continue;
                s.changed.push_back(io::ChangedVar{name, runtime::to_ktf(a->second), runtime::to_ktf(b->second)});
            }
            note(std::move(s));
        }

        // Unmatched steps by action name, label order kept inside each group.
        std::map<std::string, std::pair<std::vector<const Edge*>, std::vector<const Edge*>>> groups;
        for (const auto& [label, o] : olds)
            if (!news.contains(label)) groups[o.action].first.push_back(&o);
        for (const auto& [label, n] : news)
            if (!olds.contains(label)) groups[n.action].second.push_back(&n);
        for (const auto& [action, sides] : groups) {
            const auto& [old_side, new_side] = sides;
            // An action left over on both sides counts as one change of picks, shown by the first
            // step of each side. If old has A with picks 1 and 2 and new has A with pick 3, a
            // single divergence pairs pick 1 with pick 3.
            if (!old_side.empty() && !new_side.empty()) {
                note(io::PicksDivergence{{}, step_of(*old_side.front()), step_of(*new_side.front())});
            } else if (!old_side.empty()) {
                for (const Edge* e : old_side) note(io::RemovedDivergence{{}, step_of(*e)});
            } else {
                for (const Edge* e : new_side) note(io::AddedDivergence{{}, step_of(*e)});
            }
        }
        // Each divergence found at this pair gets the same path, the steps that led here, without
        // the differing step itself.
        for (auto& [sig, d] : here) found_.push_back(Found{std::move(d), path});
    }

    const Lts& old_;
    const Lts& new_;
    std::set<std::string> shared_;
    std::deque<Pending> queue_;
    // Grows at the end and is not trimmed, so the indexes held by queued pairs and found
    // divergences stay valid.
    std::vector<TrailNode> trail_;
    std::unordered_set<StateKey, StateKeyHash> visited_;
    std::vector<Found> found_;
};

// The value of a variable in the target of the first initial step; an empty record without one.
ktf::value::Value initial_value(const Lts& lts, const std::string& name) {
    // Each lookup that misses, whether the initial step, its state or the variable, falls through
    // to the empty record.
    if (!lts.init.empty()) {
        auto it = lts.states.find(lts.init.begin()->second.target);
        if (it != lts.states.end()) {
            const auto map = state_map(it->second);
            if (auto v = map.find(name); v != map.end()) return runtime::to_ktf(v->second);
        }
    }
    return ktf::value::Value::record(ktf::value::Record{});
}

} // namespace

// Groups a ready list whose divergences already carry their prefixes, by the same rules as the
// walk.
std::vector<io::DivergenceClass> build_groups(std::vector<Divergence> divergences) {
    const auto groups = group_by_signature(
        divergences.size(), [&](std::size_t i) { return io::signature(divergences[i]); },
        [&](std::size_t i) { return io::prefix_length(divergences[i]); });
    std::vector<io::DivergenceClass> out;
    out.reserve(groups.size());
    // Each index belongs to one group, so no divergence is moved from twice.
    for (const Group& g : groups) out.push_back(io::DivergenceClass{std::move(divergences[g.example]), g.count});
    order_classes(out);
    return out;
}

// Counts the states where the invariant evaluates to false.
std::uint64_t count_violations(const std::unordered_map<StateKey, runtime::Value, StateKeyHash>& states,
                               const ir::TavixEx& invariant, const ir::LookupTable& table) {
    std::uint64_t count = 0;
    const std::vector<ir::TavixEx> exprs{invariant};
    for (const auto& [key, value] : states) {
        try {
            auto results = evaluator::evaluate_at_state(runtime::to_ktf(value), table, exprs);
            // No result for the expression means the invariant has no value at this state, which
            // does not count as false.
            if (results.empty() || !results.front()) continue;
            const runtime::Value& v = *results.front();
            // A value that is not a Bool is passed over too; as_bool is asked just after the kind
            // is known.
            if (v.kind() == runtime::Kind::Bool && !v.as_bool()) ++count;
        } catch (const std::exception&) {
            // A state the evaluator cannot take up is not a violation.
        }
    }
    return count;
}

// Explores both versions to the same depth and state limit; if either exploration fails, its error
// is returned and no partial result is built.
checker::Outcome<io::DiffResult> diff(io::DiffInput request, std::size_t max_states) {
    // Copied before the parsed specifications are moved into explore, because the invariant counts
    // at the end still need them.
    const std::vector<ir::TavixEx> old_invariants = request.old_parsed.invariants;
    const std::vector<ir::TavixEx> new_invariants = request.new_parsed.invariants;
    const ir::LookupTable old_table = request.old_parsed.table;
    const ir::LookupTable new_table = request.new_parsed.table;

    checker::Outcome<Lts> old_lts = explore(std::move(request.old_parsed), request.max_depth, max_states);
    if (!old_lts) return std::unexpected(std::move(old_lts).error());
    checker::Outcome<Lts> new_lts = explore(std::move(request.new_parsed), request.max_depth, max_states);
    if (!new_lts) return std::unexpected(std::move(new_lts).error());

    const std::set<std::string> old_names = var_names(old_lts->states);
    const std::set<std::string> new_names = var_names(new_lts->states);
    std::set<std::string> shared;
    // set_intersection needs both ranges sorted, which std::set guarantees.
    std::set_intersection(old_names.begin(), old_names.end(), new_names.begin(), new_names.end(),
                          std::inserter(shared, shared.end()));

    io::DiffResult result;
    Walk walk(*old_lts, *new_lts, shared);
    walk.run();
    // Counts every divergence found, before grouping. The variables class added below is not part
    // of this number.
    result.divergences = walk.divergences();
    result.classes = std::move(walk).classes();

    io::VariablesDivergence vars;
    // An added variable is shown with its initial value in the new version, a removed one with its
    // value in the old version.
    for (const std::string& name : new_names)
        if (!old_names.contains(name)) vars.added.push_back(io::VarInfo{name, initial_value(*new_lts, name)});
    for (const std::string& name : old_names)
        if (!new_names.contains(name)) vars.removed.push_back(io::VarInfo{name, initial_value(*old_lts, name)});
    // Inserted after the classes were ordered, so it stands first whatever the counts of the
    // others.
    if (!vars.added.empty() || !vars.removed.empty())
        result.classes.insert(result.classes.begin(), io::DivergenceClass{std::move(vars), 1});

    // Names and invariants pair up by position, and an index must exist in both versions. With 3
    // names, 2 old and 3 new invariants, the first two names are evaluated.
    const std::size_t both = std::min(old_invariants.size(), new_invariants.size());
    for (std::size_t i = 0; i < request.invariant_names.size() && i < both; ++i) {
        const std::uint64_t o = count_violations(old_lts->states, old_invariants[i], old_table);
        const std::uint64_t n = count_violations(new_lts->states, new_invariants[i], new_table);
        // An entry appears when either side has a violation, even if the two counts are equal; an
        // invariant that holds in all states of both is omitted.
        if (o != 0 || n != 0) result.invariant_impact.push_back(io::InvariantImpact{request.invariant_names[i], o, n});
    }
    result.old_states = old_lts->states.size();
    result.new_states = new_lts->states.size();
    result.max_depth = request.max_depth;
    return result;
}

} // namespace tavix::engine::diff
