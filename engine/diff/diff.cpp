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

struct Pending {
    StateKey old_key;
    StateKey new_key;
    std::vector<DiffStep> prefix;
};

DiffStep step_of(const Edge& e) {
    return DiffStep{e.action, e.picks};
}

const runtime::Value& state_of(const Lts& lts, const StateKey& key) {
    auto it = lts.states.find(key);
    if (it == lts.states.end()) runtime::panic("no entry found for key");
    return it->second;
}

class Walk {
public:
    Walk(const Lts& old_lts, const Lts& new_lts, std::set<std::string> shared)
        : old_(old_lts), new_(new_lts), shared_(std::move(shared)) {}

    std::vector<Divergence> run() {
        compare(old_.init, new_.init, {});
        static const EdgeMap kNone;
        while (!queue_.empty()) {
            Pending p = std::move(queue_.front());
            queue_.pop_front();
            if (!old_.expanded.contains(p.old_key) || !new_.expanded.contains(p.new_key)) continue;
            auto o = old_.edges.find(p.old_key);
            auto n = new_.edges.find(p.new_key);
            compare(o == old_.edges.end() ? kNone : o->second, n == new_.edges.end() ? kNone : n->second, p.prefix);
        }
        return std::move(found_);
    }

private:
    void compare(const EdgeMap& olds, const EdgeMap& news, const std::vector<DiffStep>& prefix) {
        std::map<std::string, Divergence> here;
        auto note = [&](Divergence d) { here.try_emplace(io::signature(d), std::move(d)); };

        for (const auto& [label, o] : olds) {
            auto it = news.find(label);
            if (it == news.end()) continue;
            const Edge& n = it->second;
            StateKey po = project(o.target, shared_);
            StateKey pn = project(n.target, shared_);
            if (po == pn) {
                if (visited_.insert(std::move(po)).second) {
                    std::vector<DiffStep> next = prefix;
                    next.push_back(step_of(o));
                    queue_.push_back(Pending{o.target, n.target, std::move(next)});
                }
                continue;
            }
            const auto om = state_map(state_of(old_, o.target));
            const auto nm = state_map(state_of(new_, n.target));
            io::StateDivergence s{prefix, step_of(o), {}};
            for (const std::string& name : shared_) {
                auto a = om.find(name);
                auto b = nm.find(name);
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
            if (!old_side.empty() && !new_side.empty()) {
                note(io::PicksDivergence{prefix, step_of(*old_side.front()), step_of(*new_side.front())});
            } else if (!old_side.empty()) {
                for (const Edge* e : old_side) note(io::RemovedDivergence{prefix, step_of(*e)});
            } else {
                for (const Edge* e : new_side) note(io::AddedDivergence{prefix, step_of(*e)});
            }
        }
        for (auto& [sig, d] : here) found_.push_back(std::move(d));
    }

    const Lts& old_;
    const Lts& new_;
    std::set<std::string> shared_;
    std::deque<Pending> queue_;
    std::unordered_set<StateKey, StateKeyHash> visited_;
    std::vector<Divergence> found_;
};

// The value of a variable in the target of the first initial step; an empty record without one.
ktf::value::Value initial_value(const Lts& lts, const std::string& name) {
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

std::vector<io::DivergenceClass> build_groups(std::vector<Divergence> divergences) {
    std::map<std::string, io::DivergenceClass> by_signature;
    for (Divergence& d : divergences) {
        std::string sig = io::signature(d);
        auto it = by_signature.find(sig);
        if (it == by_signature.end()) {
            by_signature.emplace(std::move(sig), io::DivergenceClass{std::move(d), 1});
            continue;
        }
        it->second.count += 1;
        if (io::prefix_length(d) < io::prefix_length(it->second.example)) it->second.example = std::move(d);
    }
    std::vector<io::DivergenceClass> out;
    out.reserve(by_signature.size());
    for (auto& [sig, c] : by_signature) out.push_back(std::move(c));
    std::stable_sort(out.begin(), out.end(), [](const io::DivergenceClass& a, const io::DivergenceClass& b) {
        if (a.count != b.count) return a.count > b.count;
        return io::prefix_length(a.example) < io::prefix_length(b.example);
    });
    return out;
}

std::uint64_t count_violations(const std::unordered_map<StateKey, runtime::Value, StateKeyHash>& states,
                               const ir::TavixEx& invariant, const ir::LookupTable& table) {
    std::uint64_t count = 0;
    const std::vector<ir::TavixEx> exprs{invariant};
    for (const auto& [key, value] : states) {
        try {
            auto results = evaluator::evaluate_at_state(runtime::to_ktf(value), table, exprs);
            if (results.empty() || !results.front()) continue;
            const runtime::Value& v = *results.front();
            if (v.kind() == runtime::Kind::Bool && !v.as_bool()) ++count;
        } catch (const std::exception&) {
            // A state the evaluator cannot take up is not a violation.
        }
    }
    return count;
}

checker::Outcome<io::DiffResult> diff(io::DiffInput request) {
    const std::vector<ir::TavixEx> old_invariants = request.old_parsed.invariants;
    const std::vector<ir::TavixEx> new_invariants = request.new_parsed.invariants;
    const ir::LookupTable old_table = request.old_parsed.table;
    const ir::LookupTable new_table = request.new_parsed.table;

    checker::Outcome<Lts> old_lts = explore(std::move(request.old_parsed), request.max_depth);
    if (!old_lts) return std::unexpected(std::move(old_lts).error());
    checker::Outcome<Lts> new_lts = explore(std::move(request.new_parsed), request.max_depth);
    if (!new_lts) return std::unexpected(std::move(new_lts).error());

    const std::set<std::string> old_names = var_names(old_lts->states);
    const std::set<std::string> new_names = var_names(new_lts->states);
    std::set<std::string> shared;
    std::set_intersection(old_names.begin(), old_names.end(), new_names.begin(), new_names.end(),
                          std::inserter(shared, shared.end()));

    io::DiffResult result;
    std::vector<Divergence> found = Walk(*old_lts, *new_lts, shared).run();
    result.divergences = found.size();
    result.classes = build_groups(std::move(found));

    io::VariablesDivergence vars;
    for (const std::string& name : new_names)
        if (!old_names.contains(name)) vars.added.push_back(io::VarInfo{name, initial_value(*new_lts, name)});
    for (const std::string& name : old_names)
        if (!new_names.contains(name)) vars.removed.push_back(io::VarInfo{name, initial_value(*old_lts, name)});
    if (!vars.added.empty() || !vars.removed.empty())
        result.classes.insert(result.classes.begin(), io::DivergenceClass{std::move(vars), 1});

    const std::size_t both = std::min(old_invariants.size(), new_invariants.size());
    for (std::size_t i = 0; i < request.invariant_names.size() && i < both; ++i) {
        const std::uint64_t o = count_violations(old_lts->states, old_invariants[i], old_table);
        const std::uint64_t n = count_violations(new_lts->states, new_invariants[i], new_table);
        if (o != 0 || n != 0) result.invariant_impact.push_back(io::InvariantImpact{request.invariant_names[i], o, n});
    }
    result.old_states = old_lts->states.size();
    result.new_states = new_lts->states.size();
    result.max_depth = request.max_depth;
    return result;
}

} // namespace tavix::engine::diff
