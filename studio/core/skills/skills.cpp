/*
 * Copies the embedded skill files into an agent's folder in a project and uses a fingerprint to
 * avoid needless rewrites. install_project_skill hands each of the agent's skills to
 * sync_skill_dir, which leaves an unmanaged folder alone, stops early when the marker matches, and
 * otherwise clears the folder and writes it anew with the fingerprint in its marker. The removal
 * functions all end in remove_managed_skill, so being managed decides there too what may be
 * deleted.
 */
#include "studio/core/skills/skills.hpp"

#include "common/json/json.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "studio/assets/embedded.hpp"
#include "studio/core/managed_folders/managed.hpp"
#include "studio/core/paths/compare.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

namespace tavix::studio::skills {

namespace fs = std::filesystem;
namespace mf = managed_folders;

namespace {

// The install order for agents that get the full set; project removal tries all four for every
// agent.
constexpr std::string_view kAllSkills[] = {"tavix-studio", "tavix-setup", "tavix-review", "tavix-base"};
constexpr std::string_view kRetired[] = {"tavix-supported-dev", "tavix-studio-operator"};

// The slash closes the name, so "tavix-studio" does not also match files under
// "tavix-studio-operator/". The result points into the embedded list and copies nothing.
std::vector<const assets::EmbeddedFile*> files_of(std::string_view skill) {
    std::vector<const assets::EmbeddedFile*> out;
    const std::string prefix = std::string(skill) + "/";
    for (const auto& file : assets::OperatorSkills().files())
        if (file.path.starts_with(prefix)) out.push_back(&file);
    return out;
}

// A marker that is missing, not UTF-8, not a JSON object or without a string version counts as out
// of date, which leads to a rewrite and not an error. Only the marker is read, so extra files in
// the folder do not matter.
bool up_to_date(const fs::path& target, std::string_view print) {
    std::ifstream in(target / mf::kMarkerName, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    if (!is_valid_utf8(text.str())) return false;
    auto marker = json::parse(text.str());
    if (!marker || !marker->is_object()) return false;
    auto version = marker->find("version");
    return version != marker->end() && version->is_string() && version->get<std::string>() == print;
}

// Looks at the entry itself without following a link, so a dangling symlink counts as present,
// where fs::exists would say no.
bool exists_at_all(const fs::path& p) {
    std::error_code ec;
    (void)fs::symlink_status(p, ec);
    return !ec;
}

} // namespace

std::string_view skill_folder(std::string_view agent) {
    if (agent == "claude") return ".claude/skills";
    if (agent == "opencode") return ".opencode/skills";
    if (agent == "pi") return ".pi/skills";
    return ".agents/skills";
}

// Tests the same three names as skill_folder, so the full set goes only to .agents/skills.
std::vector<std::string_view> skills_for(std::string_view agent) {
    if (agent == "claude" || agent == "opencode" || agent == "pi") return {"tavix-studio"};
    return {std::begin(kAllSkills), std::end(kAllSkills)};
}

std::optional<std::string> fingerprint(std::string_view skill) {
    auto files = files_of(skill);
    if (files.empty()) return std::nullopt;
    std::uint64_t hash = 0xcbf29ce484222325ull;
    auto mix = [&](std::string_view bytes) {
        for (char c : bytes) {
            // Where char is signed, a byte such as 0xFF would widen to all ones and flip the upper
            // hash bits too; the cast keeps it to eight bits.
            hash ^= static_cast<unsigned char>(c);
            hash *= 0x100000001b3ull;
        }
    };
    // The path is mixed in so that a rename changes the result even when the bytes stay the same.
    // The order of the embedded list counts as well.
    for (const auto* file : files) {
        mix(file->path);
        auto digest = crypto::sha256(file->bytes);
        mix(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
    }
    return fmt::format("{:016x}", hash);
}

Result<bool> sync_skill_dir(const fs::path& target, std::string_view skill) {
    auto files = files_of(skill);
    if (files.empty()) return fail(fmt::format("no embedded files for skill {}", skill));
    // The empty check above covers the one case in which fingerprint returns none.
    const std::string print = *fingerprint(skill);
    if (exists_at_all(target)) {
        // This has to come before remove_all below, or a user's own folder of the same name would
        // be deleted.
        if (!mf::is_managed(target)) {
            log_plain("skills sync: {} exists and is not Studio-managed; leaving it alone", paths::text(target));
            return false;
        }
        if (up_to_date(target, print)) return true;
        std::error_code ec;
        // Clearing first keeps files that the skill no longer contains from staying behind.
        fs::remove_all(target, ec);
        if (ec) return fail(fmt::format("clear {}: {}", paths::text(target), ec.message()));
    }
    std::vector<mf::FolderFile> contents;
    // The path loses the skill name and its slash: for "tavix-studio" that is 13 characters, so
    // "tavix-studio/references/review.md" becomes "references/review.md".
    for (const auto* file : files)
        contents.push_back({std::string(file->path.substr(skill.size() + 1)), std::string(file->bytes)});
    TAVIX_TRY_VOID(mf::write_managed_folder(target, contents, skill, print));
    return true;
}

Result<std::vector<std::string>> install_project_skill(const fs::path& project, std::string_view agent) {
    std::vector<std::string> placed;
    for (auto skill : skills_for(agent)) {
        std::string relative = fmt::format("{}/{}", skill_folder(agent), skill);
        TAVIX_TRY(sync_skill_dir(project / relative, skill));
        placed.push_back(std::move(relative));
    }
    // Runs after the loop, so a failed install leaves the retired folders in place.
    TAVIX_TRY_VOID(remove_retired_project_skills(project, agent));
    return placed;
}

Status remove_project_skill(const fs::path& project, std::string_view agent) {
    const fs::path folder = project / skill_folder(agent);
    for (auto skill : kAllSkills) TAVIX_TRY_VOID(remove_managed_skill(folder / skill));
    return remove_retired_project_skills(project, agent);
}

Status remove_retired_project_skills(const fs::path& project, std::string_view agent) {
    const fs::path folder = project / skill_folder(agent);
    for (auto skill : kRetired) TAVIX_TRY_VOID(remove_managed_skill(folder / skill));
    return {};
}

Status remove_legacy_global_skills() {
    const char* home = std::getenv("HOME");
    if (!home) return fail("HOME not set");
    for (std::string_view place : {".agents/skills", ".claude/skills"}) {
        std::error_code ec;
        fs::directory_iterator it(fs::path(home) / place, ec);
        // A place that is missing or cannot be opened is skipped, not reported.
        if (ec) continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            std::error_code kind_ec;
            // is_directory follows links, so the second test is what keeps a linked folder
            // elsewhere from being taken for one here.
            if (!it->is_directory(kind_ec) || it->is_symlink(kind_ec)) continue;
            TAVIX_TRY_VOID(remove_managed_skill(it->path()));
        }
    }
    return {};
}

Status remove_managed_skill(const fs::path& folder) {
    return mf::remove_managed(folder);
}

} // namespace tavix::studio::skills
