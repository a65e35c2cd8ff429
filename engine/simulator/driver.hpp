#pragma once
// The sample loop of the observation-aware samplers, built from small steps composed at
// compile time: a producer makes the states of one sample and hands each to a per-state
// callback (observer, then the state step), and the driver passes the start and the end of
// every sample to the reporting step (live aggregator, then the sample tracker).
//
//   simulator worker: RandomWalkProducer, InvariantCheck<InvCounter>, Reporting
//   tester:           TestProducer,       NoStateCheck,            Reporting
#include "engine/checker/error.hpp"
#include "engine/evaluator/env.hpp"
#include "engine/evaluator/picker.hpp"
#include "engine/evaluator/storage.hpp"
#include "engine/runtime/compiled_expr.hpp"
#include "engine/runtime/panic.hpp"
#include "engine/simulator/live.hpp"
#include "engine/simulator/observer.hpp"
#include "engine/simulator/sample_events.hpp"
#include "engine/simulator/sample_tracker.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavix::engine::simulator {

using checker::Outcome;
using OnState = std::function<Outcome<bool>(evaluator::Env&)>;

// The random picker's uniform number in (0, 1] for counter value c (the Squares generator).
double squares_uniform(std::uint64_t c);

// Random runs from the initial state, at most max_steps steps each.
struct RandomWalkProducer {
    runtime::CompiledExpr init;
    runtime::CompiledExpr step;
    std::int64_t max_steps = 0;
    bool random_steps = false;
    std::optional<evaluator::VarsSnapshot> snapshot;

    void prepare(evaluator::Env& env);
    void reset(evaluator::Env& env);
    [[nodiscard]] Outcome<SampleOutcome> run_sample(evaluator::Env& env, const OnState& on_state);
};

// One execution of a test definition per sample, its states replayed through the callback.
struct TestProducer {
    runtime::CompiledExpr test;
    std::optional<std::uint64_t> failing_seed;
    std::vector<ir::TavixError> errors;
    std::uint64_t samples_run = 0;
    bool failed = false;

    void prepare(evaluator::Env&) {}
    void reset(evaluator::Env&) {}
    [[nodiscard]] Outcome<SampleOutcome> run_sample(evaluator::Env& env, const OnState& on_state);
};

// The simulator's handler of violated invariants: counts per invariant and this sample's flags.
struct InvCounter {
    std::vector<std::uint64_t> counts;
    std::shared_ptr<std::vector<bool>> flags;
    void violated(std::size_t i) {
        counts[i] += 1;
        (*flags)[i] = true;
    }
};

struct InvariantCheck {
    const std::vector<runtime::CompiledExpr>& invariants;
    InvCounter& handler;
    [[nodiscard]] Outcome<bool> accept(evaluator::Env& env);
};

struct NoStateCheck {
    [[nodiscard]] Outcome<bool> accept(evaluator::Env&) { return true; }
};

// The live aggregator (when live progress is on) and then the sample tracker.
struct Reporting {
    LiveAggregator* aggregator = nullptr;
    SampleTracker& tracker;
    [[nodiscard]] Outcome<bool> accept(evaluator::Env& env, SampleEvent& event);
};

template <typename Producer, typename StateStep> class Driver {
public:
    Driver(Producer& producer, ObservationObserver observer,
           std::optional<std::chrono::steady_clock::time_point> deadline, StateStep state_step, Reporting reporter,
           std::uint64_t max_samples, bool tolerate_errors, bool prepared)
        : producer_(producer), observer_(std::move(observer)), deadline_(deadline), state_step_(std::move(state_step)),
          reporter_(std::move(reporter)), max_samples_(max_samples), tolerate_errors_(tolerate_errors),
          prepared_(prepared) {}

    [[nodiscard]] Outcome<void> accept(evaluator::Env& env) {
        if (!prepared_) {
            producer_.prepare(env);
            prepared_ = true;
        }
        const OnState on_state = [this](evaluator::Env& e) -> Outcome<bool> {
            if (auto seen = observer_.observe(e); !seen)
                return std::unexpected(checker::Error(std::move(seen).error()));
            return state_step_.accept(e);
        };
        std::uint64_t attempts = 0;
        while (attempts < max_samples_) {
            if (deadline_ && std::chrono::steady_clock::now() >= *deadline_) return {};
            producer_.reset(env);
            observer_.reset();
            ++attempts;
            env.storage->clear_metadata();
            const std::uint64_t seed = env.picker.get_state();
            SampleEvent start = SampleStart{};
            if (auto r = reporter_.accept(env, start); !r) return std::unexpected(std::move(r).error());
            Outcome<SampleOutcome> outcome = producer_.run_sample(env, on_state);
            if (outcome) {
                SampleEvent done =
                    SampleFinished{std::exchange(observer_.family, {}), std::exchange(observer_.steps, {}),
                                   std::exchange(observer_.log, {}), seed, outcome->stopped_early};
                auto r = reporter_.accept(env, done);
                if (!r) return std::unexpected(std::move(r).error());
                if (!*r || outcome->stop_sampling) return {};
                continue;
            }
            const bool evaluation = std::holds_alternative<ir::TavixError>(outcome.error().form);
            if (!evaluation || !tolerate_errors_) return std::unexpected(std::move(outcome).error());
            ++errored_samples_;
            env.action_records.clear();
            env.storage->soft_guard_outcomes.clear();
            env.storage->clear_metadata();
        }
        return {};
    }

    std::uint64_t errored_samples() const { return errored_samples_; }
    ObservationObserver& observer() { return observer_; }

private:
    Producer& producer_;
    ObservationObserver observer_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    StateStep state_step_;
    Reporting reporter_;
    std::uint64_t max_samples_;
    std::uint64_t errored_samples_ = 0;
    bool tolerate_errors_;
    bool prepared_;
};

} // namespace tavix::engine::simulator
