#pragma once
// The program's own document about a checkout, "studio.json" in its store (the user's
// verdicts on findings), the folders its components' reports are saved in, and the small
// JSON forms the dashboards and component commands take from the project state.
//
// studio.json is the only copy of the user's verdicts: it is replaced atomically, a
// read-modify-write holds DOCUMENT, and a file that exists but does not parse is never
// written over.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/core/store/project_store.hpp"
#include "studio/wire/lock/verdict.hpp"
#include "studio/wire/pipeline/defs.hpp"
#include "studio/wire/pipeline/stages.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavix::studio {
class Host;
} // namespace tavix::studio

namespace tavix::studio::store {

inline constexpr std::string_view kDocumentFile = "studio.json";
inline constexpr std::string_view kReportsFolder = "reports";
inline constexpr std::string_view kLiveReports = "live";

// Serialises the read-modify-writes of studio.json in this process.
extern std::mutex DOCUMENT;

// {"subject", the non-empty texts, "at"}.
json::Json verdict_value(const Verdict& verdict);

// The live report folder of `component` of the checkout `folder`; nothing is created.
[[nodiscard]] Result<std::filesystem::path> report_dir_for(const Host& host, const std::filesystem::path& folder,
                                                           std::string_view component);

} // namespace tavix::studio::store

namespace tavix::studio::store {

struct SetupUntouched {};
struct SetupInProgress {
    pipeline::StageId stage = pipeline::StageId::Generate;
    std::optional<std::uint64_t> worker; // written as null when none
};
struct SetupReady {};
using SetupState = std::variant<SetupUntouched, SetupInProgress, SetupReady>;

// {"state": "untouched" | "in_progress" (with "stage", "worker") | "ready"}.
json::Json to_json(const SetupState& state);

using pipeline::ExtractedDef;
// Finds the definition of a name in a specification text; none when there is none.
using DefinitionFinder = std::function<std::optional<ExtractedDef>(std::string_view text, std::string_view name)>;

// Name to {"definition": lines without the definition's indentation, "description"?: the doc
// comment's lines joined by one blank}; names without a definition are left out.
json::Json extract_definitions(std::string_view text, const std::vector<std::string>& names,
                               const DefinitionFinder& find);

} // namespace tavix::studio::store
