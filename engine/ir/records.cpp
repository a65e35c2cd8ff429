/*
 * Compares IR records member by member, looks up a node's id through its variant, and renders
 * records as diagnostic text. Expressions and operator definitions contain each other, so
 * comparing and printing both recurse through overloads declared in the header: a let leads to its
 * definition, which leads to its body and to the expressions in its origin's overrides. Printing
 * hands one output string down the whole walk, and each append_debug only adds to its end. The
 * operators and printers here list members by hand, so a member added to such a record has to be
 * added to both.
 */
#include "engine/ir/records.hpp"

#include "engine/ir/debug_text.hpp"

#include <fmt/format.h>

namespace tavix::engine::ir {

// Ids count: the same opcode and arguments under ids 3 and 9 compare unequal. Arguments are
// compared in order, and each one goes back through the TavixEx operator.
bool operator==(const TavixApp& a, const TavixApp& b) {
    return a.id == b.id && a.opcode == b.opcode && a.args == b.args;
}
bool operator==(const TavixLambda& a, const TavixLambda& b) {
    return a.id == b.id && a.params == b.params && a.expr == b.expr;
}
bool operator==(const TavixLet& a, const TavixLet& b) {
    return a.id == b.id && a.opdef == b.opdef && a.expr == b.expr;
}
// Variant equality checks the alternative before the content, so a TavixInt with id 1 never equals
// a TavixBool with id 1. Only two nodes of the same kind reach that kind's own operator.
bool operator==(const TavixEx& a, const TavixEx& b) {
    return a.node == b.node;
}
bool operator==(const InstanceOverride& a, const InstanceOverride& b) {
    return a.param == b.param && a.expr == b.expr;
}
bool operator==(const InstanceOrigin& a, const InstanceOrigin& b) {
    return a.id == b.id && a.overrides == b.overrides;
}
bool operator==(const ImportedFrom& a, const ImportedFrom& b) {
    return a.kind == b.kind;
}
// An absent optional equals only another absent one, so a definition with an empty namespaces list
// differs from one with no list.
bool operator==(const OpDef& a, const OpDef& b) {
    return a.id == b.id && a.name == b.name && a.qualifier == b.qualifier && a.expr == b.expr &&
           a.imported_from == b.imported_from && a.namespaces == b.namespaces && a.depth == b.depth;
}
bool operator==(const TavixVar& a, const TavixVar& b) {
    return a.id == b.id && a.name == b.name && a.imported_from == b.imported_from && a.namespaces == b.namespaces;
}
bool operator==(const TavixConst& a, const TavixConst& b) {
    return a.id == b.id && a.name == b.name && a.imported_from == b.imported_from && a.namespaces == b.namespaces;
}
bool operator==(const TavixAssume& a, const TavixAssume& b) {
    return a.id == b.id && a.name == b.name && a.assumption == b.assumption && a.imported_from == b.imported_from &&
           a.namespaces == b.namespaces;
}
bool operator==(const TavixDeclaration& a, const TavixDeclaration& b) {
    return a.decl == b.decl;
}

// One lambda serves every kind, so each alternative needs an id member, and of the same type,
// because std::visit requires a single return type.
IrId TavixEx::id() const {
    return std::visit([](const auto& r) { return r.id; }, node);
}

IrId ImportedFrom::id() const {
    return std::visit([](const auto& r) { return r.id; }, kind);
}

std::optional<IrId> TavixDeclaration::id() const {
    return std::visit(
        [](const auto& r) -> std::optional<IrId> {
            // Decided at compile time for each alternative: a record without an id member, such as
            // TavixImport, takes the empty branch. The spelled-out return type gives both branches
            // the one type std::visit needs.
            if constexpr (requires { r.id; })
                return r.id;
            else
                return std::nullopt;
        },
        decl);
}

std::string_view qualifier_name(OpQualifier q) {
    switch (q) {
    case OpQualifier::PureDef:
        return "PureDef";
    case OpQualifier::PureVal:
        return "PureVal";
    case OpQualifier::Def:
        return "Def";
    case OpQualifier::Val:
        return "Val";
    case OpQualifier::Nondet:
        return "Nondet";
    case OpQualifier::Action:
        return "Action";
    case OpQualifier::Run:
        return "Run";
    case OpQualifier::Temporal:
        return "Temporal";
    case OpQualifier::Invariant:
        return "Invariant";
    case OpQualifier::Observation:
        return "Observation";
    }
    // Reached only by a value that matches no enumerator, for instance one produced by a cast. The
    // switch has no default label, so compilers can warn about a qualifier without a case.
    return "?";
}

// ---- diagnostic text forms --------------------------------------------------------------

namespace {

void append_name(std::string& out, const Name& n) {
    append_quoted(out, n.view());
}

// The separator goes before every item except the first, so two items give "[a, b]" and an empty
// list gives "[]". The callback writes the item itself into the same string.
template <typename T, typename F> void append_list(std::string& out, const std::vector<T>& items, F&& each) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        each(items[i]);
    }
    out += ']';
}

