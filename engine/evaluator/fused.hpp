#pragma once
// Fused closures: the commonest shapes of guards, values and updates compiled into one closure
// each instead of one per expression (switch `fused`); internal to the evaluator, included only
// by the files below.
//
// A fused closure gives what the closures it replaces give: the operands evaluated left to
// right with the first error, an error of an element read blamed on the read's expression (the
// comparison's own errors get the comparison's id from `compile`), a quantifier's elements in
// the set's order. An expression under a site switch keeps its own closure, so its switch works
// as before. Each closure is compiled by `FusedCompiler` from an application whose arguments
// were compiled already; `compile` (compile_fused.cpp) picks the family, and the evaluator's
// other compilers ask a family directly through the `detail::compile_*` entries of
// compile_internal.hpp.
//
// The families, one file each: the file, the shapes and the closures; their switches are the
// family's rows of engine/runtime/fast_paths.def (doc/fast-paths-switches.md).
// - Operands (fused_operands.hpp, fused_reads.cpp): what every family peeks where it is held —
//   a literal, a variable, a parameter, a let's cell, a definition's memo or built constants,
//   `head` of a held list, `iadd`/`isub`/`imod` of held operands, an element read `get`/`nth`/
//   `item` (a flat row's slot among them), `field(r, "name")`; and those as values (`Operand`,
//   `IntegerOperation`, `ElementRead`, `FieldRead`).
// - Comparisons (fused_compare.cpp): `eq`, `neq`, `ilt`, `ilte`, `igt`, `igte` of element
//   reads, field reads and held operands, and of a computed value with a literal, answered from
//   the words (`FusedComparison`).
// - Guards (fused_guards.cpp): `cmp(x[k], literal)` and `cmp(field(x[k], "name"), literal)` on a
//   variable that may be flat, `k` a parameter or a bound name, read from the row's slot, a run
//   of keys answered from the row, and what such a guard reads for a choice that reads the slots
//   itself (`FlatSlotGuard`, `FlatFieldGuard`, `detail::SlotGuardReads`).
// - Negations (fused_negations.cpp): `not(x)`, from a held x where there is one, and a run of
//   keys of a flat row's Booleans (`Negation`, `HeldNegation`, `PeekedNegation`,
//   `ScannedNegation`).
// - Quantifiers (fused_quantifiers.cpp): `forall`, `exists` and `filter` of a lambda over a small
//   range or a concrete set, a first conjunct asked once per walk, `size(filter(...))` counted
//   (`RangeWalk`, `RangeCount`), `eq(x, filter(...))` compared in step (`FilterEquality`).
// - Junctions (fused_junctions.cpp): an `or` of comparisons and of `and`s of comparisons and
//   `or`s of comparisons, their operands held, answered from the peeked words in one pass
//   (`SlotAlternatives`).
// - Folds (fused_folds.cpp): `fold` over a small range or a concrete set and `foldl` over a
//   list, a greatest or least of a flat row's slots folded from its words (`FoldWalk`,
//   `FoldExtreme`).
// - Conditionals (fused_branches.cpp): `ite` with a branch held where it is, the branch taken
//   answered from its peek (`HeldBranches`).
// - Sums (fused_sums.cpp): a chain of `iadd`s, or an `iadd` of an `ite` of literals, added in one
//   closure over its terms (`Sum`).
// - Records (fused_records.hpp, fused_records.cpp): `Rec` of literal names, `Tup`, `with` and
//   chains of `with`s of literal names (`RecordBuild`, `RecordMemo`, `TupleBuild`, `RecordWith`,
//   `RecordWiths`).
// - Sets (fused_sets.cpp): `union(s, Set(e))` and `exclude(s, Set(e))` of one element, and
//   `contains(s, e)` (`OneElementUpdate`, `SetMembership`).
// - Slices (fused_slices.cpp): `eq(l, slice(...))` and `neq` compared where the list's elements
//   lie, and `concat(slice(...), slice(...))` built as one list (`SliceEquality`,
//   `JoinedSlices`).
// - Updates (fused_updates.cpp): `assign(x, set(x, k, v))` (or `put`, `replaceAt`) on a variable
//   that may be flat, the slot stored in a copy of the row (`FlatUpdate`).
// - Calls (fused_calls.cpp): calls of user-defined operators through their parameters' registers,
//   of one argument (`DirectCall`, with `fused`) or several (`DirectCalls`, `RegisterCall`:
//   `register_calls`, with or without `fused`).
#include "engine/evaluator/fused_operands.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace tavix::engine::evaluator::fused {

// The families' own types that the compiler's members name.
class RecordMemo;
struct RecordWiths;
struct HoistedConjunct;
struct UpdateOperand;
struct FoldExtreme;
struct JunctionSide;
struct JunctionTerm;

enum class Walk : std::uint8_t { Every, Some, Select };

// A value whose equal copies are the same for every reader, hashes included: integers,
// Booleans, texts and their tuples, lists, records and variants, of at most 16 words in all
// (fused_sets.cpp).
bool plain_value(const Value& v);

// The flat guards of a comparison with a literal (fused_guards.cpp), for `FusedCompiler::comparison`.
CompiledExpr flat_field_guard(Comparison c, FieldRead read, Operand literal, EagerOpFn fn);
CompiledExpr flat_slot_guard(Comparison c, ElementRead read, Operand literal, EagerOpFn fn);

