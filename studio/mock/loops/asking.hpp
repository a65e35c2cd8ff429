#pragma once
// Questions the server asks its client: a run's permission question ("run.permission") and
// the prompts and events of a provider sign-in ("auth.prompt", "auth.event").
#include "studio/mock/loops/server.hpp"

namespace tavix::studio::tavix_studio_mock::loops::asking {

// Asks one question on the run's connection; withdrawn when the run stops first.
QuestionOutcome ask_permission(const Run& run, const wire::PermissionQuestion& question, const StopCheck& stop);

// Serves one "auth.login" to its end and writes its answer.
void login(std::shared_ptr<const Behaviour> behaviour, const std::string& request_id, const std::string& provider,
           const WriterRef& writer, const PromptsRef& prompts);

} // namespace tavix::studio::tavix_studio_mock::loops::asking
