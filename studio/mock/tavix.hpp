#pragma once
// The mock of the Tavix compiler: acknowledges four subcommands and answers `explain` from
// the explanations the demo fixtures keep for each property.
#include <string>
#include <vector>

namespace tavix::studio::tavix_studio_mock::tavix {

// `args` are the words after --mock-tavix, the subcommand first.
int run(const std::vector<std::string>& args);

// The word as a double-quoted string with backslash escapes.
std::string debug_quoted(const std::string& word);

} // namespace tavix::studio::tavix_studio_mock::tavix
