/*
 * Normalises a finished mutant's broken-invariant list and turns mutant events into their one-line
 * JSON text.
 */
#include "engine/io/mutation_records.hpp"

#include <algorithm>

namespace tavix::engine::io {

MutantFinished MutantFinished::of(std::uint64_t index, std::vector<std::uint64_t> broken,
                                  std::vector<std::uint64_t> observing_traces, std::uint64_t samples, MutantEnd end) {
    // std::unique drops only neighbouring repeats, so the sort has to come first: {3, 1, 3}
    // becomes {1, 3, 3}, then {1, 3}.
    std::sort(broken.begin(), broken.end());
    broken.erase(std::unique(broken.begin(), broken.end()), broken.end());
    return MutantFinished{index, std::move(broken), std::move(observing_traces), samples, end};
}

std::string mutant_event_text(const MutantEvent& event) {
    // Numbers and fixed words only: writing cannot fail.
    return json::to_text_ordered(event.event).value_or(std::string());
}

} // namespace tavix::engine::io
