/*
 * Checks a property a person has written and lays it out as text for the specification. The two
 * steps are separate: checked validates the name and the declaration and returns the requalified
 * definition, while block only formats and would indent any text it is given. The operator names
 * are a fixed table that depends on neither.
 */
#include "studio/core/loops_view/property_definition.hpp"

#include "common/white_space.hpp"
#include "studio/wire/pipeline/defs.hpp"

#include <fmt/format.h>

namespace tavix::studio::loops_view {

namespace {

// Cut at line feeds, a carriage return before one dropped, no line after a final line feed.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        // Without a line feed, end is npos and substr takes the whole rest. "a\r\nb\n" gives "a"
        // and "b"; a last line that has no line feed keeps its carriage return. The views point
        // into text, which must outlive them.
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The ranges are spelled out, so the locale has no say and bytes outside ASCII fail. A leading
// digit passes.
bool valid_name(std::string_view name) {
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

} // namespace

namespace property_definition {

Result<std::string> checked(std::string_view name, std::string_view definition, bool observation) {
    if (!valid_name(name))
        return fail(fmt::format("'{}' is not a valid name: use letters, digits and underscores", name));
    // The name is checked first, so a malformed one gets its own message. The flag changes only
    // the wording here; the kind itself is set by requalify below.
    if (!pipeline::declares(definition, name, pipeline::VALUE_KEYWORDS))
        return fail(fmt::format("the definition doesn't declare `{} {}: bool`",
                                observation ? "observation" : "invariant", name));
    return pipeline::requalify(definition, observation);
}

std::string block(std::string_view description, std::string_view definition) {
    const auto definition_lines = split_lines(definition);
    bool own_doc = false;
    for (auto line : definition_lines) {
        if (trim_white_space(line).empty()) continue;
        // Only the first line with content decides: a "///" further down does not keep the
        // description out.
        own_doc = trim_white_space_start(line).starts_with("///");
        break;
    }
    std::string out;
    if (!own_doc) {
        for (auto line : split_lines(description)) {
            auto trimmed = trim_white_space(line);
            // Blank lines of the description are dropped so that the doc comment stays in one
            // piece; those of the definition are kept below.
            if (trimmed.empty()) continue;
            out += "  /// ";
            out += trimmed;
            out += '\n';
        }
    }
    for (auto line : definition_lines) {
        // A blank line becomes a bare line feed without the two spaces, so no trailing white space
        // arises. Other lines keep their own indentation after the added two: "  x " becomes "
        // x".
        if (trim_white_space(line).empty()) {
            out += '\n';
            continue;
        }
        out += "  ";
        out += trim_white_space_end(line);
        out += '\n';
    }
    return out;
}

} // namespace property_definition

namespace library_operators {

const std::vector<std::string>& operator_names() {
    // Built on the first call and shared from then on; initialisation of a local static is safe
    // across threads, and callers get a reference that stays valid.
    static const std::vector<std::string> names{
        "UInt",           "abs",           "absDiff",       "app",
        "bind",           "checkedAdd",    "checkedDiv",    "checkedMul",
        "checkedPow",     "checkedRem",    "checkedSub",    "decreasingRange",
        "empty",          "filterMap",     "find",          "findFirst",
        "getOrElse",      "has",           "insertInOrder", "intCompare",
        "isInRange",      "isPrefixOf",    "last",          "listContains",
        "listMap",        "listSum",       "mapRemove",     "mapRemoveAll",
        "mapToSet",       "mapValuesSum",  "max",           "min",
        "require",        "requires",      "saturatingAdd", "saturatingMul",
        "saturatingPow",  "saturatingSub", "setAdd",        "setByWithDefault",
        "setRemove",      "setSum",        "sortList",      "sortedListInsert",
        "takeWhile",      "toList",        "toSet",         "transformValues",
        "unwrap",         "values",        "wrappingAdd",   "wrappingDiv",
        "wrappingMul",    "wrappingPow",   "wrappingRem",   "wrappingSub",
        "wrappingSubInt",
    };
    return names;
}

} // namespace library_operators

} // namespace tavix::studio::loops_view
