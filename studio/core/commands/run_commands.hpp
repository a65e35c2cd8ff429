#pragma once
// The commands that start a component's work on the model server and answer at once with the
// task that carries it (a new one, or the live one that already does that work): triage and
// its retry, take-up and remodelling, fixes and their retry, proof, coverage and test
// writing; and the two single requests of triage, settling a dispute and closing a bug.
//
// The starts that the user asks for by name are written to the project's run log before the
// start is asked for, so a refused start still leaves the user's action there.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/core/commands/catalog/answer_type.hpp"
#include "studio/wire/records/disputes.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::commands {

using Dir = std::string;

[[nodiscard]] Result<std::uint64_t> component_triage_start(const Ctx& ctx, const Dir& repo_dir, const std::string& key);
[[nodiscard]] Result<std::uint64_t> component_triage_retry(const Ctx& ctx, const Dir& repo_dir, const std::string& key,
                                                           const std::vector<std::string>& issues);
[[nodiscard]] Result<catalog::Nothing> component_triage_settle(const Ctx& ctx, const Dir& repo_dir,
                                                               const std::string& key, const std::string& issue,
                                                               records::DisputeChoice keep);
[[nodiscard]] Result<catalog::Nothing> component_bug_close(const Ctx& ctx, const Dir& repo_dir, const std::string& key,
                                                           const std::string& issue);

// None: nothing is due (or its last run failed), and nothing started.
[[nodiscard]] Result<std::optional<std::uint64_t>> component_take_up(const Ctx& ctx, const Dir& repo_dir,
                                                                     const std::string& key);
[[nodiscard]] Result<std::uint64_t> component_remodel(const Ctx& ctx, const Dir& repo_dir, const std::string& key);

[[nodiscard]] Result<std::uint64_t> component_fix_start(const Ctx& ctx, const Dir& repo_dir, const std::string& key);
[[nodiscard]] Result<std::uint64_t> component_fix_retry(const Ctx& ctx, const Dir& repo_dir, const std::string& key,
                                                        const std::vector<std::string>& issues);
[[nodiscard]] Result<std::uint64_t> component_proof_start(const Ctx& ctx, const Dir& repo_dir, const std::string& key);
[[nodiscard]] Result<std::uint64_t> component_coverage_start(const Ctx& ctx, const Dir& repo_dir,
                                                             const std::string& key);
// `families`: the page's picked transitions, {"transition": name} each.
[[nodiscard]] Result<std::uint64_t> testgen_start(const Ctx& ctx, const Dir& repo_dir, const std::string& key,
                                                  const std::vector<json::Json>& families);

} // namespace tavix::studio::commands
