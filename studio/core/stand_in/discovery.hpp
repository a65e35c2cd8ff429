#pragma once
// Stand-in for the discovery runs of the desktop commands: the run command for a component
// described in words, and the key of a component the user is still choosing.
#include "common/expected.hpp"
#include "studio/wire/loops_wire/run_command.hpp"
#include "studio/wire/records/component_model.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tavix::studio::discovery {

// "discovery" with the key derived from the trimmed description as its scope and that text as
// its definition. Error: "definition must say what the component is" for a blank description.
Result<loops_wire::RunCommand> discovery_command(std::string_view description);

// The key of the first user component whose definition is present and blank, else
// "studio-pick-" and six random hexadecimal digits. Error: the random source's text.
Result<std::string> choosing_key(const std::vector<loops_wire::ComponentRow>& rows);

} // namespace tavix::studio::discovery
