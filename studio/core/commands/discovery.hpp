#pragma once
// Discovery runs (the loop "discovery" finds which files of the code base belong to a
// component): the run command and the component key, either made from the user's
// description (a slug of its first words and six hexadecimal digits of its SHA-256 digest) or,
// while the user chooses a component, the key of the one being chosen or a new
// "studio-pick-" key. Pure but for the random source.
#include "common/expected.hpp"
#include "studio/wire/loops_wire/run_command.hpp"
#include "studio/wire/records/component_model.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tavix::studio::discovery {

inline constexpr std::string_view kBlankDefinitionText = "definition must say what the component is";

// The key of a described component, from its trimmed description.
std::string described_key(std::string_view trimmed);

// The run of a described component: its key as scope, the trimmed description as definition.
Result<loops_wire::RunCommand> discovery_command(std::string_view description);
// The key of a user component still being chosen (origin "user", a definition that is there
// but blank), else a new "studio-pick-" key.
Result<std::string> choosing_key(const std::vector<loops_wire::ComponentRow>& rows);
// The run of a component the user chooses: an empty definition, present.
loops_wire::RunCommand choosing_command(const std::string& key);

} // namespace tavix::studio::discovery
