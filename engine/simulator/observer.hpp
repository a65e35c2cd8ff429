#pragma once
// Watches a sample's tracked observations after every state: which of them the sample
// reaches, in which order and at which length (its track family), and on request an action
// log. An expression observation counts on its rising edge; an action observation on every
// step whose action has its name.
#include "engine/checker/spec.hpp"
#include "engine/evaluator/env.hpp"
#include "engine/ir/tavix_error.hpp"
#include "engine/simulator/sample_events.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace tavix::engine::simulator {

class ObservationObserver {
public:
    // Log modes: 0 none; 1 observation hits; 2 expression hits and every step's action.
    ObservationObserver(const std::vector<checker::Observation>& observations, const std::vector<std::string>& names,
                        std::uint8_t log_mode);

    // After the sample's latest state was recorded. The first failing expression ends it.
    [[nodiscard]] std::expected<void, ir::TavixError> observe(evaluator::Env& env);

    // Empties the per-sample state.
    void reset();

    Family family;
    std::vector<std::size_t> steps;
    std::vector<bool> active;
    std::vector<evaluator::ActionRecord> log;

private:
    const std::vector<checker::Observation>& observations_;
    const std::vector<std::string>& names_;
    std::uint8_t log_mode_;
};

} // namespace tavix::engine::simulator
