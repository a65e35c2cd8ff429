#pragma once
// Whether the model server can run work at all, asked before paused work is resumed: the
// usage limit, a credential store, a signed-in provider and a usable model for each tier.
#include "studio/core/context/ctx.hpp"
#include "studio/core/mcp/boundary/boundary.hpp"
#include "studio/core/rt/task.hpp"
#include "studio/wire/loops_wire/model.hpp"
#include "studio/wire/loops_wire/usage_report.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavix::studio::start_gate {

struct Refusal {
    std::string sentence; // to the agent, naming what the person can do
    mcp::FailureClass klass = mcp::FailureClass::Missing;

    static Refusal missing(std::string sentence) { return {std::move(sentence), mcp::FailureClass::Missing}; }
};

// None or one refusal; the text of a failure that kept the gate from deciding.
rt::Task<std::expected<std::optional<Refusal>, std::string>> refusal(Ctx ctx, const mcp::Services& services,
                                                                     std::filesystem::path project);

// The pieces, for the tests.
std::optional<Refusal> usage_refusal(const loops_wire::UsageReport& report);
// "$12.50"; a negative amount is written as $0.00.
std::string dollars(double amount);
std::optional<Refusal> tier_refusal(const loops_wire::TierModels& models,
                                    const std::vector<loops_wire::ModelInfo>& listed);

} // namespace tavix::studio::start_gate
