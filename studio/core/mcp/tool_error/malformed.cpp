/*
 * Walks a call's arguments recursively and turns the first string holding leaked parameter markup
 * into a refusal. The path grows on the way down, so the refusal can point at the exact value, and
 * the names read out of the markup become its list of lost arguments. Nothing is changed or
 * repaired, and clean arguments give an empty result.
 */
#include "studio/core/mcp/tool_error/malformed.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tavix::studio::mcp::malformed {
namespace {
constexpr std::string_view kMarker = "<parameter name=\"";
} // namespace

std::optional<Break> find_break(const json::Json& value, const std::string& path) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        std::vector<std::string> names;
        std::size_t at = 0;
        while ((at = text.find(kMarker, at)) != std::string::npos) {
            const std::size_t start = at + kMarker.size();
            const std::size_t close = text.find('"', start);
            // An opening marker with no closing quote ends the scan, but names already collected
            // still count.
            if (close == std::string::npos) break;
            std::string name = text.substr(start, close - start);
            // Empty names are skipped and repeats dropped, keeping first-seen order: markup naming
            // a, b, a yields a, b.
            if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(std::move(name));
            at = close;
        }
        if (names.empty()) return std::nullopt;
        return Break{path, std::move(names)};
    }
    if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i)
            if (auto found = find_break(value[i], fmt::format("{}[{}]", path, i))) return found;
        return std::nullopt;
    }
    if (value.is_object()) {
        // A top-level key starts the path without a dot, so the second element of list b inside
        // object a is reported as a.b[1].
        for (auto it = value.begin(); it != value.end(); ++it)
            if (auto found = find_break(it.value(), path.empty() ? it.key() : fmt::format("{}.{}", path, it.key())))
                return found;
    }
    return std::nullopt;
}

std::optional<ToolError> check(std::string_view tool, const json::Json& arguments) {
    auto found = find_break(arguments);
    if (!found) return std::nullopt;
    // The path is empty when the arguments value is itself the offending string, so there is no
    // key to quote.
    std::string where = found->path.empty() ? std::string("the argument") : fmt::format("`{}`", found->path);
    std::string names;
    for (const auto& n : found->names) names += (names.empty() ? "" : ", ") + fmt::format("`{}`", n);
    return ToolError{
        fmt::format("{}: this call was MALFORMED and NOTHING was recorded — it switched out of JSON partway through, "
                    "so the value of {} has the rest of the call embedded in it as literal text and these arguments "
                    "never arrived: {}. Do not reword anything: the values you wrote were never read. Send the call "
                    "ONE more time as a single JSON object with each of those as its own argument, and keep the long "
                    "free-text fields SHORT — an over-long value is what tips a call into this state.",
                    tool, where, names),
        std::nullopt, FailureClass::Malformed};
}

} // namespace tavix::studio::mcp::malformed
