#pragma once
// The answer records of the component commands: the component list and map (the component
// bodies and the lifecycle commands answer them), the set-up state each component shows, and
// the name of the component page, whose record is described with the views above this floor.
// The bodies build them and the command table writes them with the codec, so the page's types
// of these answers come from the descriptions that write them.
#include "common/json/codec.hpp"
#include "studio/wire/records/component_words.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavix::studio::commands::catalog {

struct ComponentOperation {
    std::string signature;
    records::OperationKind kind = records::OperationKind::Mutates;
};

// How far the component's set-up went: untouched, in progress (at a stage, with the task that
// works on it, null when none) or ready.
struct SetupUntouched {};
struct SetupInProgress {
    std::string stage;
    std::optional<std::uint64_t> worker;
};
struct SetupReady {};
using ComponentSetup = std::variant<SetupUntouched, SetupInProgress, SetupReady>;

// A set-up that did not finish: how it ended, or {"paused": why}.
enum class SetupEnd { Running, Stopped, Failed };
struct SetupPaused {
    std::string paused;
};
using UnfinishedSetup = std::variant<SetupEnd, SetupPaused>;

// One component as the dashboards show it: the model server's row with what this instance
// knows (the owning task, the unfinished set-up) and what the dashboards derive from both.
struct ComponentRecord {
    std::string source = "loops";
    std::string key;
    std::string name;
    std::string description;
    records::Role role = records::Role::Central;
    records::ComponentOrigin origin = records::ComponentOrigin::Scan;
    std::optional<std::string> definition;   // left out when none
    std::optional<std::string> discarded_at; // left out when none
    std::vector<std::string> dependencies;
    std::vector<std::string> paths;
    std::vector<std::string> test_paths;
    std::vector<std::string> modelled_paths;
    std::vector<std::string> test_files; // sorted, distinct
    std::vector<ComponentOperation> operations;
    std::vector<std::string> headline_properties;
    std::vector<std::string> adversary_surface; // the threats' phrases
    std::string spec_hints;
    std::string state;
    std::uint32_t rank = 0; // 0: unranked
    std::string spec;       // the main specification file; empty without a spec row
    std::string stage;      // "ready" or "generate"
    ComponentSetup setup;
    std::optional<UnfinishedSetup> unfinished; // null when the set-up did not stop half-way
    bool specified = false;
    bool model_missing = false;
    bool model_outdated = false;
    bool model_incomplete = false;
    bool intent_extracted = false;
    std::uint64_t tests = 0; // distinct linked test names
};

// components_list (and the lifecycle commands): the components that have a spec row.
struct ComponentList {
    std::vector<ComponentRecord> components;
    std::string project_dir;
    std::string project_key;
};

// component_map: every component, none when the project has no component at all.
struct ComponentMap {
    bool exists = false;
    std::optional<std::vector<ComponentRecord>> components; // left out when none exist
};

// load_component_report answers the component page (studio/core/loops_view/page_records.hpp),
// described with the views the catalog does not reach: the list names it by the name the
// views' TypeScript gives it, and the catalog's test checks that the row's record has it.
struct ComponentPageAnswer {
    static constexpr std::string_view view_record = "ComponentPage";
};

} // namespace tavix::studio::commands::catalog

namespace tavix::json {

template <> struct Words<studio::commands::catalog::SetupEnd> {
    using E = studio::commands::catalog::SetupEnd;
    static constexpr std::array<std::pair<std::string_view, E>, 3> words{
        {{"running", E::Running}, {"stopped", E::Stopped}, {"failed", E::Failed}}};
};

#define TAVIX_COMPONENT_ANSWER(Type, ...)                                                                              \
    template <> struct Record<tavix::studio::commands::catalog::Type> {                                                \
        using T = tavix::studio::commands::catalog::Type;                                                              \
        static constexpr std::string_view name = #Type;                                                                \
        static constexpr auto fields = entries(__VA_ARGS__);                                                           \
    }

TAVIX_COMPONENT_ANSWER(ComponentOperation, field<&T::signature>("signature"), field<&T::kind>("kind"));
TAVIX_COMPONENT_ANSWER(SetupUntouched);
TAVIX_COMPONENT_ANSWER(SetupInProgress, field<&T::stage>("stage"), field<&T::worker>("worker"));
TAVIX_COMPONENT_ANSWER(SetupReady);
TAVIX_COMPONENT_ANSWER(SetupPaused, field<&T::paused>("paused"));
TAVIX_COMPONENT_ANSWER(ComponentRecord, field<&T::source>("source"), field<&T::key>("key"), field<&T::name>("name"),
                       field<&T::description>("description"), field<&T::role>("role"), field<&T::origin>("origin"),
                       field<&T::definition>("definition", Absent::Default, Write::SkipNone),
                       field<&T::discarded_at>("discardedAt", Absent::Default, Write::SkipNone),
                       field<&T::dependencies>("dependencies"), field<&T::paths>("paths"),
                       field<&T::test_paths>("testPaths"), field<&T::modelled_paths>("modelledPaths"),
                       field<&T::test_files>("testFiles"), field<&T::operations>("operations"),
                       field<&T::headline_properties>("headlineProperties"),
                       field<&T::adversary_surface>("adversarySurface"), field<&T::spec_hints>("specHints"),
                       field<&T::state>("state"), field<&T::rank>("rank"), field<&T::spec>("spec"),
                       field<&T::stage>("stage"), field<&T::setup>("setup"), field<&T::unfinished>("unfinished"),
                       field<&T::specified>("specified"), field<&T::model_missing>("modelMissing"),
                       field<&T::model_outdated>("modelOutdated"), field<&T::model_incomplete>("modelIncomplete"),
                       field<&T::intent_extracted>("intentExtracted"), field<&T::tests>("tests"));
TAVIX_COMPONENT_ANSWER(ComponentList, field<&T::components>("components"), field<&T::project_dir>("projectDir"),
                       field<&T::project_key>("projectKey"));
TAVIX_COMPONENT_ANSWER(ComponentMap, field<&T::exists>("exists"),
                       field<&T::components>("components", Absent::Default, Write::SkipNone));

#undef TAVIX_COMPONENT_ANSWER

template <> struct Tagged<studio::commands::catalog::ComponentSetup> {
    static constexpr std::string_view name = "ComponentSetup";
    static constexpr std::string_view tag = "state";
    static constexpr auto variants =
        entries(variant_of<studio::commands::catalog::SetupUntouched>("untouched", "Untouched"),
                variant_of<studio::commands::catalog::SetupInProgress>("in_progress", "InProgress"),
                variant_of<studio::commands::catalog::SetupReady>("ready", "Ready"));
};

template <> struct Untagged<studio::commands::catalog::UnfinishedSetup> {
    static constexpr std::string_view name = "UnfinishedSetup";
};

} // namespace tavix::json
