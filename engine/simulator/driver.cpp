/*
 * Produces samples for Driver, by random walk or by running a test, then checks their states and
 * reports the results. Driver calls prepare unless it was built as already prepared, then for each
 * sample reset, a start event, run_sample and, unless that returned an error, a finish event.
 * Every state goes through on_state, and a false answer ends the walk or the replay. The picker
 * state read before a sample is its seed.
 */
#include "engine/simulator/driver.hpp"
#include "engine/ir/run_errors.hpp"

#include "engine/evaluator/fresh_sample.hpp"
#include "engine/evaluator/run_action.hpp"

#include <cmath>
#include <limits>
#include <numbers>

namespace tavix::engine::simulator {

namespace {

constexpr std::uint64_t kSquaresKey = 0x5d8491e219f6537dULL;

std::uint64_t rot(std::uint64_t v) {
    return (v << 32) | (v >> 32);
}

// Compares by subtraction so the test itself cannot wrap: max - 1 plus 2 gives max, not 0.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Puts an evaluation failure into checker::Error, whose form Driver inspects to decide whether the
// sample's error may be tolerated.
[[nodiscard]] Outcome<bool> eval_bool(evaluator::Env& env, const runtime::CompiledExpr& e) {
    auto r = checker::safe_eval_bool(env, e);
    if (!r) return std::unexpected(checker::Error(std::move(r).error()));
    return *r;
}

} // namespace

double squares_uniform(std::uint64_t c) {
    std::uint64_t x = c * kSquaresKey;
    const std::uint64_t y = x;
    const std::uint64_t z = y + kSquaresKey;
    x = rot(x * x + y);
    x = rot(x * x + z);
    x = rot(x * x + y);
    const std::uint64_t t = x * x + z;
    x = rot(t);
    // t is the value before its rotation, mixed with the upper half of one more round; the mask
    // keeps 53 bits, which a double holds exactly.
    const std::uint64_t v = (t ^ ((x * x + y) >> 32)) & ((std::uint64_t{1} << 53) - 1);
    // Adding 1 shifts the range to 1..2^53, so the result is never 0 and the logarithm in
    // run_sample stays finite.
    return static_cast<double>(v + 1) * 0x1p-53;
}

void RandomWalkProducer::prepare(evaluator::Env& env) {
    snapshot = env.storage->take_vars_snapshot();
}

void RandomWalkProducer::reset(evaluator::Env& env) {
    // A Driver built as prepared skips prepare(), so the snapshot must then exist already.
    if (!snapshot) runtime::panic("prepare() must run before reset()");
    env.storage->restore_vars(*snapshot);
    // Restoring puts back the current values alone: a sample that ended in an error (or in a
    // step that did not fire) after writing some next-state values would otherwise hand them to
    // this sample's initial state, for each variable its init leaves unassigned.
    evaluator::start_sample(env);
}

Outcome<SampleOutcome> RandomWalkProducer::run_sample(evaluator::Env& env, const OnState& on_state) {
    std::int64_t n = max_steps;
    if (n >= 2 && random_steps) {
        if (env.picker.kind() != evaluator::Picker::Kind::Random)
            runtime::panic("Cannot draw a random number from a deterministic picker");
        const std::uint64_t c = env.picker.get_state();
        // Moves past the two counters used below, c and c + 1, so later draws do not start on
        // them.
        env.picker = evaluator::Picker::random(saturating_add(c, 2));
        const double u1 = squares_uniform(c);
        const double u2 = squares_uniform(saturating_add(c, 1));
        const double z = std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
        // Normal draw with mean (n + 1) / 2 and deviation (n - 1) / 4. For n = 20, z = 1 gives
        // 15.25, so 15 steps; z = -3 gives -4, raised to 1 below.
        const double l = std::round((static_cast<double>(n) + 1.0) / 2.0 + (static_cast<double>(n) - 1.0) / 4.0 * z);
        std::int64_t bound = 0;
        // Converting a NaN or out-of-range double to an integer is undefined, so those cases are
        // settled before the cast.
        if (std::isnan(l))
            bound = 0;
        else if (l >= 9.2e18)
            bound = std::numeric_limits<std::int64_t>::max();
        else if (l <= -9.2e18)
            bound = std::numeric_limits<std::int64_t>::min();
        else
            bound = static_cast<std::int64_t>(l);
        n = bound < 1 ? 1 : (bound <= n ? bound : n);
    }
    const bool fired = TAVIX_TRY(eval_bool(env, init));
    if (!fired) return SampleOutcome{true, true};
    env.shift();
    if (!TAVIX_TRY(on_state(env))) return SampleOutcome{true, false};
    // The initial state was already reported, so n = 3 reports up to four states.
    for (std::int64_t i = 0; i < n; ++i) {
        const bool stepped = TAVIX_TRY(eval_bool(env, step));
        if (!stepped) return SampleOutcome{false, false};
        env.shift();
        if (!TAVIX_TRY(on_state(env))) return SampleOutcome{true, false};
    }
    return SampleOutcome{false, false};
}

Outcome<SampleOutcome> TestProducer::run_sample(evaluator::Env& env, const OnState& on_state) {
    const std::uint64_t start = env.picker.get_state();
    samples_run += 1;
    evaluator::ActionRun run = evaluator::execute_with_snapshots(test, env);
    bool interrupted = false;
    // Replayed before the result is examined, so a failing run's states are observed too.
    for (const evaluator::VarsSnapshot& s : run.snapshots) {
        env.storage->restore_vars(s);
        if (!TAVIX_TRY(on_state(env))) {
            interrupted = true;
            break;
        }
    }
    if (!run.result) {
        failed = true;
        failing_seed = start;
        errors.push_back(std::move(run.result).error());
        return SampleOutcome{true, true};
    }
    // A value that is not a Boolean is reported as the test's evaluation error.
    if (!run.result->is(runtime::Kind::Bool)) {
        failed = true;
        failing_seed = start;
        errors.push_back(ir::errors::expected_boolean());
        return SampleOutcome{true, true};
    }
    if (!run.result->bool_value()) {
        errors.push_back(ir::errors::test_returned_false());
        failed = true;
        failing_seed = start;
        return SampleOutcome{true, true};
    }
    // An unchanged picker state means the next sample would start from the same seed.
    return SampleOutcome{interrupted, env.picker.get_state() == start};
}

Outcome<bool> InvariantCheck::accept(evaluator::Env& env) {
    bool all = true;
    for (std::size_t i = 0; i < invariants.size(); ++i) {
        // Goes on after a violation so that each violated invariant is counted for this state; an
        // evaluation error returns at once.
        if (TAVIX_TRY(eval_bool(env, invariants[i]))) continue;
        handler.violated(i);
        all = false;
    }
    return all;
}

Outcome<bool> Reporting::accept(evaluator::Env& env, SampleEvent& event) {
    if (std::holds_alternative<SampleStart>(event)) {
        // Clearing at the start also drops flags left by a sample that errored and got no finish
        // event.
        std::fill(tracker.violation_flags->begin(), tracker.violation_flags->end(), false);
        return true;
    }
    SampleFinished& s = std::get<SampleFinished>(event);
    // Must precede the tracker call, which moves the family out of the event.
    if (aggregator) aggregator->record(s.family);
    tracker.record_sample(env, s.seed, s.violated, std::move(s.family), std::move(s.steps), std::move(s.log));
    return true;
}

} // namespace tavix::engine::simulator
