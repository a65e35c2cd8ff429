#include "engine/checker/search/worker.hpp"

#include "engine/checker/search/fingerprint.hpp"
#include "engine/checker/spec.hpp"
#include "engine/evaluator/env.hpp"
#include "engine/evaluator/picker.hpp"

#include "common/check.hpp"

#include <chrono>
#include <limits>
#include <thread>
#include <utility>

namespace tavix::engine::checker::search {

using evaluator::Env;
using runtime::Value;

Statistics Metrics::statistics() const {
    return Statistics{states.get(), visited.get(), errors.get(), invariants.values(), observations.values()};
}

void sum_counts(std::vector<std::uint64_t>& into, std::vector<std::uint64_t> other) {
    if (into.size() < other.size()) into.resize(other.size(), 0);
    for (std::size_t i = 0; i < other.size(); ++i) into[i] += other[i];
}

namespace {

// A refused thief waits this long before asking again.
constexpr auto kRefusedPause = std::chrono::milliseconds(10);

store::Evidence evidence_of(Env& env, std::size_t depth, store::Kind kind) {
    return store::Evidence{std::move(kind), static_cast<std::uint32_t>(depth), env.picker.get_choices()};
}

bool same_value(const std::optional<Value>& a, const std::optional<Value>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || *a == *b;
}

// What one pass of the search loop ended with: the unit's end (nothing), an evaluation error
// for the recovery to record, or a fatal error.
using LoopEnd = Outcome<std::optional<TavixError>>;

// The path is kept as an undo log rather than a state per level: entering a level records
// the old value of each variable the step changed (usually one or two), and stepping back
// puts them back. `mirror_` is the state at the head of the path, so a step is compared with
// it (stutter) and its changes found without copying the state. States of the path are not
// recorded in the environment's trace unless an expression reads it; the evidence's trace
// length is the path's depth either way.
class Search {
public:
    Search(Env& env, CompiledSpec& spec, WorkerInbox& inbox, Metrics& metrics, fpset::HashTable& table,
           store::StoreMut& errors, store::StoreMut& violations)
        : env_(env), spec_(spec), inbox_(inbox), metrics_(metrics), table_(table), errors_(errors),
          violations_(violations) {
        evaluator::Storage& s = *env_.storage;
        for (auto& [key, reg] : s.vars) {
            current_.push_back(reg.get());
            auto next = s.next_vars.find(key);
            next_.push_back(next == s.next_vars.end() ? nullptr : next->second.get());
        }
        mirror_.resize(current_.size());
        keep_trace_ = spec_.reads_trace || s.collects_metadata();
    }

    // One search unit under error recovery: every caught evaluation error is recorded and
    // counted, and the search resumes where stepping back leads.
    Outcome<void> run() {
        undo_.clear();
        levels_.clear();
        for (std::size_t i = 0; i < current_.size(); ++i) mirror_[i] = current_[i]->value;
        for (;;) {
            LoopEnd end = loop();
            if (!end) return std::unexpected(std::move(end).error());
            if (!end->has_value()) return {};
            TavixError& e = **end;
            if (auto w = errors_.write(evidence_of(env_, depth(), store::ErrorKind{e.code(), e.message()})); !w)
                return std::unexpected(Error(std::move(w).error()));
            metrics_.errors.add();
            if (!step_back()) return {};
        }
    }

private:
    std::size_t depth() const noexcept { return levels_.size(); }

