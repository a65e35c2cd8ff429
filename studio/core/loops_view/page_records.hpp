#pragma once
// The component page as a record: the component bundle with what the page adds on top of it
// (page.cpp), described once so that its JSON and the page's TypeScript come from one
// description. The cards' decisions and the fixed findings' branch and pull request are the
// bundle's own optional members, left out until the page fills them in.
#include "common/json/codec.hpp"
#include "studio/core/loop_runner/run_failure.hpp"
#include "studio/core/loops_view/bundle_records.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavix::studio::loops_view {

struct ComponentPage {
    ComponentBundle bundle;
    bool proposing_fixes = false;
    std::map<std::string, loop_runner::RunFailure> run_failures; // by loop
    std::optional<json::Json> model_drift;                       // the model server's report, as it is
};

// One specified component among the unexpected findings: its bundle with the person's
// verdicts on the cards.
struct UnexpectedComponent {
    ComponentBundle bundle;
    std::string key;
    std::string name;
};

// unexpected_findings: the specified components, in the view's order.
struct UnexpectedFindings {
    std::vector<UnexpectedComponent> components;
};

} // namespace tavix::studio::loops_view

namespace tavix::json {

template <> struct Record<studio::loops_view::ComponentPage> {
    using T = studio::loops_view::ComponentPage;
    static constexpr std::string_view name = "ComponentPage";
    static constexpr auto fields = entries(flatten<&T::bundle>(), field<&T::proposing_fixes>("proposingFixes"),
                                           field<&T::run_failures>("runFailures"),
                                           field<&T::model_drift>("modelDrift", Absent::Default, Write::SkipNone));
};

template <> struct Record<studio::loops_view::UnexpectedComponent> {
    using T = studio::loops_view::UnexpectedComponent;
    static constexpr std::string_view name = "UnexpectedComponent";
    static constexpr auto fields = entries(field<&T::bundle>("bundle"), field<&T::key>("key"), field<&T::name>("name"));
};

template <> struct Record<studio::loops_view::UnexpectedFindings> {
    using T = studio::loops_view::UnexpectedFindings;
    static constexpr std::string_view name = "UnexpectedFindings";
    static constexpr auto fields = entries(field<&T::components>("components"));
};

} // namespace tavix::json
