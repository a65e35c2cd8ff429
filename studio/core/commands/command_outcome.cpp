/*
 * Builds a failure's JSON object; without a class the failureClass key is left out altogether, not
 * set to null.
 */
#include "studio/core/commands/command_outcome.hpp"

namespace tavix::studio::commands {

json::Json CommandFailure::wire() const {
    json::Json out = json::Json::object();
    out["error"] = message;
    if (failure_class) out["failureClass"] = std::string(loops_wire::word(*failure_class));
    return out;
}

} // namespace tavix::studio::commands
