/*
 * Finds the id a table entry refers to and renders the entry as debug text, branching on
 * declaration or parameter.
 */
#include "engine/ir/lookup_table.hpp"

namespace tavix::engine::ir {

std::optional<IrId> LookupDefinition::try_id() const {
    if (const auto* d = definition()) return d->id();
    // With a declaration ruled out, the parameter is the alternative left for std::get.
    return std::get<TavixLambdaParameter>(entry).id;
}

IrId LookupDefinition::id() const {
    auto id = try_id();
    if (!id) throw IrInternalError("This import-like declaration doesn't have an id");
    return *id;
}

std::string debug_text(const LookupDefinition& d) {
    std::string out;
    if (const auto* decl = d.definition()) {
        out += "Definition(";
        append_debug(out, *decl);
    } else {
        out += "Param(";
        append_debug(out, *d.param());
    }
    out += ')';
    return out;
}

} // namespace tavix::engine::ir
