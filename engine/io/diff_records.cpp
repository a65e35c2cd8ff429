/*
 * Writes the outcome of a diff as one JSON record, appending piece by piece to a single string,
 * and derives a signature and a prefix length from a divergence. diff_output_json chooses between
 * a "done" record, which holds classes with an example divergence each, and a "fatal" record with
 * a message. Names and messages go through json::append_quoted, while values are inserted as the
 * text from ktf::to_compact_text, so that text has to be valid JSON by itself.
 */
#include "engine/io/diff_records.hpp"

#include "common/json/json.hpp"
#include "engine/ktf/writer.hpp"

#include <fmt/format.h>

namespace tavix::engine::io {

namespace {

// Joins several lambdas into one overloaded callable, so std::visit picks the branch by the type
// of the alternative. Without a generic branch, an alternative that has no lambda is a compile
// error.
template <class... F> struct Visit : F... { using F::operator()...; };
// Lets Visit{...} deduce its lambda types, which callers cannot name.
template <class... F> Visit(F...) -> Visit<F...>;

// Picks are written as [name, value] pairs in an array, which keeps their order and would keep a
// repeated name, unlike an object.
void append_step(std::string& out, const DiffStep& step) {
    out += "{\"action\":";
    json::append_quoted(out, step.action);
    out += ",\"picks\":[";
    for (std::size_t i = 0; i < step.picks.size(); ++i) {
        if (i) out += ',';
        out += '[';
        json::append_quoted(out, step.picks[i].first);
        out += ',';
        out += ktf::to_compact_text(step.picks[i].second);
        out += ']';
    }
    out += "]}";
}

// Starts with a comma, so the caller must already have written a member in the open object. An
// empty prefix still yields "prefix":[].
void append_prefix(std::string& out, const std::vector<DiffStep>& prefix) {
    out += ",\"prefix\":[";
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (i) out += ',';
        append_step(out, prefix[i]);
    }
    out += ']';
}

// The key is written without escaping, so pass a plain literal such as "added". Like
// append_prefix, this starts with a comma and needs a member before it.
void append_var_infos(std::string& out, std::string_view key, const std::vector<VarInfo>& vars) {
    out += ",\"";
    out += key;
    out += "\":[";
    for (std::size_t i = 0; i < vars.size(); ++i) {
        if (i) out += ',';
        out += "{\"name\":";
        json::append_quoted(out, vars[i].name);
        out += ",\"value\":";
        out += ktf::to_compact_text(vars[i].value);
        out += '}';
    }
    out += ']';
}

// Each branch opens the object with its kind and leaves it open; the single brace after the visit
// closes it. A new branch must do the same, or the braces no longer match.
void append_divergence(std::string& out, const Divergence& d) {
    std::visit(Visit{
                   [&](const PicksDivergence& p) {
                       out += "{\"kind\":\"picks\"";
                       append_prefix(out, p.prefix);
                       out += ",\"old\":";
                       append_step(out, p.old_step);
                       out += ",\"new\":";
                       append_step(out, p.new_step);
                   },
                   [&](const StateDivergence& s) {
                       out += "{\"kind\":\"state\"";
                       append_prefix(out, s.prefix);
                       // The member holds the whole step, so the name appears twice:
                       // "action":{"action":...,"picks":[...]}.
                       out += ",\"action\":";
                       append_step(out, s.action);
                       out += ",\"changed\":[";
                       for (std::size_t i = 0; i < s.changed.size(); ++i) {
                           if (i) out += ',';
                           out += "{\"name\":";
                           json::append_quoted(out, s.changed[i].name);
                           out += ",\"old\":";
                           out += ktf::to_compact_text(s.changed[i].old_value);
                           out += ",\"new\":";
                           out += ktf::to_compact_text(s.changed[i].new_value);
                           out += '}';
                       }
                       out += ']';
                   },
                   [&](const RemovedDivergence& r) {
                       out += "{\"kind\":\"removed\"";
                       append_prefix(out, r.prefix);
                       out += ",\"old\":";
                       append_step(out, r.old_step);
                   },
                   [&](const AddedDivergence& a) {
                       out += "{\"kind\":\"added\"";
                       append_prefix(out, a.prefix);
                       out += ",\"new\":";
                       append_step(out, a.new_step);
                   },
                   [&](const VariablesDivergence& v) {
                       out += "{\"kind\":\"variables\"";
                       append_var_infos(out, "added", v.added);
                       append_var_infos(out, "removed", v.removed);
                   },
               },
               d);
    out += '}';
}

} // namespace

