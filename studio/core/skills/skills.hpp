#pragma once
// The operator skills: installed into an agent's skill folder in the project, each skill
// folder fingerprinted in its marker so an unchanged skill is left as it is.
#include "common/expected.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::studio::skills {

// The agent's skill folder in the project (".claude/skills", ".agents/skills", ...).
std::string_view skill_folder(std::string_view agent);
// The skills installed for the agent, in order.
std::vector<std::string_view> skills_for(std::string_view agent);

// 16 lower-case hex digits of FNV-1a over each file's full path and SHA-256 digest; none
// when the skill has no embedded files.
std::optional<std::string> fingerprint(std::string_view skill);

// The project-relative skill folders, one per skill, whether written, up to date or left alone.
[[nodiscard]] Result<std::vector<std::string>> install_project_skill(const std::filesystem::path& project,
                                                                     std::string_view agent);
// Brings one skill folder up to date; false when an unmanaged folder was left alone.
[[nodiscard]] Result<bool> sync_skill_dir(const std::filesystem::path& target, std::string_view skill);
[[nodiscard]] Status remove_project_skill(const std::filesystem::path& project, std::string_view agent);
[[nodiscard]] Status remove_retired_project_skills(const std::filesystem::path& project, std::string_view agent);
// The managed skill folders earlier releases put under $HOME/.agents/skills and $HOME/.claude/skills.
[[nodiscard]] Status remove_legacy_global_skills();
[[nodiscard]] Status remove_managed_skill(const std::filesystem::path& folder);

} // namespace tavix::studio::skills
