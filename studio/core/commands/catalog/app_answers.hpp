#pragma once
// The answer records of the application, demo, analytics and provider commands (dialogs,
// links, the launch's features, the demo panel's state, the analytics consent and scope, a bug
// report sent, the usage report, the provider accounts and the models per task): the bodies
// build them and the command table writes them with the codec, so the page's types of these
// answers come from the descriptions that write them.
#include "common/json/codec.hpp"
#include "studio/wire/loops_wire/limits.hpp"
#include "studio/wire/loops_wire/model.hpp"
#include "studio/wire/loops_wire/provider.hpp"
#include "studio/wire/loops_wire/usage_report.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavix::studio::commands::catalog {

// The answer of a dialog or link command when this launch has no window: the page shows the
// dialog itself, or opens the link itself.
struct DelegateToPage {
    bool delegate = true;
    std::optional<std::string> url; // open_url: the link to open
};

// pick_folder: the chosen folder, or the page chooses; none when the person cancelled.
using FolderPick = std::variant<std::string, DelegateToPage>;

// confirm_dialog: the person's answer, or the page asks.
using Confirmation = std::variant<bool, DelegateToPage>;

// What every analytics event of this launch carries.
struct LaunchTags {
    bool geoip_disable = true;
    std::string app_version;
    std::string os;
    std::string surface;
    std::optional<std::string> via; // the launch route, for the command-line subcommands
};

// The page's own analytics settings (the window's script and the features answer).
struct TelemetryConfig {
    std::string distinct_id;
    bool enabled = false;
    std::string host;
    std::string key; // the analytics project's key, shown to the page
    bool opt_out = false;
    std::string session_id;
    LaunchTags tags;
};

// features: what this launch offers the page.
struct Features {
    bool demo = false;
    bool reporting = false; // crash reports can be sent
    TelemetryConfig telemetry;
};

// mock_scenario: the demo panel's state.
struct DemoScenarioState {
    bool demo_project = false;
    bool loops_error_armed = false;
    bool loops_late_error_armed = false;
    bool loops_fix_disputed_armed = false;
    std::optional<std::string> loops_proofs_due;        // the component whose bug proofs are due
    std::optional<std::string> loops_coverage_outdated; // the component whose coverage is outdated
};

// telemetry_scope: the hashed identities of a project and one of its components.
struct TelemetryScope {
    std::string project_id;
    std::optional<std::string> component_id; // none without a component
    bool operator==(const TelemetryScope&) const = default;
};

// usage_report: the saved limit and the model server's report, or why there is none.
struct UsageReportAnswer {
    std::optional<loops_wire::UsageLimit> limit;
    std::optional<loops_wire::UsageReport> report;
    std::optional<std::string> report_error; // none without an open project
};

// loops_providers: the credential store chosen and, with one, the model server's providers.
struct ProviderList {
    std::vector<loops_wire::ProviderStatus> providers;
    std::optional<std::string> store; // none until the person chose where credentials live
};

// loops_models: the models on offer, the model chosen for each task tier and the recommended one.
struct ModelChoices {
    std::vector<loops_wire::ModelInfo> available; // none without a credential store
    loops_wire::TierModels chosen;
    loops_wire::TierModels recommended;
};

// telemetry_status: the analytics consent as the settings view shows it.
struct TelemetryStatus {
    bool available = false;       // analytics can run in this launch
    bool opt_out = false;         // the person said no
    bool sending = false;         // available and not opted out
    bool ask = false;             // the consent is still to be asked
    bool error_reporting = false; // crash reports are sent
};

// bug_report: whether the report went out.
struct BugReportSent {
    bool sent = false;
};

} // namespace tavix::studio::commands::catalog

namespace tavix::json {

#define TAVIX_APP_ANSWER(Type, ...)                                                                                    \
    template <> struct Record<tavix::studio::commands::catalog::Type> {                                                \
        using T = tavix::studio::commands::catalog::Type;                                                              \
        static constexpr std::string_view name = #Type;                                                                \
        static constexpr auto fields = entries(__VA_ARGS__);                                                           \
    }

TAVIX_APP_ANSWER(DelegateToPage, field<&T::delegate>("delegate"),
                 field<&T::url>("url", Absent::Default, Write::SkipNone));
TAVIX_APP_ANSWER(LaunchTags, field<&T::geoip_disable>("$geoip_disable"), field<&T::app_version>("app_version"),
                 field<&T::os>("os"), field<&T::surface>("surface"),
                 field<&T::via>("via", Absent::Default, Write::SkipNone));
TAVIX_APP_ANSWER(TelemetryConfig, field<&T::distinct_id>("distinctId"), field<&T::enabled>("enabled"),
                 field<&T::host>("host"), field<&T::key>("key"), field<&T::opt_out>("optOut"),
                 field<&T::session_id>("sessionId"), field<&T::tags>("tags"));
TAVIX_APP_ANSWER(Features, field<&T::demo>("demo"), field<&T::reporting>("reporting"),
                 field<&T::telemetry>("telemetry"));
TAVIX_APP_ANSWER(DemoScenarioState, field<&T::demo_project>("demoProject"),
                 field<&T::loops_error_armed>("loopsErrorArmed"),
                 field<&T::loops_late_error_armed>("loopsLateErrorArmed"),
                 field<&T::loops_fix_disputed_armed>("loopsFixDisputedArmed"),
                 field<&T::loops_proofs_due>("loopsProofsDue"),
                 field<&T::loops_coverage_outdated>("loopsCoverageOutdated"));
TAVIX_APP_ANSWER(TelemetryScope, field<&T::project_id>("project_id"),
                 field<&T::component_id>("component_id", Absent::Default, Write::SkipNone));
TAVIX_APP_ANSWER(UsageReportAnswer, field<&T::limit>("limit"), field<&T::report>("report"),
                 field<&T::report_error>("reportError", Absent::Default, Write::SkipNone));

TAVIX_APP_ANSWER(ProviderList, field<&T::providers>("providers"), field<&T::store>("store"));
TAVIX_APP_ANSWER(ModelChoices, field<&T::available>("available"), field<&T::chosen>("chosen"),
                 field<&T::recommended>("recommended"));

TAVIX_APP_ANSWER(TelemetryStatus, field<&T::available>("available"), field<&T::opt_out>("optOut"),
                 field<&T::sending>("sending"), field<&T::ask>("ask"), field<&T::error_reporting>("errorReporting"));
TAVIX_APP_ANSWER(BugReportSent, field<&T::sent>("sent"));

#undef TAVIX_APP_ANSWER

template <> struct Untagged<tavix::studio::commands::catalog::FolderPick> {
    static constexpr std::string_view name = "FolderPick";
};

template <> struct Untagged<tavix::studio::commands::catalog::Confirmation> {
    static constexpr std::string_view name = "Confirmation";
};

} // namespace tavix::json
