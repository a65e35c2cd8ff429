// IR records written as the compiler writes them: compact, "kind" first, then the members
// in their order; absent optional members are left out.
#include "testing/ir_builder/ir_builder.hpp"

namespace tavix::testing::ir {

using namespace tavix::engine::ir;

namespace {

// The switch has no default, so a compiler that checks switches over enums can point out an
// enumerator added without a word here.
std::string_view qualifier_word(OpQualifier q) {
    switch (q) {
    case OpQualifier::PureDef:
        return "puredef";
    case OpQualifier::PureVal:
        return "pureval";
    case OpQualifier::Def:
        return "def";
    case OpQualifier::Val:
        return "val";
    case OpQualifier::Nondet:
        return "nondet";
    case OpQualifier::Action:
        return "action";
    case OpQualifier::Run:
        return "run";
    case OpQualifier::Temporal:
        return "temporal";
    case OpQualifier::Invariant:
        return "invariant";
    case OpQualifier::Observation:
        return "observation";
    }
    // Reached only by a value that none of the cases names.
    return "?";
}

void text(std::string& out, const Name& n) {
    json::append_quoted(out, n.view());
}

// Appends the comma, the quoted member name and the colon: key(out, "id") adds ,"id": to the text.
// The leading comma means it may only follow a member already written in the same object, so the
// first member of each object is written without it. k goes out unescaped and has to be a plain
// word.
void key(std::string& out, std::string_view k) {
    out += ",\"";
    out += k;
    out += "\":";
}

// Declared ahead because the writers call each other in a circle: an expression can be a let, the
// let's definition can carry an instance origin, and that origin's overrides hold expressions
// again.
void append_expr(std::string& out, const TavixEx& e);
void append_decl(std::string& out, const TavixDeclaration& d);

// A parameter is written without a "kind", unlike a declaration. Lambda parameters, the replaced
// constant of an override and the parameter entries of the lookup table all take this form.
void append_param(std::string& out, const TavixLambdaParameter& p) {
    out += "{\"id\":" + std::to_string(p.id) + ",\"name\":";
    text(out, p.name);
    out += '}';
}

// The last branch takes whatever is neither an import nor an export and reads `overrides`, so a
// further alternative lacking that member would not compile here.
void append_origin(std::string& out, const ImportedFrom& f) {
    std::visit(
        [&](const auto& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, ImportedFrom::Import>) {
                out += "{\"kind\":\"import\",\"id\":" + std::to_string(r.id) + "}";
            } else if constexpr (std::is_same_v<R, ImportedFrom::Export>) {
                out += "{\"kind\":\"export\",\"id\":" + std::to_string(r.id) + "}";
            } else {
                // Each override becomes a two-element array, the constant and then its
                // replacement. A constant N with id 1 replaced by the integer 3 with id 5 gives
                // [{"id":1,"name":"N"},{"kind":"int","id":5,"value":3}].
                out += "{\"kind\":\"instance\",\"id\":" + std::to_string(r.id) + ",\"overrides\":[";
                for (std::size_t i = 0; i < r.overrides.size(); ++i) {
                    if (i) out += ',';
                    out += '[';
                    append_param(out, r.overrides[i].param);
                    out += ',';
                    append_expr(out, r.overrides[i].expr);
                    out += ']';
                }
                out += "]}";
            }
        },
        f.kind);
}

// Both members begin with the comma from key, so the caller must have written at least one member
// of the object before.
void append_tail(std::string& out, const std::optional<ImportedFrom>& origin,
                 const std::optional<std::vector<Name>>& namespaces) {
    if (origin) {
        key(out, "importedFrom");
        append_origin(out, *origin);
    }
    // Presence decides, not size: a list that is present but empty is written as "namespaces":[],
    // while an absent one leaves nothing.
    if (namespaces) {
        key(out, "namespaces");
        out += '[';
        for (std::size_t i = 0; i < namespaces->size(); ++i) {
            if (i) out += ',';
            text(out, (*namespaces)[i]);
        }
        out += ']';
    }
}

// The members of a definition after its "kind".
void append_opdef_members(std::string& out, const OpDef& d) {
    // No leading comma here, because both callers have just written {"kind":"def", with its comma.
    // They also write the closing brace.
    out += "\"id\":" + std::to_string(d.id);
    key(out, "name");
    text(out, d.name);
    key(out, "qualifier");
    out += '"';
    out += qualifier_word(d.qualifier);
    out += '"';
    key(out, "expr");
    append_expr(out, d.expr);
    append_tail(out, d.imported_from, d.namespaces);
    // Tests whether a depth is present, not whether it is nonzero, so a let-bound definition at
    // depth 0 still gets "depth":0 and stays distinct from a top-level one.
    if (d.depth) {
        key(out, "depth");
        out += std::to_string(*d.depth);
    }
}

void append_expr(std::string& out, const TavixEx& e) {
    std::visit(
        [&](const auto& r) {
            using R = std::decay_t<decltype(r)>;
            // Opens the object and leaves it open for the branch to add its members; the single
            // brace after the branches closes it for every kind of expression.
            auto head = [&](std::string_view kind) {
                out += "{\"kind\":\"";
                out += kind;
                out += "\",\"id\":" + std::to_string(r.id);
            };
            // The choice has to be made at compile time, since the visitor is instantiated for
            // each record type and a branch reads members that only its own type has.
            if constexpr (std::is_same_v<R, TavixName>) {
                head("name");
                key(out, "name");
                text(out, r.name);
            } else if constexpr (std::is_same_v<R, TavixBool>) {
                head("bool");
                key(out, "value");
                out += r.value ? "true" : "false";
            } else if constexpr (std::is_same_v<R, TavixInt>) {
                head("int");
                key(out, "value");
                out += std::to_string(r.value);
            } else if constexpr (std::is_same_v<R, TavixStr>) {
                head("str");
                key(out, "value");
                text(out, r.value);
            } else if constexpr (std::is_same_v<R, TavixApp>) {
                head("app");
                key(out, "opcode");
                text(out, r.opcode);
                key(out, "args");
                out += '[';
                for (std::size_t i = 0; i < r.args.size(); ++i) {
                    // A comma goes before each argument but the first, so an application without
                    // arguments gives "args":[].
                    if (i) out += ',';
                    append_expr(out, r.args[i]);
                }
                out += ']';
            } else if constexpr (std::is_same_v<R, TavixLambda>) {
                head("lambda");
                key(out, "params");
                out += '[';
                for (std::size_t i = 0; i < r.params.size(); ++i) {
                    if (i) out += ',';
                    append_param(out, r.params[i]);
                }
                out += ']';
                key(out, "expr");
                append_expr(out, *r.expr);
            } else {
                // What remains is the let. It holds a bare OpDef and not a declaration, so the
                // "def" head is written here, just as append_decl does for top-level definitions.
                head("let");
                key(out, "opdef");
                out += "{\"kind\":\"def\",";
                append_opdef_members(out, *r.opdef);
                out += '}';
                key(out, "expr");
                append_expr(out, *r.expr);
            }
            out += '}';
        },
        e.node);
}

// Serves both the declarations of a module and the entries of the lookup table, so a table entry
// repeats its whole definition, body included.
void append_decl(std::string& out, const TavixDeclaration& d) {
    std::visit(
        [&](const auto& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, OpDef>) {
                out += "{\"kind\":\"def\",";
                append_opdef_members(out, r);
            } else if constexpr (std::is_same_v<R, TavixVar> || std::is_same_v<R, TavixConst>) {
                // Variables and constants have the same members and differ only in the kind word.
                out += std::is_same_v<R, TavixVar> ? "{\"kind\":\"var\"" : "{\"kind\":\"const\"";
                out += ",\"id\":" + std::to_string(r.id);
                key(out, "name");
                text(out, r.name);
                append_tail(out, r.imported_from, r.namespaces);
            } else if constexpr (std::is_same_v<R, TavixAssume>) {
                out += "{\"kind\":\"assume\",\"id\":" + std::to_string(r.id);
                key(out, "name");
                text(out, r.name);
                key(out, "assumption");
                append_expr(out, r.assumption);
                append_tail(out, r.imported_from, r.namespaces);
            } else if constexpr (std::is_same_v<R, TavixTypeDef>) {
                // A type definition is written with its kind and id alone; the three branches
                // after it write nothing but the kind.
                out += "{\"kind\":\"typedef\",\"id\":" + std::to_string(r.id);
            } else if constexpr (std::is_same_v<R, TavixImport>) {
                out += "{\"kind\":\"import\"";
            } else if constexpr (std::is_same_v<R, TavixInstance>) {
                // Only a marker: the overrides of an instance appear in the origin of each
                // declaration copied from it, through append_tail.
                out += "{\"kind\":\"instance\"";
            } else {
                out += "{\"kind\":\"export\"";
            }
            out += '}';
        },
        d.decl);
}

