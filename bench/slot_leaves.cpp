// Where the model checker's slot tier leaves a model's evaluations for today's closures: the
// model (named as bench/model_check_models names it) explored breadth first by the general
// closures, its layout learnt from the search's pre-pass and widened by every later state that
// does not fit, and on every state each combination of the step and every property evaluated
// by the slot closures beside the general ones (engine/slots/tests/differential.hpp). Prints the
// share of evaluations the slot closures decide, the layout's general nodes, and the leaves by
// reason, construct and IR site, most first. With `--all`, every model of the checker's tests
// and of both corpora at their test sizes (engine/checker/tests/models/all.hpp), a line each
// and their leaves. Run by hand, on a Release build:
//   build/release/bench/slot_leaves [--states N] [--pre-pass P] paxos 4 2 2
//   build/release/bench/slot_leaves [--states N] [--pre-pass P] --all
#include "engine/checker/tests/models/all.hpp"
#include "engine/io/parsed_tavix.hpp"
#include "engine/slots/inference.hpp"
#include "engine/slots/tests/differential.hpp"
#include "testing/models/models.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace models = tavix::testing::models;
namespace slots = tavix::engine::slots;

namespace {

// Prints a model's tally: a line of figures, the general nodes, the leaves most first; false
// where the slot closures answered otherwise than the general ones.
bool print(const char* name, const slots::testing::Tally& t, bool leaves) {
    const std::size_t all = t.combinations + t.predicates;
    const std::size_t left = t.left + t.predicate_left;
    std::printf(
        "%s%s%zu states (%zu not held), %zu widenings; %zu evaluations (%zu of the step), %zu left, %.1f %% decided\n",
        name, *name != 0 ? ": " : "", t.states, t.unencoded, t.widenings, all, t.combinations, left,
        all == 0 ? 100.0 : 100.0 * static_cast<double>(all - left) / static_cast<double>(all));
    if (!leaves) return t.mismatches.empty();
    std::printf("general nodes:");
    for (const std::string& g : t.general_nodes) std::printf(" %s", g.c_str());
    std::printf("%s\n", t.general_nodes.empty() ? " none" : "");
    std::vector<std::pair<std::string, std::size_t>> by(t.left_at.begin(), t.left_at.end());
    std::sort(by.begin(), by.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& [at, n] : by) std::printf("%10zu  %s\n", n, at.c_str());
    for (const std::string& m : t.mismatches) std::printf("MISMATCH %s\n", m.c_str());
    return t.mismatches.empty();
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::size_t states = 20'000;
    std::size_t pre_pass = slots::kPrePassStates;
    while (args.size() >= 2 && (args[0] == "--states" || args[0] == "--pre-pass")) {
        (args[0] == "--states" ? states : pre_pass) = std::strtoull(args[1].c_str(), nullptr, 10);
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() == 1 && args[0] == "--all") {
        bool same = true;
        for (const auto& model : tavix::engine::checker::testing_models::all_models()) {
            const slots::testing::Tally t = slots::testing::compare(model.spec(), states, pre_pass);
            same = print(model.name, t, t.left + t.predicate_left > 0 || !t.mismatches.empty()) && same;
        }
        return same ? 0 : 1;
    }
    models::IrBuilder b;
    const std::optional<models::ParsedSpec> spec = models::by_name(b, args);
    if (!spec || states == 0 || pre_pass == 0) {
        std::fprintf(stderr, "usage: slot_leaves [--states N] [--pre-pass P] %s | --all\n", models::kByNameUsage);
        return 2;
    }
    tavix::engine::io::ParsedTavix parsed;
    parsed.init = spec->init;
    parsed.step = spec->step;
    parsed.invariants = spec->invariants;
    parsed.observations = spec->observations;
    parsed.state_constraints = spec->state_constraints;
    parsed.table = b.table();
    return print("", slots::testing::compare(parsed, states, pre_pass), true) ? 0 : 1;
}
