#pragma once
// A component comes into a project by discovery and leaves it by deletion or discard (and
// comes back by restore). Deletion and discard mark the component first, so no run starts on
// it, wind its runs down and only then ask the model server; each answers the component list
// read after the change.
#include "common/expected.hpp"
#include "studio/core/commands/catalog/component_answers.hpp"

#include <chrono>
#include <cstdint>
#include <string>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::commands {

// How often component_add looks whether its new component is listed yet.
inline constexpr std::chrono::milliseconds kDiscoveryPoll{100};

// component_add {repoDir, description}: the discovery task's id, once the new component is
// listed or the task has ended.
[[nodiscard]] Result<std::uint64_t> component_add(const Ctx& ctx, const std::string& repo_dir,
                                                  const std::string& description);

// component_remove, component_discard, component_restore {repoDir, key}.
[[nodiscard]] Result<catalog::ComponentList> component_remove(const Ctx& ctx, const std::string& repo_dir,
                                                              const std::string& key);
[[nodiscard]] Result<catalog::ComponentList> component_discard(const Ctx& ctx, const std::string& repo_dir,
                                                               const std::string& key);
[[nodiscard]] Result<catalog::ComponentList> component_restore(const Ctx& ctx, const std::string& repo_dir,
                                                               const std::string& key);

} // namespace tavix::studio::commands
