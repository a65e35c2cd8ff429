#pragma once
// A property a person adds to a component: its name and definition checked, the declaration
// brought to the chosen kind, and the block of code it becomes in the specification; and the
// names of the operators the language's built-in library modules define.
#include "common/expected.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tavix::studio::loops_view {

namespace property_definition {

// The definition with its first declaration line requalified as "observation" (flag set) or
// "invariant", once the name is letters, digits and "_" and some line declares it.
[[nodiscard]] Result<std::string> checked(std::string_view name, std::string_view definition, bool observation);

// Doc comment lines from the description (unless the definition carries its own), then the
// definition, every line two spaces further right and ended by a line feed.
std::string block(std::string_view description, std::string_view definition);

} // namespace property_definition

namespace library_operators {

// The 57 operator names of the built-in library modules, sorted by bytes.
const std::vector<std::string>& operator_names();

} // namespace library_operators

} // namespace tavix::studio::loops_view