    LoopEnd loop() {
        for (;;) {
            const CompiledExpr& action = levels_.empty() ? spec_.init : spec_.step;
            auto fired = safe_eval_bool(env_, action);
            if (!fired) return std::optional<TavixError>(std::move(fired).error());
            if (!*fired) {
                if (!step_back()) return std::optional<TavixError>();
                continue;
            }
            const bool stutters = enter_level();
            env_.picker.step_forward();
            if (stutters) {
                if (!step_back()) return std::optional<TavixError>();
                continue;
            }
            const auto* bt = env_.picker.as_backtracking();
            // Replaying the path of stolen work: the giver checked these states.
            if (bt != nullptr && bt->position() < bt->choices().size()) continue;
            answer_steal_requests();
            metrics_.states.add();

            const std::uint64_t f = spec_.symmetry ? canonical_fingerprint(*env_.storage, *spec_.symmetry)
                                                   : registers_fingerprint(current_);
            const fpset::Insert inserted = table_.insert(f);
            if (inserted == fpset::Insert::Full) return std::unexpected(Error(FingerprintSetFull{}));
            bool keep = inserted == fpset::Insert::New;

            for (std::size_t i = 0; keep && i < spec_.state_constraints.size(); ++i) {
                auto holds = safe_eval_bool(env_, spec_.state_constraints[i]);
                if (!holds) return std::optional<TavixError>(std::move(holds).error());
                keep = *holds;
            }
            if (keep) {
                metrics_.visited.add();
                bool violated = false;
                for (std::size_t i = 0; i < spec_.invariants.size(); ++i) {
                    auto holds = safe_eval_bool(env_, spec_.invariants[i]);
                    if (!holds) return std::optional<TavixError>(std::move(holds).error());
                    if (*holds) continue;
                    auto w =
                        violations_.write(evidence_of(env_, depth(), store::Violation{static_cast<std::uint32_t>(i)}));
                    if (!w) return std::unexpected(Error(std::move(w).error()));
                    metrics_.invariants.add(i);
                    violated = true;
                }
                keep = !violated;
            }
            if (keep) {
                for (std::size_t j = 0; j < spec_.observations.size(); ++j) {
                    auto holds = safe_eval_bool(env_, spec_.observations[j]);
                    if (!holds) return std::optional<TavixError>(std::move(holds).error());
                    if (*holds) metrics_.observations.add(j);
                }
                continue;
            }
            if (!step_back()) return std::optional<TavixError>();
        }
    }

    // The action fired: its next state becomes current and the path one level deeper.
    // Returns whether the new state equals the one before (a stutter).
    bool enter_level() {
        if (keep_trace_) {
            env_.shift();
        } else {
            // Env::shift without the trace record (nothing collects step metadata here).
            for (std::size_t i = 0; i < current_.size(); ++i) {
                if (next_[i] == nullptr) continue;
                current_[i]->value = std::move(next_[i]->value);
                next_[i]->value.reset();
            }
            evaluator::Storage& s = *env_.storage;
            for (const evaluator::MemoCellRef& cell : s.caches) cell->reset();
            s.assigned_sites.clear();
            s.branch_ids.clear();
            s.soft_guard_outcomes.clear();
            env_.pending_diagnostics.clear();
        }
        TAVIX_CHECK(undo_.size() < std::numeric_limits<std::uint32_t>::max());
        levels_.push_back(static_cast<std::uint32_t>(undo_.size()));
        bool stutters = true;
        for (std::size_t i = 0; i < current_.size(); ++i) {
            const std::optional<Value>& now = current_[i]->value;
            std::optional<Value>& was = mirror_[i];
            if (now.has_value() == was.has_value() && (!now || now->identical(*was))) continue;
            stutters = stutters && same_value(now, was);
            undo_.push_back(Undo{was.value_or(Value()), static_cast<std::uint32_t>(i), was.has_value()});
            was = now;
        }
        return stutters;
    }

    // Back to the deepest state on the path whose level still has an untried combination.
    bool step_back() {
        while (!levels_.empty()) {
            const std::uint32_t begin = levels_.back();
            levels_.pop_back();
            while (undo_.size() > begin) {
                Undo& u = undo_.back();
                if (u.had_value)
                    mirror_[u.var] = std::move(u.old);
                else
                    mirror_[u.var].reset();
                undo_.pop_back();
            }
            if (env_.picker.step_back()) {
                restore();
                return true;
            }
        }
        return false;
    }

    // The storage takes the state at the head of the path (an action may have left other
    // current values behind, as `expect` does).
    void restore() {
        for (std::size_t i = 0; i < current_.size(); ++i) current_[i]->value = mirror_[i];
        for (const evaluator::MemoCellRef& cell : env_.storage->caches) cell->reset();
        if (env_.trace.size() >= depth()) env_.trace.resize(depth());
        env_.pending_diagnostics.clear();
    }

