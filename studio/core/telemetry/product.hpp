#pragma once
// Events about the product's main work: a decision on a finding, the start and end of the
// discovery of a described component, and findings shown to an outside coding agent.
#include "studio/core/telemetry/envelope.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::studio::telemetry {

void finding_marked(const std::filesystem::path& project, std::string_view component, std::string_view kind,
                    std::string_view disposition);
void custom_component_started(const std::filesystem::path& project, std::string_view component,
                              std::string_view description, const std::optional<std::string>& via);
void custom_component_ended(const std::filesystem::path& project, std::string_view component, std::string_view outcome,
                            std::uint64_t seconds, const std::optional<std::string>& via);
void findings_shown_to_agent(const std::filesystem::path& project, std::string_view component, std::uint64_t count,
                             const McpCaller& caller);

} // namespace tavix::studio::telemetry
