#pragma once
// The records of a compiled specification as the engine keeps them: expressions (`TavixEx`)
// and declarations (`TavixDeclaration`, `OpDef`, ...). Expressions and operator definitions
// are mutually recursive (a let holds a definition, a definition holds its body), so both
// live here.
//
// Records are plain values, immutable once read. A node owns its sub-nodes alone; a copy is
// deep except for texts, which are shared `Name`s. Copying, comparing, printing and
// releasing recurse once per level of nesting: deep trees need a large stack (see
// common/thread/large_stack.hpp and doc/known-limits.md).
#include "engine/ir/box.hpp"
#include "engine/ir/ir_id.hpp"
#include "engine/ir/ir_name.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tavix::engine::ir {

struct TavixEx;
struct OpDef;

// One formal parameter of an anonymous operator; also what a name bound by it refers to.
struct TavixLambdaParameter {
    IrId id = 0;
    Name name;
    friend bool operator==(const TavixLambdaParameter&, const TavixLambdaParameter&) = default;
};

// The seven kinds of expression, in kind-index order.
struct TavixName {
    IrId id = 0;
    Name name;
    friend bool operator==(const TavixName&, const TavixName&) = default;
};
struct TavixBool {
    IrId id = 0;
    bool value = false;
    friend bool operator==(const TavixBool&, const TavixBool&) = default;
};
struct TavixInt {
    IrId id = 0;
    std::int64_t value = 0;
    friend bool operator==(const TavixInt&, const TavixInt&) = default;
};
struct TavixStr {
    IrId id = 0;
    Name value;
    friend bool operator==(const TavixStr&, const TavixStr&) = default;
};
struct TavixApp {
    IrId id = 0;
    Name opcode;
    std::vector<TavixEx> args;
    friend bool operator==(const TavixApp&, const TavixApp&);
};
struct TavixLambda {
    IrId id = 0;
    std::vector<TavixLambdaParameter> params;
    Box<TavixEx> expr;
    friend bool operator==(const TavixLambda&, const TavixLambda&);
};
struct TavixLet {
    IrId id = 0;
    Box<OpDef> opdef;
    Box<TavixEx> expr;
    friend bool operator==(const TavixLet&, const TavixLet&);
};

enum class ExprKind : std::uint8_t { Name, Bool, Int, Str, App, Lambda, Let };

struct TavixEx {
    using Variant = std::variant<TavixName, TavixBool, TavixInt, TavixStr, TavixApp, TavixLambda, TavixLet>;
    Variant node;

    TavixEx() = default;
    template <typename R>
    requires std::is_constructible_v<Variant, R&&> &&(!std::is_same_v<std::decay_t<R>, TavixEx>)TavixEx(R&& record)
        : node(std::forward<R>(record)) {} // NOLINT: a record is an expression

    // The node's own id, whatever its kind.
    IrId id() const;
    ExprKind kind() const { return static_cast<ExprKind>(node.index()); }
    template <typename R> const R* as() const { return std::get_if<R>(&node); }

    friend bool operator==(const TavixEx&, const TavixEx&);
};

// ---- declarations -----------------------------------------------------------------------

enum class OpQualifier : std::uint8_t {
    PureDef,
    PureVal,
    Def,
    Val,
    Nondet,
    Action,
    Run,
    Temporal,
    Invariant,
    Observation,
};

// One override of an instance: the constant (as a parameter record) and its expression.
struct InstanceOverride {
    TavixLambdaParameter param;
    TavixEx expr;
    friend bool operator==(const InstanceOverride&, const InstanceOverride&);
};

// Where a name that a module brought in from another module came from: the kinds.
struct ImportOrigin {
    IrId id = 0;
    friend bool operator==(const ImportOrigin&, const ImportOrigin&) = default;
};
struct InstanceOrigin {
    IrId id = 0;
    std::vector<InstanceOverride> overrides;
    friend bool operator==(const InstanceOrigin&, const InstanceOrigin&);
};
struct ExportOrigin {
    IrId id = 0;
    friend bool operator==(const ExportOrigin&, const ExportOrigin&) = default;
};

