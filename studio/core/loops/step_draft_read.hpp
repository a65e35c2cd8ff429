#pragma once
// What LoopsClient::step_draft answers: the running step's draft, with its specification draft
// read (none when that file did not read). Apart from client.hpp: the agents' draft records it
// holds are read only by the step's readers.
#include "studio/core/loops/client.hpp"
#include "studio/wire/records/step_drafts.hpp"

#include <optional>
#include <string>

namespace tavix::studio::loops {

struct StepDraftRead {
    std::string loop;
    std::optional<DraftText> spec;
    std::optional<records::LoopDraft> made;
};

} // namespace tavix::studio::loops