// Keeps absent and empty apart: no namespaces print as None, an empty list as Some([]).
template <typename T, typename F> void append_option(std::string& out, const std::optional<T>& v, F&& some) {
    if (!v) {
        out += "None";
        return;
    }
    out += "Some(";
    some(*v);
    out += ')';
}

// Starts with a comma, so the caller must already have written at least one member and must still
// close the brace afterwards.
void append_origin_and_namespaces(std::string& out, const std::optional<ImportedFrom>& origin,
                                  const std::optional<std::vector<Name>>& namespaces) {
    out += ", imported_from: ";
    append_option(out, origin, [&](const ImportedFrom& f) { append_debug(out, f); });
    out += ", namespaces: ";
    append_option(out, namespaces, [&](const std::vector<Name>& list) {
        append_list(out, list, [&](const Name& n) { append_name(out, n); });
    });
}

} // namespace

void append_debug(std::string& out, const TavixLambdaParameter& p) {
    out += fmt::format("TavixLambdaParameter {{ id: {}, name: ", p.id);
    append_name(out, p.name);
    out += " }";
}

// Each branch writes its record up to the last member and leaves the brace open; the shared line
// after the chain closes it. Doubled braces in the format strings come out as single ones, so id 7
// with value 3 gives "TavixInt { id: 7, value: 3 }".
void append_debug(std::string& out, const TavixEx& e) {
    std::visit(
        [&](const auto& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, TavixName>) {
                out += fmt::format("TavixName {{ id: {}, name: ", r.id);
                append_name(out, r.name);
            } else if constexpr (std::is_same_v<R, TavixBool>) {
                out += fmt::format("TavixBool {{ id: {}, value: {}", r.id, r.value);
            } else if constexpr (std::is_same_v<R, TavixInt>) {
                out += fmt::format("TavixInt {{ id: {}, value: {}", r.id, r.value);
            } else if constexpr (std::is_same_v<R, TavixStr>) {
                out += fmt::format("TavixStr {{ id: {}, value: ", r.id);
                append_name(out, r.value);
            } else if constexpr (std::is_same_v<R, TavixApp>) {
                out += fmt::format("TavixApp {{ id: {}, opcode: ", r.id);
                append_name(out, r.opcode);
                out += ", args: ";
                append_list(out, r.args, [&](const TavixEx& a) { append_debug(out, a); });
            } else if constexpr (std::is_same_v<R, TavixLambda>) {
                out += fmt::format("TavixLambda {{ id: {}, params: ", r.id);
                append_list(out, r.params, [&](const TavixLambdaParameter& p) { append_debug(out, p); });
                out += ", expr: ";
                append_debug(out, *r.expr);
            } else {
                // The remaining kind is the let. A new kind that lands here fails to compile
                // unless it also has opdef and expr members.
                out += fmt::format("TavixLet {{ id: {}, opdef: ", r.id);
                append_debug(out, *r.opdef);
                out += ", expr: ";
                append_debug(out, *r.expr);
            }
            out += " }";
        },
        e.node);
}

