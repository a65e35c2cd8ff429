#pragma once
// The permission questions of runs (a run that wants to reach a folder outside its project
// asks first): those of the user's own tasks, held with each task, and those of runs that
// outside agents started, held in the context's one list. An answer leaves its list before it
// is sent and goes back to its place when sending fails, so two answers to one question send
// one reply; an answer the question does not offer is refused on both paths.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/core/commands/catalog/task_answers.hpp"
#include "studio/wire/loops_wire/permission.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::commands {

// Null also when the question is no longer open (answered, withdrawn, or its run ended).
[[nodiscard]] Status loops_permission_answer(const Ctx& ctx, std::uint64_t task, const std::string& request_id,
                                             loops_wire::PermissionAnswer answer);
// The folder questions of the agents' runs, in the order asked.
std::vector<catalog::AgentQuestion> agent_asking(const Ctx& ctx);
[[nodiscard]] Status agent_permission_answer(const Ctx& ctx, const std::string& request_id,
                                             loops_wire::PermissionAnswer answer);

} // namespace tavix::studio::commands
