// The readers and writers of these records, compiled once for every file that uses them.
#include "studio/wire/lock/subject.hpp"
#include "studio/wire/lock/verdict.hpp"

namespace tavix::json {

TAVIX_JSON_INSTANTIATE(studio::lock::subject::GuardId);
TAVIX_JSON_INSTANTIATE(studio::lock::subject::Observation);
TAVIX_JSON_INSTANTIATE(studio::lock::subject::Family);
TAVIX_JSON_INSTANTIATE(studio::lock::subject::GuardScenario);
TAVIX_JSON_INSTANTIATE(studio::lock::subject::Property);
TAVIX_JSON_INSTANTIATE(studio::lock::Subject);
TAVIX_JSON_INSTANTIATE(studio::lock::FindingVerdict);

} // namespace tavix::json
