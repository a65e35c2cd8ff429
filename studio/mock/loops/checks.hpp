#pragma once
// The demo fixtures: for each modelled demo component what the real model server would have
// produced once all its loops ran. Embedded in the program, parsed once per process.
#include "common/json/codec.hpp"
#include "studio/wire/records/coverage.hpp"
#include "studio/wire/records/fixes.hpp"
#include "studio/wire/records/issues.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavix::studio::tavix_studio_mock::loops::checks {

struct Committed {
    std::string main{};                                     // "<key>/<key>.tvx", relative to the model folder
    std::string source{};                                   // the file's text
    std::map<std::string, json::Json> observation_traces{}; // KTF trace documents
};

struct Checks {
    Committed spec{};
    std::vector<studio::records::IssueRow> issues{};
    studio::records::CoverageView coverage{};
    studio::records::FixesView fixes{};
    std::optional<std::string> triage_tests{};
    std::map<std::string, json::Json> explanations{};
    std::map<std::string, json::Json> trace_summaries{};
};

// The embedded documents as (key, text), in the order return, order, saga, fulfillment.
const std::vector<std::pair<std::string, std::string_view>>& fixture_list();

// Parses one document; the error names line and column.
[[nodiscard]] Result<Checks> parse(std::string_view text);

const Checks* of(const std::string& key);
std::optional<std::pair<std::string, const Checks*>> by_main(const std::string& path);

} // namespace tavix::studio::tavix_studio_mock::loops::checks

namespace tavix::json {

template <> struct Record<studio::tavix_studio_mock::loops::checks::Committed> {
    using T = studio::tavix_studio_mock::loops::checks::Committed;
    static constexpr std::string_view name = "Committed";
    static constexpr auto fields = entries(field<&T::main>("main"), field<&T::source>("source"),
                                           field<&T::observation_traces>("observationTraces"));
};

template <> struct Record<studio::tavix_studio_mock::loops::checks::Checks> {
    using T = studio::tavix_studio_mock::loops::checks::Checks;
    static constexpr std::string_view name = "Checks";
    static constexpr auto fields =
        entries(field<&T::spec>("spec"), field<&T::issues>("issues"), field<&T::coverage>("coverage"),
                field<&T::fixes>("fixes"), field<&T::triage_tests>("triageTests", Absent::Default, Write::SkipNone),
                field<&T::explanations>("explanations"), field<&T::trace_summaries>("traceSummaries"));
};

} // namespace tavix::json
