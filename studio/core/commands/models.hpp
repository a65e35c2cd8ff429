#pragma once
// The models of a project's runs: what the model server offers, the user's choice per tier
// ("loopModels": cheap for the lighter work, complex for writing specifications and judging
// findings) and the pair recommended for the offer.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/core/commands/catalog/app_answers.hpp"

#include <optional>
#include <string>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::commands {

// The server is not asked while no valid credential store is chosen.
[[nodiscard]] Result<catalog::ModelChoices> loops_models(const Ctx& ctx, const std::optional<std::string>& repo_dir);
// Replaces the whole choice: a tier given as absent or null is left unset.
[[nodiscard]] Status loops_models_set(const Ctx& ctx, const std::optional<std::string>& cheap,
                                      const std::optional<std::string>& complex);

} // namespace tavix::studio::commands
