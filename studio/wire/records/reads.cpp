/*
 * Sums the issue list sizes of a page's components, so a repeated issue counts again.
 */
#include "studio/wire/records/reads.hpp"

namespace tavix::studio::records::reads {

std::uint64_t ProjectDashboardPage::issues() const {
    std::uint64_t total = 0;
    for (const auto& summary : components) total += summary.issues.size();
    return total;
}

} // namespace tavix::studio::records::reads
