/*
 * Builds the key-ordered verdict map from a list of pairs.
 */
#include "studio/wire/lock/verdict.hpp"

namespace tavix::studio::lock {

FindingVerdicts verdict_set(std::vector<std::pair<std::string, FindingVerdict>> pairs) {
    FindingVerdicts out;
    // Plain insert would keep the first verdict instead.
    for (auto& [key, verdict] : pairs) out.insert_or_assign(std::move(key), std::move(verdict));
    return out;
}

} // namespace tavix::studio::lock
