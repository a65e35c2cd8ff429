#pragma once
// Specification source read as plain text, line by line, without parsing the language: the
// line that declares a name, one definition cut out with its doc comment, whether a text
// declares a name, and the declaring keyword rewritten to "invariant" or "observation".
// Lines inside multi-line comments or strings count like any other line.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::studio::pipeline {

// Each with its one trailing space, tried in this order.
inline constexpr std::array<std::string_view, 12> DECL_KEYWORDS{"val ",       "def ",         "action ", "temporal ",
                                                                "invariant ", "observation ", "run ",    "const ",
                                                                "var ",       "nondet ",      "type ",   "assume "};
inline constexpr std::array<std::string_view, 3> VALUE_KEYWORDS{"val ", "invariant ", "observation "};

// A definition cut out of a specification: its source lines from the declaring line on,
// joined by "\n" with their indentation, no trailing blank lines; the cleaned "///" lines
// above it, top to bottom; the byte width of the declaring line's leading white space.
struct ExtractedDef {
    std::string text;
    std::vector<std::string> doc;
    std::size_t indent = 0;
    bool operator==(const ExtractedDef&) const = default;
};

// The name the line declares under the first keyword it starts with ("pure " allowed first).
std::optional<std::string> decl_name_of(std::string_view line, std::span<const std::string_view> keywords);

std::optional<ExtractedDef> extract_definition_with_doc(std::string_view text, std::string_view name);

bool declares(std::string_view text, std::string_view name, std::span<const std::string_view> keywords);

// The first line declaring a name under VALUE_KEYWORDS gets "observation" (true) or
// "invariant" (false) as its keyword; "\r\n" comes out as "\n", a final "\n" is kept.
std::string requalify(std::string_view text, bool observation);

} // namespace tavix::studio::pipeline
