#pragma once
// The user's work on a component's findings: a proposed fix applied to the working tree, a
// decision on a suggestion or a reproduction kept in the project's store, and the findings of
// every specified component with the decisions laid over their cards.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/core/commands/catalog/component_answers.hpp"
#include "studio/core/loops_view/page_records.hpp"
#include "studio/wire/lock/verdict.hpp"

#include <optional>
#include <string>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::commands {

// apply_fix {repoDir, key, diagnosis}: the component page built after the patch went in.
[[nodiscard]] Result<loops_view::ComponentPage> apply_fix(const Ctx& ctx, const std::string& repo_dir,
                                                          const std::string& key, const std::string& diagnosis);

// suggestion_decide {repoDir, key, suggestionId, decision, reason?}: the component's record.
[[nodiscard]] Result<catalog::ComponentRecord>
suggestion_decide(const Ctx& ctx, const std::string& repo_dir, const std::string& key, const std::string& suggestion_id,
                  const std::string& decision, const std::optional<std::string>& reason);
// reproduction_decide {repoDir, key, subjectKey, decision, reason?}: the verdict as stored, or
// none when it does not read back.
[[nodiscard]] Result<std::optional<lock::FindingVerdict>>
reproduction_decide(const Ctx& ctx, const std::string& repo_dir, const std::string& key, const std::string& subject_key,
                    const std::string& decision, const std::optional<std::string>& reason);

// unexpected_findings {repoDir, key?}: the specified components with the decisions on their cards.
[[nodiscard]] Result<loops_view::UnexpectedFindings> unexpected_findings(const Ctx& ctx, const std::string& repo_dir,
                                                                         const std::optional<std::string>& key);

} // namespace tavix::studio::commands
