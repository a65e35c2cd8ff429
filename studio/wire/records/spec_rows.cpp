/*
 * Reads a codeBasis text all or nothing: one malformed pair discards the paths already gathered.
 */
#include "studio/wire/records/spec_rows.hpp"

#include "common/json/json.hpp"

namespace tavix::studio::records {

std::vector<std::string> code_basis_paths(std::string_view code_basis) {
    auto value = json::parse(code_basis);
    if (!value || !value->is_array()) return {};
    std::vector<std::string> paths;
    paths.reserve(value->size());
    for (const auto& pair : *value) {
        if (!pair.is_array() || pair.size() != 2) return {};
        const auto& path = pair[0];
        const auto& target = pair[1];
        // The target is checked, then dropped: [["a.cpp", null]] gives "a.cpp", while [["a.cpp",
        // 3]] gives no paths.
        if (!path.is_string() || !(target.is_string() || target.is_null())) return {};
        paths.push_back(path.get<std::string>());
    }
    return paths;
}

} // namespace tavix::studio::records
