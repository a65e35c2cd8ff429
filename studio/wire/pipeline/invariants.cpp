/*
 * Turns an invariants document into JSON and collects the checks that fill it.
 */
#include "studio/wire/pipeline/invariants.hpp"

#include <algorithm>

namespace tavix::studio::pipeline {

json::Json Invariants::to_value() const {
    auto value = json::to_json(*this);
    if (!value) return json::Json::object();
    return std::move(*value);
}

std::map<std::string, PropertyCheck>
property_checks(const std::vector<std::string>& names,
                const std::function<std::optional<PropertyCheck>(const std::string& name)>& check) {
    std::map<std::string, PropertyCheck> out;
    for (const auto& name : names) {
        // Asked once for each entry, repeats included; a repeat that finds nothing leaves the
        // earlier result in place.
        auto found = check(name);
        if (found) out.insert_or_assign(name, std::move(*found));
    }
    return out;
}

} // namespace tavix::studio::pipeline
