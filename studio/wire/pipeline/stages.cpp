/*
 * Maps stages to their wire words and back, the reading side by trying the writing side's words,
 * and turns non-empty text into a key.
 */
#include "studio/wire/pipeline/stages.hpp"

namespace tavix::studio::pipeline {

std::string_view stage_word(StageId stage) {
    return stage == StageId::Generate ? "generate" : "ready";
}

std::optional<StageId> stage_from_wire(std::string_view text) {
    // Case and spaces count: "Ready" or "ready " equals neither word and gives none.
    for (StageId stage : graph::COMPONENT_STAGES)
        if (stage_word(stage) == text) return stage;
    return std::nullopt;
}

Result<PipelineKey> PipelineKey::parse(std::string_view text) {
    if (text.empty()) return fail("empty pipeline key");
    // The constructor is private, so outside callers get a key from text only through the check
    // above.
    return PipelineKey(std::string(text));
}

} // namespace tavix::studio::pipeline