void append_debug(std::string& out, const ImportedFrom& f) {
    std::visit(
        [&](const auto& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, ImportedFrom::Import>) {
                out += fmt::format("Import {{ id: {} }}", r.id);
            } else if constexpr (std::is_same_v<R, ImportedFrom::Export>) {
                out += fmt::format("Export {{ id: {} }}", r.id);
            } else {
                out += fmt::format("Instance {{ id: {}, overrides: ", r.id);
                // Each override prints as a pair in parentheses, the parameter record first and
                // then its expression, which may itself be a tree of any depth.
                append_list(out, r.overrides, [&](const InstanceOverride& o) {
                    out += '(';
                    append_debug(out, o.param);
                    out += ", ";
                    append_debug(out, o.expr);
                    out += ')';
                });
                out += " }";
            }
        },
        f.kind);
}

void append_debug(std::string& out, const OpDef& d) {
    out += fmt::format("OpDef {{ id: {}, name: ", d.id);
    append_name(out, d.name);
    out += ", qualifier: ";
    // Written without quotes, since it is an enumerator name and not a text from the
    // specification.
    out += qualifier_name(d.qualifier);
    out += ", expr: ";
    append_debug(out, d.expr);
    append_origin_and_namespaces(out, d.imported_from, d.namespaces);
    out += ", depth: ";
    append_option(out, d.depth, [&](std::uint64_t depth) { out += std::to_string(depth); });
    out += " }";
}

// Kinds that carry data print twice over, as a wrapper around the record: a variable gives
// "TavixVar(TavixVar { id: 1, ... })", and an operator definition gives "TavixOpDef(OpDef { ...
// })". The import-like markers have no members and print as a bare word.
void append_debug(std::string& out, const TavixDeclaration& d) {
    std::visit(
        [&](const auto& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, OpDef>) {
                out += "TavixOpDef(";
                append_debug(out, r);
                out += ')';
            } else if constexpr (std::is_same_v<R, TavixVar> || std::is_same_v<R, TavixConst>) {
                // Opens both the wrapper's parenthesis and the record name; the " })" at the end
                // of the branch closes them in reverse order.
                out += std::is_same_v<R, TavixVar> ? "TavixVar(TavixVar" : "TavixConst(TavixConst";
                out += fmt::format(" {{ id: {}, name: ", r.id);
                append_name(out, r.name);
                append_origin_and_namespaces(out, r.imported_from, r.namespaces);
                out += " })";
            } else if constexpr (std::is_same_v<R, TavixAssume>) {
                out += fmt::format("TavixAssume(TavixAssume {{ id: {}, name: ", r.id);
                append_name(out, r.name);
                out += ", assumption: ";
                append_debug(out, r.assumption);
                append_origin_and_namespaces(out, r.imported_from, r.namespaces);
                out += " })";
            } else if constexpr (std::is_same_v<R, TavixTypeDef>) {
                out += fmt::format("TavixTypeDef(TavixTypeDef {{ id: {} }})", r.id);
            } else if constexpr (std::is_same_v<R, TavixImport>) {
                out += "TavixImport";
            } else if constexpr (std::is_same_v<R, TavixInstance>) {
                out += "TavixInstance";
            } else {
                // This branch never touches the record, so a new declaration kind without its own
                // branch above would still compile and print as TavixExport.
                out += "TavixExport";
            }
        },
        d.decl);
}

// Starts from an empty string; to add to text already being built, call append_debug directly.
std::string debug_text(const TavixEx& e) {
    std::string out;
    append_debug(out, e);
    return out;
}
std::string debug_text(const TavixLambdaParameter& p) {
    std::string out;
    append_debug(out, p);
    return out;
}
std::string debug_text(const OpDef& d) {
    std::string out;
    append_debug(out, d);
    return out;
}
std::string debug_text(const ImportedFrom& f) {
    std::string out;
    append_debug(out, f);
    return out;
}
std::string debug_text(const TavixDeclaration& d) {
    std::string out;
    append_debug(out, d);
    return out;
}

} // namespace tavix::engine::ir
