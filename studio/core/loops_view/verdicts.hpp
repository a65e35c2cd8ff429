#pragma once
// A person's verdicts on findings: kept per project and component in the store's
// studio.json ("findingVerdicts": component key, then subject key), merged with the verdicts
// the model server reports ("read.verdicts"), and laid over the cards of a component
// document. A verdict given in this program wins over the server's for the same subject.
//
// Recording goes through the project store's one read-modify-write of studio.json, which
// holds the store's lock, so verdicts recorded at once (window, served mode, MCP) all
// survive, and which refuses to write over a studio.json that exists but cannot be read or
// parsed (the file is left as it was and the refusal is the error).
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/core/loop_runner/view.hpp"
#include "studio/core/loops/rpc/rpc_boundary.hpp"
#include "studio/core/loops_view/bundle_records.hpp"
#include "studio/core/rt/task.hpp"
#include "studio/wire/lock/verdict.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tavix::studio {
class Ctx;
namespace loops {
class LoopsClient;
}
} // namespace tavix::studio

namespace tavix::studio::loops_view {

using lock::FindingVerdict;
using lock::FindingVerdicts;

// What a caller decides on one finding.
struct FindingDecision {
    std::string_view decision;
    std::string_view by;
    std::optional<std::string_view> reason;
    std::optional<std::string_view> seed;
    std::optional<std::string_view> via;
};

inline constexpr std::string_view kNoSubjectKey = "a verdict needs a subject key";

// The server's verdicts on the component with the stored ones laid over them.
rt::Task<std::expected<FindingVerdicts, loops::rpc::LoopsFailure>>
given(Ctx ctx, std::filesystem::path project, std::shared_ptr<loops::LoopsClient> client, std::string key);

// The rows of a "read.verdicts" answer as a verdict map: of rows with the same subject the
// last wins; a row whose verdict does not read is left out. An answer that is not a list of
// rows is the error text.
[[nodiscard]] Result<FindingVerdicts> server_verdicts(const json::Json& answer);

// The verdicts stored for the component; empty on any problem.
FindingVerdicts recorded(const Ctx& ctx, const std::filesystem::path& project, std::string_view key);

// Stores the verdict under the subject key, replacing an earlier one.
[[nodiscard]] Status record(const Ctx& ctx, const std::filesystem::path& project, std::string_view key,
                            std::string_view subject, const FindingDecision& decision);

// Sets "decision" on every card of "suggestions" whose "subjectKey" has a decided verdict.
void decide_cards(json::Json& component, const FindingVerdicts& verdicts);
// The same on a bundle's cards, and its count of unfixed bugs made again without the product
// bugs of the findings dismissed: the bundle of component `key` of the view.
void decide_cards(ComponentBundle& bundle, const loop_runner::LoopsView& view, std::string_view key,
                  const FindingVerdicts& verdicts);

// The subject keys whose verdict is the decision "rejected" (the finding was dismissed).
std::set<std::string, std::less<>> dismissed(const FindingVerdicts& verdicts);

} // namespace tavix::studio::loops_view
