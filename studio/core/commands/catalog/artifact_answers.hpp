#pragma once
// The answer of pipeline_artifact: what a component's pipeline has produced so far, the landed
// or drafted specification or a running step's draft. Apart from the other component answers,
// since a step's draft carries the agents' draft records (step_drafts.hpp), which only the
// artifact's readers need.
#include "common/json/codec.hpp"
#include "studio/wire/records/step_drafts.hpp"

#include <optional>
#include <string>
#include <variant>

namespace tavix::studio::commands::catalog {

// pipeline_artifact: what the component's pipeline has produced so far. Without it only
// "exists": false is written.
struct SpecArtifact {
    bool exists = false;
    std::optional<bool> draft; // true for the draft a running loop writes, left out for the landed file
    std::optional<std::string> path;
    std::optional<std::string> text;
};

struct DraftFileText {
    std::string path;
    std::string text;
};

struct StepArtifact {
    bool exists = false;
    std::optional<std::string> loop;
    // Written as null when the step has none.
    std::optional<std::optional<records::LoopDraft>> made;
    std::optional<std::optional<DraftFileText>> spec;
};
using PipelineArtifact = std::variant<SpecArtifact, StepArtifact>;

} // namespace tavix::studio::commands::catalog

namespace tavix::json {

#define TAVIX_ARTIFACT_ANSWER(Type, ...)                                                                               \
    template <> struct Record<tavix::studio::commands::catalog::Type> {                                                \
        using T = tavix::studio::commands::catalog::Type;                                                              \
        static constexpr std::string_view name = #Type;                                                                \
        static constexpr auto fields = entries(__VA_ARGS__);                                                           \
    }

TAVIX_ARTIFACT_ANSWER(SpecArtifact, field<&T::exists>("exists"),
                      field<&T::draft>("draft", Absent::Default, Write::SkipNone),
                      field<&T::path>("path", Absent::Default, Write::SkipNone),
                      field<&T::text>("text", Absent::Default, Write::SkipNone));
TAVIX_ARTIFACT_ANSWER(DraftFileText, field<&T::path>("path"), field<&T::text>("text"));
TAVIX_ARTIFACT_ANSWER(StepArtifact, field<&T::exists>("exists"),
                      field<&T::loop>("loop", Absent::Default, Write::SkipNone),
                      field<&T::made>("made", Absent::Default, Write::SkipNone),
                      field<&T::spec>("spec", Absent::Default, Write::SkipNone));

#undef TAVIX_ARTIFACT_ANSWER

template <> struct Tagged<studio::commands::catalog::PipelineArtifact> {
    static constexpr std::string_view name = "PipelineArtifact";
    static constexpr std::string_view tag = "artifact";
    static constexpr auto variants = entries(variant_of<studio::commands::catalog::SpecArtifact>("spec", "Spec"),
                                             variant_of<studio::commands::catalog::StepArtifact>("step", "Step"));
};

} // namespace tavix::json
