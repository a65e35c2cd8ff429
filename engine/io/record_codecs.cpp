// The readers and writers of the command records, compiled once for every file that uses them.
#include "engine/io/diff_records.hpp"
#include "engine/io/evaluate_at_state_records.hpp"
#include "engine/io/explain_records.hpp"
#include "engine/io/model_check_records.hpp"
#include "engine/io/mutation_records.hpp"
#include "engine/io/oracle_replay_records.hpp"
#include "engine/io/parsed_tavix.hpp"
#include "engine/io/simulate_records.hpp"
#include "engine/io/smart_simulate_records.hpp"
#include "engine/io/test_records.hpp"
#include "engine/io/validate_records.hpp"

namespace tavix::json {

// The READ form is used for the request records, which the engine takes in; the plain form is used
// for records that are also written out. A record that starts being written must move from the
// first to the second.
TAVIX_JSON_INSTANTIATE_READ(engine::io::DiffInput);
TAVIX_JSON_INSTANTIATE_READ(engine::io::EvaluateAtStateInput);
TAVIX_JSON_INSTANTIATE(engine::io::Node);
TAVIX_JSON_INSTANTIATE(engine::io::Run);
TAVIX_JSON_INSTANTIATE(engine::io::Explanation);
TAVIX_JSON_INSTANTIATE_READ(engine::io::ModelCheckInput);
TAVIX_JSON_INSTANTIATE(engine::io::ModelCheckStatistics);
TAVIX_JSON_INSTANTIATE(engine::io::Mutation);
TAVIX_JSON_INSTANTIATE(engine::io::MutantStarted);
TAVIX_JSON_INSTANTIATE(engine::io::MutantFinished);
// The instantiation is for the variant held inside MutantEvent, next to the two event records
// above.
TAVIX_JSON_INSTANTIATE(engine::io::MutantEvent::Variant);
TAVIX_JSON_INSTANTIATE_READ(engine::io::OracleReplayInput);
TAVIX_JSON_INSTANTIATE(engine::io::GuardConjunct);
// ParsedTavix, which holds these rules, is not listed, because its readers are ordinary functions
// defined in parsed_tavix.cpp.
TAVIX_JSON_INSTANTIATE(engine::io::TransitionRule);
TAVIX_JSON_INSTANTIATE_READ(engine::io::SimulateInput);
TAVIX_JSON_INSTANTIATE_READ(engine::io::SmartSimulateInput);
TAVIX_JSON_INSTANTIATE_READ(engine::io::TestInput);
TAVIX_JSON_INSTANTIATE_READ(engine::io::SmartTestInput);
TAVIX_JSON_INSTANTIATE_READ(engine::io::ValidateInput);

} // namespace tavix::json
