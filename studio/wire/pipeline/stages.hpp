#pragma once
// The component pipeline's stages: "generate" (the model is being written), then "ready"
// (it exists). A pipeline has no record of its own: its stage is read from the model
// server's view every time it is needed.
#include "common/expected.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::studio::pipeline {

enum class StageId { Generate, Ready };

namespace graph {
inline constexpr std::array<StageId, 2> COMPONENT_STAGES{StageId::Generate, StageId::Ready};
}

std::string_view stage_word(StageId stage);
// The stage whose word equals the text exactly; none otherwise.
std::optional<StageId> stage_from_wire(std::string_view text);

// The key of one pipeline: never empty.
class PipelineKey {
public:
    // Refused with "empty pipeline key".
    [[nodiscard]] static Result<PipelineKey> parse(std::string_view text);
    const std::string& text() const { return text_; }

private:
    explicit PipelineKey(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

} // namespace tavix::studio::pipeline
