#include "engine/checker/search/worker.hpp"

#include "engine/checker/search/fingerprint.hpp"
#include "engine/checker/spec.hpp"
#include "engine/evaluator/env.hpp"
#include "engine/evaluator/picker.hpp"

#include <chrono>
#include <thread>
#include <utility>

namespace tavix::engine::checker::search {

using evaluator::Env;
using evaluator::VarsSnapshot;

Statistics Metrics::statistics() const {
    return Statistics{states.get(), visited.get(), errors.get(), invariants.values(), observations.values()};
}

void Statistics::sum_counts(std::vector<std::uint64_t>& into, std::vector<std::uint64_t> other) {
    if (into.size() < other.size()) into.resize(other.size(), 0);
    for (std::size_t i = 0; i < other.size(); ++i) into[i] += other[i];
}

namespace {

// A refused thief waits this long before asking again.
constexpr auto kRefusedPause = std::chrono::milliseconds(10);

bool same_state(const VarsSnapshot& a, const VarsSnapshot& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].first != b[i].first || !(a[i].second.name == b[i].second.name)) return false;
        const auto& x = a[i].second.value;
        const auto& y = b[i].second.value;
        if (x.has_value() != y.has_value()) return false;
        if (x && !(*x == *y)) return false;
    }
    return true;
}

store::Evidence evidence_of(Env& env, store::Kind kind) {
    return store::Evidence{std::move(kind), static_cast<std::uint32_t>(env.trace.size()), env.picker.get_choices()};
}

// What one pass of the search loop ended with: the unit's end (nothing), an evaluation error
// for the recovery to record, or a fatal error.
using LoopEnd = Outcome<std::optional<TavixError>>;

class Search {
public:
    Search(Env& env, CompiledSpec& spec, WorkerInbox& inbox, Metrics& metrics, fpset::HashTable& table,
           store::StoreMut& errors, store::StoreMut& violations)
        : env_(env), spec_(spec), inbox_(inbox), metrics_(metrics), table_(table), errors_(errors),
          violations_(violations) {}

    // One search unit under error recovery: every caught evaluation error is recorded and
    // counted, and the search resumes where stepping back leads.
    Outcome<void> run() {
        stack_.clear();
        pending_.reset();
        for (;;) {
            LoopEnd end = loop();
            if (!end) return std::unexpected(std::move(end).error());
            if (!end->has_value()) return {};
            TavixError& e = **end;
            if (auto w = errors_.write(evidence_of(env_, store::ErrorKind{e.code(), e.message()})); !w)
                return std::unexpected(Error(std::move(w).error()));
            metrics_.errors.add();
            auto resume = step_back();
            if (!resume) return {};
            pending_ = std::move(*resume);
        }
    }

private:
    LoopEnd loop() {
        VarsSnapshot prev;
        if (pending_) {
            prev = std::move(*pending_);
            pending_.reset();
        } else {
            prev = env_.storage->take_vars_snapshot();
        }
        for (;;) {
            const CompiledExpr& action = stack_.empty() ? spec_.init : spec_.step;
            auto fired = safe_eval_bool(env_, action);
            if (!fired) return std::optional<TavixError>(std::move(fired).error());
            if (!*fired) {
                auto resume = step_back();
                if (!resume) return std::optional<TavixError>();
                prev = std::move(*resume);
                continue;
            }
            env_.shift();
            VarsSnapshot next = env_.storage->take_vars_snapshot();
            const bool stutters = same_state(next, prev);
            stack_.push_back(std::move(prev));
            env_.picker.step_forward();
            if (stutters) {
                auto resume = step_back();
                if (!resume) return std::optional<TavixError>();
                prev = std::move(*resume);
                continue;
            }
            const auto* bt = env_.picker.as_backtracking();
            if (bt != nullptr && bt->position() < bt->choices().size()) {
                // Replaying the path of stolen work: the giver checked these states.
                prev = std::move(next);
                continue;
            }
            answer_steal_requests();
            metrics_.states.add();

            const std::uint64_t f =
                spec_.symmetry ? canonical_fingerprint(*env_.storage, *spec_.symmetry) : snapshot_fingerprint(next);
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
                    auto w = violations_.write(evidence_of(env_, store::Violation{static_cast<std::uint32_t>(i)}));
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
                prev = std::move(next);
                continue;
            }
            auto resume = step_back();
            if (!resume) return std::optional<TavixError>();
            prev = std::move(*resume);
        }
    }

    // Back to the deepest state on the path whose level still has an untried combination.
    std::optional<VarsSnapshot> step_back() {
        while (!stack_.empty()) {
            VarsSnapshot s = std::move(stack_.back());
            stack_.pop_back();
            if (env_.picker.step_back()) {
                restore(s, stack_.size());
                return s;
            }
        }
        return std::nullopt;
    }

    void restore(const VarsSnapshot& s, std::size_t n) {
        env_.storage->restore_vars(s);
        if (env_.trace.size() >= n) env_.trace.resize(n);
        env_.pending_diagnostics.clear();
    }

    void answer_steal_requests() {
        while (auto request = inbox_.recv()) {
            std::optional<evaluator::Picker> work;
            if (env_.picker.as_backtracking() != nullptr) work = env_.picker.steal();
            inbox_.reply(std::move(*request), std::move(work));
        }
    }

    Env& env_;
    CompiledSpec& spec_;
    WorkerInbox& inbox_;
    Metrics& metrics_;
    fpset::HashTable& table_;
    store::StoreMut& errors_;
    store::StoreMut& violations_;
    std::vector<VarsSnapshot> stack_;
    std::optional<VarsSnapshot> pending_;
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
