/*
 * Turns a parsed specification into compiled expressions bound to one environment's storage, and
 * decides from the expression trees whether the recorded trace is read. There are two answers to
 * the trace question: one scans the whole definition table without following names, the other
 * starts from what a check evaluates and follows definitions by id. CompiledSpec::compile takes
 * the whole-table answer first, because it then moves the table into the interpreter, and every
 * later step works through that interpreter. Symmetry comes before compilation, so its errors end
 * the call early.
 */
#include "engine/checker/spec.hpp"
#include "engine/ir/definition_errors.hpp"

#include "engine/checker/error.hpp"
#include "engine/evaluator/analyses.hpp"

#include <unordered_set>

namespace tavix::engine::checker {

namespace {

// Looks at this one tree and does not follow names into the table; the two callers that need
// definitions add that themselves. A let counts if either its local definition or its body
// matches, even where the body does not use the definition. Any other kind of expression answers
// false.
bool mentions_last_trace(const ir::TavixEx& e) {
    if (const auto* n = e.as<ir::TavixName>()) return n->name.view() == "tv::lastTrace";
    if (const auto* a = e.as<ir::TavixApp>()) {
        for (const ir::TavixEx& arg : a->args)
            if (mentions_last_trace(arg)) return true;
        return false;
    }
    if (const auto* l = e.as<ir::TavixLambda>()) return mentions_last_trace(*l->expr);
    if (const auto* l = e.as<ir::TavixLet>())
        return mentions_last_trace(l->opdef->expr) || mentions_last_trace(*l->expr);
    return false;
}

bool any_mentions(const std::vector<ir::TavixEx>& exprs) {
    for (const ir::TavixEx& e : exprs)
        if (mentions_last_trace(e)) return true;
    return false;
}

// Whether `e`, or a definition it names (through the table, each once), mentions the recorded
// trace.
bool reaches_last_trace(const ParsedTavix& parsed, const ir::TavixEx& e,
                        std::unordered_set<ir::IrId, ir::IdHash>& seen) {
    if (mentions_last_trace(e)) return true;
    // An id that the table lacks, or that belongs to something other than an operator definition,
    // reaches nothing. A definition already in `seen` also answers false, which ends recursion: if
    // A names B and B names A, the second visit to A stops there. This loses nothing, since a true
    // result is passed straight up and ends the search, so a seen definition is either still being
    // walked further up or was found not to reach the trace.
    const auto def_reaches = [&](ir::IrId id) {
        const ir::LookupDefinition* entry = parsed.table.find(id);
        const ir::TavixDeclaration* decl = entry != nullptr ? entry->definition() : nullptr;
        const auto* def = decl != nullptr ? std::get_if<ir::OpDef>(&decl->decl) : nullptr;
        if (def == nullptr || !seen.insert(def->id).second) return false;
        // The override expressions of an instance are held beside the definition's body, not
        // inside it, so walking `def->expr` alone would miss a trace read in one of them.
        if (def->imported_from)
            if (const auto* inst = std::get_if<ir::InstanceOrigin>(&def->imported_from->kind))
                for (const ir::InstanceOverride& o : inst->overrides)
                    if (reaches_last_trace(parsed, o.expr, seen)) return true;
        return reaches_last_trace(parsed, def->expr, seen);
    };
    if (const auto* n = e.as<ir::TavixName>()) return def_reaches(n->id);
    if (const auto* a = e.as<ir::TavixApp>()) {
        // The applied operator is followed as well as its arguments: an operator whose body reads
        // the trace counts even when none of its arguments do.
        if (def_reaches(a->id)) return true;
        for (const ir::TavixEx& arg : a->args)
            if (reaches_last_trace(parsed, arg, seen)) return true;
        return false;
    }
    if (const auto* l = e.as<ir::TavixLambda>()) return reaches_last_trace(parsed, *l->expr, seen);
    if (const auto* l = e.as<ir::TavixLet>())
        return reaches_last_trace(parsed, l->opdef->expr, seen) || reaches_last_trace(parsed, *l->expr, seen);
    return false;
}

} // namespace

bool checks_read_recorded_trace(const ParsedTavix& parsed) {
    // Action observations name their actions, which the table does not reach by id.
    if (!parsed.action_observations.empty()) return reads_recorded_trace(parsed);
    // One set serves every root below, so a definition shared by init, step and several invariants
    // is walked once in total.
    std::unordered_set<ir::IrId, ir::IdHash> seen;
    for (const ir::TavixEx* e : {&parsed.init, &parsed.step})
        if (reaches_last_trace(parsed, *e, seen)) return true;
    for (const std::vector<ir::TavixEx>* list : {&parsed.invariants, &parsed.observations, &parsed.state_constraints})
        for (const ir::TavixEx& e : *list)
            if (reaches_last_trace(parsed, e, seen)) return true;
    // The table is walked here for its assumptions alone. Operator definitions met on the way are
    // passed over, because they count just when one of the roots names them.
    for (const auto& [id, entry] : parsed.table)
        if (const ir::TavixDeclaration* decl = entry.definition())
            if (const auto* assume = std::get_if<ir::TavixAssume>(&decl->decl))
                if (reaches_last_trace(parsed, assume->assumption, seen)) return true;
    return false;
}

// Needs no `seen` set and follows no ids: each definition in the table gets its own turn, so a
// read hidden behind a name is found when the loop comes to that name's definition. The price is a
// wider answer, as a definition that nothing uses also makes it true.
bool reads_recorded_trace(const ParsedTavix& parsed) {
    if (mentions_last_trace(parsed.init) || mentions_last_trace(parsed.step) || any_mentions(parsed.invariants) ||
        any_mentions(parsed.observations) || any_mentions(parsed.state_constraints))
        return true;
    for (const auto& [id, entry] : parsed.table) {
        const ir::TavixDeclaration* decl = entry.definition();
        if (decl == nullptr) continue;
        if (const auto* def = std::get_if<ir::OpDef>(&decl->decl)) {
            if (mentions_last_trace(def->expr)) return true;
            if (def->imported_from)
                if (const auto* inst = std::get_if<ir::InstanceOrigin>(&def->imported_from->kind))
                    for (const ir::InstanceOverride& o : inst->overrides)
                        if (mentions_last_trace(o.expr)) return true;
        } else if (const auto* assume = std::get_if<ir::TavixAssume>(&decl->decl)) {
            if (mentions_last_trace(assume->assumption)) return true;
        }
    }
    return false;
}

// Keeps the order of the input, so position i in the result is the compiled form of `exprs[i]`.
std::vector<CompiledExpr> compile_exprs(evaluator::Interpreter& interpreter, const std::vector<ir::TavixEx>& exprs) {
    std::vector<CompiledExpr> out;
    out.reserve(exprs.size());
    for (const ir::TavixEx& e : exprs) out.push_back(interpreter.compile(e));
    return out;
}

// The position tells which input an entry came from: with 3 observations and 2 action names,
// entries 0 to 2 are Expr and entries 3 and 4 are Action. An action is kept by name and needs no
// compiling.
std::vector<Observation> compile_track_observations(evaluator::Interpreter& interpreter,
                                                    const std::vector<ir::TavixEx>& observations,
                                                    const std::vector<std::string>& action_observations) {
    std::vector<Observation> out;
    out.reserve(observations.size() + action_observations.size());
    // Each observation is built in its place: g++ 12 warns (wrongly) that a variant moved out of
    // a temporary may hold an uninitialized handle.
    for (const ir::TavixEx& e : observations)
        out.emplace_back().form.emplace<Observation::Expr>(Observation::Expr{interpreter.compile(e)});
    for (const std::string& name : action_observations)
        out.emplace_back().form.emplace<Observation::Action>(Observation::Action{name});
    return out;
}

std::expected<CompiledSpec, ir::TavixError> CompiledSpec::compile(evaluator::Env& env, ParsedTavix parsed) {
    CompiledSpec out;
    // Must run before the next statement, which moves `parsed.table` away; afterwards the
    // definitions could no longer be scanned. The expression lists in `parsed` stay usable.
    out.reads_trace = reads_recorded_trace(parsed);
    evaluator::Interpreter interpreter = evaluator::Interpreter::with_var_storage(std::move(parsed.table), env.storage);
    if (!parsed.symmetry.empty()) {
        // All symmetry expressions add to this one collection, so the reducer is built once from
        // the classes of the whole declaration. The first expression that fails ends the compile
        // with its error.
        evaluator::SymmetryClasses classes;
        for (const ir::TavixEx& e : parsed.symmetry)
            if (auto walked = evaluator::walk_symmetry_expr(interpreter, env, e, classes); !walked)
                return std::unexpected(std::move(walked).error());
        std::vector<std::vector<std::string>> labels;
        labels.reserve(classes.size());
        for (const auto& cls : classes) {
            std::vector<std::string> l;
            l.reserve(cls.size());
            for (const auto& name : cls) l.push_back(name.str());
            labels.push_back(std::move(l));
        }
        auto reducer = symmetry::SymmetryReducer::make(labels);
        if (!reducer) return std::unexpected(ir::errors::symmetry_limit(reducer.error()));
        out.symmetry = std::move(*reducer);
    }
    out.init = interpreter.compile(parsed.init);
    out.step = interpreter.compile(parsed.step);
    out.invariants = compile_exprs(interpreter, parsed.invariants);
    out.observations = compile_exprs(interpreter, parsed.observations);
    out.state_constraints = compile_exprs(interpreter, parsed.state_constraints);
    // The observations are compiled a second time here, so the tracked list owns its own compiled
    // expressions, apart from those in `out.observations`.
    out.track_observations = compile_track_observations(interpreter, parsed.observations, parsed.action_observations);
    // Placed after the last compile call, so that names the interpreter gathers while compiling
    // are part of what the storage is set up with.
    if (env.storage->store_metadata) env.storage->initialize_nondet_picks(interpreter.nondet_names);
    return out;
}

} // namespace tavix::engine::checker
