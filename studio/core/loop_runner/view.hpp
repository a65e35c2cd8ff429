#pragma once
// One project's snapshot of the model server's reads: the component rows and, by component
// key, spec rows (witnesses read in), issues, coverage, fixes and fixed bugs. The records are
// the loops protocol's own, so the dashboards read them as the server wrote them.
#include "common/json/json.hpp"
#include "studio/wire/records/component_model.hpp"
#include "studio/wire/records/coverage.hpp"
#include "studio/wire/records/fixes.hpp"
#include "studio/wire/records/issues.hpp"
#include "studio/wire/records/spec_rows.hpp"

#include <map>
#include <string>
#include <vector>

namespace tavix::studio::loop_runner {

struct LoopsView {
    std::vector<records::ComponentRow> components;
    std::map<std::string, records::SpecRow<json::Json>> specs;
    std::map<std::string, std::vector<records::IssueRow>> issues;
    std::map<std::string, records::CoverageView> coverage;
    std::map<std::string, records::FixesView> fixes;
    std::map<std::string, std::vector<records::FixedBugRow>> fixed_bugs;

    bool operator==(const LoopsView&) const = default;
};

} // namespace tavix::studio::loop_runner