struct ImportedFrom {
    using Import = ImportOrigin;
    using Instance = InstanceOrigin;
    using Export = ExportOrigin;
    using Variant = std::variant<Import, Instance, Export>;
    Variant kind;

    IrId id() const;
    friend bool operator==(const ImportedFrom&, const ImportedFrom&);
};

struct OpDef {
    IrId id = 0;
    Name name;
    OpQualifier qualifier = OpQualifier::PureDef;
    TavixEx expr;
    std::optional<ImportedFrom> imported_from;
    std::optional<std::vector<Name>> namespaces;
    std::optional<std::uint64_t> depth;
    friend bool operator==(const OpDef&, const OpDef&);
};

struct TavixVar {
    IrId id = 0;
    Name name;
    std::optional<ImportedFrom> imported_from;
    std::optional<std::vector<Name>> namespaces;
    friend bool operator==(const TavixVar&, const TavixVar&);
};

struct TavixConst {
    IrId id = 0;
    Name name;
    std::optional<ImportedFrom> imported_from;
    std::optional<std::vector<Name>> namespaces;
    friend bool operator==(const TavixConst&, const TavixConst&);
};

struct TavixAssume {
    IrId id = 0;
    Name name;
    TavixEx assumption;
    std::optional<ImportedFrom> imported_from;
    std::optional<std::vector<Name>> namespaces;
    friend bool operator==(const TavixAssume&, const TavixAssume&);
};

struct TavixTypeDef {
    IrId id = 0;
    friend bool operator==(const TavixTypeDef&, const TavixTypeDef&) = default;
};

// The import-like declarations are read as bare markers.
struct TavixImport {
    friend bool operator==(const TavixImport&, const TavixImport&) = default;
};
struct TavixInstance {
    friend bool operator==(const TavixInstance&, const TavixInstance&) = default;
};
struct TavixExport {
    friend bool operator==(const TavixExport&, const TavixExport&) = default;
};

enum class DeclKind : std::uint8_t { OpDef, Var, Assume, TypeDef, Const, Import, Instance, Export };

struct TavixDeclaration {
    using Variant =
        std::variant<OpDef, TavixVar, TavixAssume, TavixTypeDef, TavixConst, TavixImport, TavixInstance, TavixExport>;
    Variant decl;

    TavixDeclaration() = default;
    template <typename R>
    requires std::is_constructible_v<Variant, R&&> &&
        (!std::is_same_v<std::decay_t<R>, TavixDeclaration>)TavixDeclaration(R&& record)
        : decl(std::forward<R>(record)) {} // NOLINT: a record is a declaration

    DeclKind kind() const { return static_cast<DeclKind>(decl.index()); }
    bool is_import_like() const { return kind() >= DeclKind::Import; }
    // The declaration's own id; none for the import-like kinds.
    std::optional<IrId> id() const;
    template <typename R> const R* as() const { return std::get_if<R>(&decl); }

    friend bool operator==(const TavixDeclaration&, const TavixDeclaration&);
};

// The enumerator name of a qualifier ("Action").
std::string_view qualifier_name(OpQualifier q);

// Diagnostic text forms: record names with their members in order ("TavixName { id: 2,
// name: \"x\" }"), texts quoted, lists in brackets, absent optionals as None.
std::string debug_text(const TavixEx& e);
std::string debug_text(const TavixLambdaParameter& p);
std::string debug_text(const OpDef& d);
std::string debug_text(const ImportedFrom& f);
std::string debug_text(const TavixDeclaration& d);
void append_debug(std::string& out, const TavixEx& e);
void append_debug(std::string& out, const TavixLambdaParameter& p);
void append_debug(std::string& out, const OpDef& d);
void append_debug(std::string& out, const ImportedFrom& f);
void append_debug(std::string& out, const TavixDeclaration& d);

} // namespace tavix::engine::ir