// Leaves out picks, values and prefix, so divergences that differ only in those share a signature.
// A step "send" that changes x and y gives "state|send|x,y", and all variables divergences give
// the same text. Each branch must return std::string, because std::visit needs one common return
// type.
std::string signature(const Divergence& d) {
    return std::visit(Visit{
                          [](const PicksDivergence& p) { return "picks|" + p.old_step.action; },
                          [](const StateDivergence& s) {
                              std::string out = "state|" + s.action.action + "|";
                              // Names are joined in the order of the changed list, so the same
                              // variables in another order give a different signature.
                              for (std::size_t i = 0; i < s.changed.size(); ++i) {
                                  if (i) out += ',';
                                  out += s.changed[i].name;
                              }
                              return out;
                          },
                          [](const RemovedDivergence& r) { return "removed|" + r.old_step.action; },
                          [](const AddedDivergence& a) { return "added|" + a.new_step.action; },
                          [](const VariablesDivergence&) { return std::string("variables"); },
                      },
                      d);
}

std::size_t prefix_length(const Divergence& d) {
    // For a variables divergence the exact overload wins over the generic one. That is needed
    // because the generic branch reads a prefix, so each other alternative must have one.
    return std::visit(Visit{
                          [](const VariablesDivergence&) { return std::size_t{0}; },
                          [](const auto& other) { return other.prefix.size(); },
                      },
                      d);
}

std::string diff_done_json(const DiffResult& result) {
    // Opens the record, the result object and the classes array; the array is closed before
    // "oldStates" and both objects at the end.
    std::string out = "{\"type\":\"done\",\"result\":{\"classes\":[";
    for (std::size_t i = 0; i < result.classes.size(); ++i) {
        if (i) out += ',';
        out += "{\"example\":";
        append_divergence(out, result.classes[i].example);
        // In a format string a doubled brace prints one brace, so a count of 3 ends the class with
        // "count":3}.
        out += fmt::format(",\"count\":{}}}", result.classes[i].count);
    }
    out += fmt::format("],\"oldStates\":{},\"newStates\":{},\"divergences\":{},\"invariantImpact\":[",
                       result.old_states, result.new_states, result.divergences);
    for (std::size_t i = 0; i < result.invariant_impact.size(); ++i) {
        const InvariantImpact& impact = result.invariant_impact[i];
        if (i) out += ',';
        out += "{\"name\":";
        json::append_quoted(out, impact.name);
        out +=
            fmt::format(",\"oldViolations\":{},\"newViolations\":{}}}", impact.old_violations, impact.new_violations);
    }
    // The four braces after the placeholder print two, closing the result and the record: a depth
    // of 7 ends with "maxDepth":7}}.
    out += fmt::format("],\"maxDepth\":{}}}}}", result.max_depth);
    return out;
}

std::string diff_output_json(const DiffOutput& output) {
    // An outcome that is not a DiffResult must hold the failure message as a string, or std::get
    // throws.
    if (const auto* result = std::get_if<DiffResult>(&output.outcome)) return diff_done_json(*result);
    return diff_fatal_json(std::get<std::string>(output.outcome));
}

std::string diff_fatal_json(const std::string& message) {
    std::string out = "{\"type\":\"fatal\",\"message\":";
    json::append_quoted(out, message);
    out += '}';
    return out;
}

} // namespace tavix::engine::io
