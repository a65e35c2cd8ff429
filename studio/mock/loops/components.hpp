#pragma once
// The six components of the demo e-commerce project, as the real model server's scan would
// have found them, with the material the demo's loops "produce" from.
#include "studio/wire/records/component_model.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tavix::studio::tavix_studio_mock::loops {

struct Component {
    std::string key;
    std::string name;
    std::string description;
    std::string role;
    std::vector<std::string> source_paths;
    std::vector<std::string> dependencies;
    std::vector<std::string> observations;
    std::vector<std::string> operations;
    std::vector<std::string> headline_properties;
    std::vector<std::string> threats;
    std::vector<std::string> invariants;
};

const std::vector<Component>& component_table();
const Component* by_key(const std::string& key);
studio::records::OperationKind operation_kind(const std::string& text);
// Every source path of every component, sorted, without duplicates.
std::vector<std::string> demo_scan_files();

} // namespace tavix::studio::tavix_studio_mock::loops