// Compiles one application `app_` (its arguments compiled as `args_`, `fn_` its eager operator or
// null) into a fused closure; nothing for a shape no family takes. Its members are defined in the
// file of the family they serve.
class FusedCompiler {
public:
    FusedCompiler(Interpreter& in, const TavixApp& app, const std::vector<CompiledExpr>& args, EagerOpFn fn)
        : in_(in), app_(app), args_(args), fn_(fn) {}

    // compile_fused.cpp
    std::optional<CompiledExpr> compile();

    // fused_reads.cpp
    std::optional<detail::ElementPeek> held_peek(const TavixEx& e);
    std::optional<detail::KeyedSlotRead> keyed_slot_read(const TavixEx& e);
    std::optional<detail::ElementPeek> definition_peek(const TavixEx& e);
    std::optional<detail::ElementPeek> element_peek(const TavixEx& e);
    // The same where the read's key and container are held, so that its peek can find it.
    std::optional<detail::ElementPeek> held_element_peek(const TavixEx& e);

    // fused_compare.cpp
    std::optional<CompiledExpr> literal_comparison();
    // fused_calls.cpp
    std::optional<CompiledExpr> direct_call(const LookupDefinition& entry);
    bool reads_no_parameter(const ir::TavixLambda& lambda) const;
    std::optional<detail::ElementPeek> body_peek(const TavixEx& body);
    // fused_branches.cpp
    std::optional<CompiledExpr> held_branches();
    // fused_junctions.cpp
    std::optional<CompiledExpr> junctions(const CompiledExpr& general);
    // fused_updates.cpp
    CompiledExpr flat_update(const TavixApp& update, CompiledExpr general, VariableRegisterRef current,
                             VariableRegisterRef next, bool is_map, IrId site);

private:
    // fused_reads.cpp: the operands, for every family.
    bool unswitched(const TavixEx& e) const;
    const TavixApp* plain_app(const TavixEx& e, std::string_view op, std::size_t arity) const;
    const ir::TavixStr* literal_text(const TavixEx& e) const;
    Operand operand(const TavixEx& e);
    std::optional<IntegerOperation> integer_operation(const TavixApp& a);
    static bool held_operands(const IntegerOperation& o);
    std::optional<detail::ElementPeek> list_peek(const TavixEx& e);
    void held(const ir::TavixName& name, Operand& o);
    std::optional<ElementRead> element_read(const TavixEx& e);
    static bool held_read(const ElementRead& read);
    std::optional<ElementRead> element_read_of(const TavixApp* read);
    std::optional<FieldRead> field_of(const TavixApp& app);
    std::optional<FieldRead> field_read(const TavixEx& e);
    std::optional<CompiledExpr> field_value();
    std::optional<CompiledExpr> computed_value();

    // fused_compare.cpp
    std::optional<CompiledExpr> comparison(Comparison c);

    // fused_negations.cpp
    CompiledExpr negation();

    // fused_quantifiers.cpp
    std::optional<CompiledExpr> counted();
    std::optional<CompiledExpr> filter_equality(Comparison c);
    std::optional<CompiledExpr> map_equality(Comparison c);
    std::optional<CompiledExpr> over_range(Walk walk);
    std::shared_ptr<const HoistedConjunct> hoisted_conjunct(const TavixEx& body, IrId element);
    bool plain_reads(const TavixEx& e, IrId unread, int depth) const;

    // fused_junctions.cpp
    bool alternatives_shape() const;
    std::optional<CompiledExpr> alternatives(const CompiledExpr& general);
    bool junction_terms(const TavixApp& disjunction, std::vector<JunctionTerm>& terms);
    std::optional<JunctionTerm> junction_term(const TavixEx& e);
    std::optional<JunctionSide> junction_side(const TavixEx& e);

    // fused_folds.cpp
    std::optional<CompiledExpr> folded(bool list);
    std::shared_ptr<const FoldExtreme> fold_extreme(const TavixEx& body, const Register* acc, const Register* element);
    bool same_read(const TavixEx& e, const TavixEx& f) const;

    // fused_sums.cpp
    std::optional<CompiledExpr> sum();

    // fused_records.cpp
    std::optional<CompiledExpr> record_build();
    std::shared_ptr<RecordMemo> record_memo_of(const std::vector<Name>& names);
    std::optional<CompiledExpr> tuple_build();
    std::optional<CompiledExpr> record_with();
    CompiledExpr record_withs();
    RecordWiths record_withs_of();

    // fused_slices.cpp
    const TavixApp* slice_app(const TavixEx& e) const;
    std::optional<CompiledExpr> slice_equality(Comparison c);
    std::optional<CompiledExpr> joined_slices();

    // fused_sets.cpp
    std::optional<CompiledExpr> membership();
    std::optional<CompiledExpr> one_element_update(bool adds);

    // fused_updates.cpp
    std::shared_ptr<const RecordWiths> kept_withs(const TavixEx& e);
    UpdateOperand update_operand(const TavixEx& e);

    // fused_calls.cpp
    struct Direct {
        const OpDef* def;
        const ir::TavixLambda* lambda;
    };
    std::optional<Direct> direct_of(const LookupDefinition& entry) const;

    // How deep the operands being made are nested in computed ones and heads.
    struct Nested {
        explicit Nested(int& depth) : depth_(depth) { ++depth_; }
        ~Nested() { --depth_; }
        Nested(const Nested&) = delete;
        Nested& operator=(const Nested&) = delete;
        int& depth_;
    };
    static constexpr int kMostNested = 2;

    Interpreter& in_;
    const TavixApp& app_;
    const std::vector<CompiledExpr>& args_;
    EagerOpFn fn_;
    int nesting_ = 0;
};

} // namespace tavix::engine::evaluator::fused
