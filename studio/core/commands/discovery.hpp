#pragma once
// The run commands of a discovery: a component the user describes in words, whose key is
// made from the description, or one the discovery loop chooses itself under a pending key.
#include "common/expected.hpp"
#include "studio/wire/loops_wire/run_command.hpp"
#include "studio/wire/records/component_model.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tavix::studio::commands::discovery {

// Words of the description that make the key, before the digest.
inline constexpr std::size_t kKeyWords = 4;
inline constexpr std::size_t kKeyWordBytes = 40;

// The key of a described component: up to four words of ASCII letters and digits, lower case,
// leading articles left out, cut to 40 bytes, then "-" and six hexadecimal digits of the
// description's SHA-256 ("component-" and the digits when no word remains). The same
// description always gives the same key.
std::string discovery_key(std::string_view trimmed_description);

// {"discovery", scope: the key, definition: the trimmed description}, or "definition must say
// what the component is" for a blank one.
[[nodiscard]] Result<loops_wire::RunCommand> discovery_command(std::string_view description);

// The key of the first component the user added whose definition is still blank; else a fresh
// "studio-pick-" key of three random bytes (the random source's failure is the error).
[[nodiscard]] Result<std::string> choosing_key(const std::vector<records::ComponentRow>& rows);

// {"discovery", scope: the key, definition: ""}: the loop picks the component.
loops_wire::RunCommand choosing_command(const std::string& key);

} // namespace tavix::studio::commands::discovery