    void answer_steal_requests() {
        while (auto request = inbox_.recv()) {
            std::optional<evaluator::Picker> work;
            if (env_.picker.as_backtracking() != nullptr) work = env_.picker.steal();
            inbox_.reply(std::move(*request), std::move(work));
        }
    }

    // The old value of one variable that a level changed.
    struct Undo {
        Value old;
        std::uint32_t var;
        bool had_value;
    };
    static_assert(sizeof(Undo) == 16);

    Env& env_;
    CompiledSpec& spec_;
    WorkerInbox& inbox_;
    Metrics& metrics_;
    fpset::HashTable& table_;
    store::StoreMut& errors_;
    store::StoreMut& violations_;
    std::vector<evaluator::VariableRegister*> current_; // storage order
    std::vector<evaluator::VariableRegister*> next_;    // null where a variable has no next register
    std::vector<std::optional<Value>> mirror_;
    std::vector<Undo> undo_;
    std::vector<std::uint32_t> levels_; // per level, where its entries in undo_ begin
    bool keep_trace_ = false;
};

struct InboxCloser {
    WorkerInbox& inbox;
    ~InboxCloser() { inbox.close(); }
};

} // namespace

Outcome<WorkerOutput> run_worker(WorkerInputs in) {
    Shared& shared = *in.shared;
    WorkerInbox inbox(shared, in.index);
    InboxCloser closer{inbox};

    Env env = Env::new_with_picker(evaluator::Picker::backtracking(), 0);
    std::expected<CompiledSpec, TavixError> compiled = [&]() -> std::expected<CompiledSpec, TavixError> {
        try {
            return CompiledSpec::compile(env, std::move(in.parsed));
        } catch (...) {
            return std::unexpected(cast_panic_to_tavix_error(std::current_exception()));
        }
    }();
    if (!compiled) return std::unexpected(Error(std::move(compiled).error()));

    auto errors = store::StoreMut::create(in.dir / "errors.bin");
    if (!errors) return std::unexpected(Error(std::move(errors).error()));
    auto violations = store::StoreMut::create(in.dir / "violations.bin");
    if (!violations) return std::unexpected(Error(std::move(violations).error()));

    Search search(env, *compiled, inbox, in.metrics, *in.table, *errors, *violations);
    if (in.index == 0) TAVIX_TRY_VOID(search.run());

    const std::uint16_t n = shared.workers;
    const std::uint16_t victim = static_cast<std::uint16_t>((in.index + 1) % n);
    if (shared.idle.fetch_add(1, std::memory_order_seq_cst) + 1 != n) {
        while (shared.idle.load(std::memory_order_seq_cst) < n) {
            auto slot = std::make_shared<ReplySlot>();
            if (!shared.channels[victim]->send(StealRequest(slot))) break;
            std::optional<Answer> answer = slot->wait();
            if (!answer) break; // the victim finished with the request unanswered
            if (!answer->has_value()) {
                std::this_thread::sleep_for(kRefusedPause);
                continue;
            }
            env.picker = std::move(**answer);
            env.shift();
            env.trace.clear();
            // The stolen unit starts before init, like the first one: every variable unset, so
            // that no initial state can look like a stutter of this worker's last state.
            for (auto& [key, reg] : env.storage->vars) reg->value.reset();
            for (auto& [key, reg] : env.storage->next_vars) reg->value.reset();
            TAVIX_TRY_VOID(search.run());
            if (shared.idle.fetch_add(1, std::memory_order_seq_cst) + 1 == n) break;
        }
    }

    auto errors_store = std::move(*errors).close();
    if (!errors_store) return std::unexpected(Error(std::move(errors_store).error()));
    auto violations_store = std::move(*violations).close();
    if (!violations_store) return std::unexpected(Error(std::move(violations_store).error()));
    return WorkerOutput{std::move(*errors_store), std::move(*violations_store), in.metrics.statistics()};
}

} // namespace tavix::engine::checker::search