void append_table(std::string& out, const LookupTable& table) {
    out += '{';
    // The loop has no index to test, so a flag keeps the comma away from the first entry.
    bool first = true;
    for (const auto& [id, entry] : table) {
        if (!first) out += ',';
        first = false;
        // JSON object keys must be strings, so the id of the referring node is quoted: node 2
        // gives "2": before its entry.
        out += '"' + std::to_string(id) + "\":";
        // An entry holds either a definition or a parameter. The parameter is dereferenced
        // unchecked, which relies on it being there whenever definition() gives null.
        if (const auto* d = entry.definition())
            append_decl(out, *d);
        else
            append_param(out, *entry.param());
    }
    out += '}';
}

} // namespace

std::string expr_json(const TavixEx& e) {
    std::string out;
    append_expr(out, e);
    return out;
}

std::string table_json(const LookupTable& table) {
    std::string out;
    append_table(out, table);
    return out;
}

// The builder's tests compare documents as whole strings, so the order of members and the absence
// of spaces are part of the result.
std::string output_json(const TavixOutput& output) {
    std::string out = "{\"modules\":[";
    for (std::size_t i = 0; i < output.modules.size(); ++i) {
        if (i) out += ',';
        const auto& m = output.modules[i];
        out += "{\"name\":";
        text(out, m.name);
        out += ",\"declarations\":[";
        for (std::size_t j = 0; j < m.declarations.size(); ++j) {
            if (j) out += ',';
            append_decl(out, m.declarations[j]);
        }
        out += "]}";
    }
    // Closes the module list and starts the table in one piece; with no modules the text so far
    // reads {"modules":[],"table":.
    out += "],\"table\":";
    append_table(out, output.table);
    out += ",\"main\":";
    text(out, output.main);
    out += '}';
    return out;
}

} // namespace tavix::testing::ir
