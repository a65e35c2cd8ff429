#include "engine/slots/inference.hpp"

namespace tavix::engine::slots {

std::vector<VariableName> storage_variables(const evaluator::Storage& storage) {
    std::vector<VariableName> out;
    out.reserve(storage.vars.size());
    for (const auto& [key, reg] : storage.vars) out.push_back(VariableName{reg->name, key});
    return out;
}

} // namespace tavix::engine::slots
