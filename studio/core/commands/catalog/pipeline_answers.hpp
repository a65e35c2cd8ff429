#pragma once
// The answer of pipeline_get and the payload of the "pipeline-update" event: the controller's
// state of a component's pipeline. The controller builds it and both the command table and the
// event write it with the codec, so the page's type of it comes from this description.
#include "common/json/codec.hpp"
#include "studio/core/commands/catalog/component_answers.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavix::studio::commands::catalog {

// The task that owns the pipeline ended in an error, with its exit code (null when none).
struct PipelineAgentError {
    std::uint64_t task_id = 0;
    std::optional<std::int32_t> code;
};

// What the controller adds to the view's state of the pipeline.
struct PipelineFacts {
    std::string kind = "component";
    std::string repo_dir;
    std::vector<std::string> steps;                // the stages in their order
    std::optional<std::uint64_t> owner_task_id;    // null when no task owns the pipeline
    std::optional<PipelineAgentError> agent_error; // left out unless the owner ended in an error
    std::optional<std::string> navigate;           // where the page goes once ready, else null
};

// A component the view holds: its record (with its stage) and the controller's facts.
struct ComponentPipeline {
    ComponentRecord component;
    PipelineFacts facts;
};

// The component not made yet: only its key and stage.
struct NewComponentPipeline {
    std::string key;
    std::string stage;
    PipelineFacts facts;
};

// A state that could not be read: the view's or the controller's error text.
struct PipelineError {
    std::string key;
    std::string error;
};

using PipelineState = std::variant<ComponentPipeline, NewComponentPipeline, PipelineError>;

} // namespace tavix::studio::commands::catalog

namespace tavix::json {

#define TAVIX_PIPELINE_ANSWER(Type, ...)                                                                               \
    template <> struct Record<tavix::studio::commands::catalog::Type> {                                                \
        using T = tavix::studio::commands::catalog::Type;                                                              \
        static constexpr std::string_view name = #Type;                                                                \
        static constexpr auto fields = entries(__VA_ARGS__);                                                           \
    }

TAVIX_PIPELINE_ANSWER(PipelineAgentError, field<&T::task_id>("taskId"), field<&T::code>("code"));
TAVIX_PIPELINE_ANSWER(PipelineFacts, field<&T::kind>("kind"), field<&T::repo_dir>("repoDir"), field<&T::steps>("steps"),
                      field<&T::owner_task_id>("ownerTaskId"),
                      field<&T::agent_error>("agentError", Absent::Default, Write::SkipNone),
                      field<&T::navigate>("navigate"));
TAVIX_PIPELINE_ANSWER(ComponentPipeline, flatten<&T::component>(), flatten<&T::facts>());
TAVIX_PIPELINE_ANSWER(NewComponentPipeline, field<&T::key>("key"), field<&T::stage>("stage"), flatten<&T::facts>());
TAVIX_PIPELINE_ANSWER(PipelineError, field<&T::key>("key"), field<&T::error>("error"));

#undef TAVIX_PIPELINE_ANSWER

template <> struct Untagged<studio::commands::catalog::PipelineState> {
    static constexpr std::string_view name = "PipelineState";
};

} // namespace tavix::json
