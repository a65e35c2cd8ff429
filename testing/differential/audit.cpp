/*
 * Runs one random model through the engine in many configurations and gathers where the outcome
 * departs from a plain single-worker check. audit builds the model once, checks it the reference
 * way, then checks it in the ways listed by `ways` and keeps those for which `differences` returns
 * lines. report turns the result into text and, when asked, shrinks the model, with `mismatches`
 * as the test that a smaller one still shows the trouble.
 */
#include "testing/differential/audit.hpp"

#include "testing/differential/compare.hpp"
#include "testing/random_models/shrink.hpp"

#include <utility>

namespace tavix::testing::differential {

Way reference_way() {
    Way w;
    w.name = "fast paths off, slot tier off";
    w.fast_paths = false;
    return w;
}

// With the default options this gives 3 ways on one worker and 4 each on 2 and 8, so 11; `split`
// doubles the last two groups, making 19.
std::vector<Way> ways(const AuditOptions& options, std::uint64_t seed) {
    std::vector<Way> out;
    for (const std::uint16_t workers : options.workers) {
        std::vector<Way> here;
        // On one worker this would be the reference compared with itself.
        if (options.general && workers > 1) {
            Way w = reference_way();
            w.workers = workers;
            here.push_back(std::move(w));
        }
        if (options.fast_paths) here.push_back(Way{"fast paths on", true, false, 0, false, workers});
        if (options.slot_tier) here.push_back(Way{"slot tier on", true, true, 0, false, workers});
        if (options.widening) {
            // Gives 1 to 24 states, seed 50 giving 3. It must not be 0, which would mean the
            // engine's own length.
            const std::size_t pre_pass = 1 + static_cast<std::size_t>(seed % 24);
            here.push_back(Way{"slot tier on", true, true, pre_pass, false, workers});
        }
        if (options.split && workers > 1) {
            // The count is taken first because `here` grows inside the loop, and the way is copied
            // out because push_back may move the elements.
            const std::size_t n = here.size();
            for (std::size_t i = 0; i < n; ++i) {
                Way w = here[i];
                w.split = true;
                here.push_back(std::move(w));
            }
        }
        for (Way& w : here) out.push_back(std::move(w));
    }
    return out;
}

engine::io::ParsedTavix parsed(const random_models::Built& built) {
    engine::io::ParsedTavix p;
    p.init = built.parts.init;
    p.step = built.parts.step;
    p.invariants = built.parts.invariants;
    p.observations = built.parts.observations;
    p.state_constraints = built.parts.state_constraints;
    p.table = built.builder.table();
    return p;
}

Audit audit(std::uint64_t seed, const AuditOptions& options) {
    return audit(random_models::generate(seed, options.model), options);
}

Audit audit(random_models::Generated generated, const AuditOptions& options) {
    Audit a;
    // Read before `generated` is moved from on the next line.
    a.seed = generated.model.seed;
    a.generated = std::move(generated);
    const engine::io::ParsedTavix spec = parsed(random_models::build(a.generated.model));
    a.reference = check(spec, reference_way());
    // A failed reference check is not skipped: the other ways are then expected to fail with the
    // same text.
    for (const Way& way : ways(options, a.seed)) {
        const Checked got = check(spec, way);
        std::vector<std::string> d = differences(a.reference, got, way.workers == 1);
        if (!d.empty()) a.mismatches.push_back(Mismatch{way, std::move(d)});
    }
    return a;
}

bool mismatches(const random_models::Model& model, const Way& way, int runs) {
    const engine::io::ParsedTavix spec = parsed(random_models::build(model));
    const Checked reference = check(spec, reference_way());
    if (!reference.failure.empty()) return false; // a reduction the reference cannot check says nothing
    // One worker is taken to repeat itself, so a single check decides. Several workers may differ
    // by timing, so up to `runs` checks are made, stopping at the first difference.
    for (int i = 0; i < (way.workers == 1 ? 1 : runs); ++i)
        if (!differences(reference, check(spec, way), way.workers == 1).empty()) return true;
    return false;
}

std::string report(const Audit& audit, int shrink_tries) {
    const random_models::Model& model = audit.generated.model;
    std::string out = "seed " + std::to_string(audit.seed) + ": " + std::to_string(audit.mismatches.size()) +
                      " ways differ from the reference (" + describe(reference_way()) + ")\n";
    for (const Mismatch& m : audit.mismatches) {
        out += "  " + describe(m.way) + ":\n";
        for (const std::string& d : m.differences) out += "    " + d + "\n";
    }
    out += "types:";
    for (const std::string& t : audit.generated.var_types) out += " " + t;
    out += "\n" + random_models::text(model);
    out += "IR: " + random_models::build(model).json() + "\n";
    if (shrink_tries > 0 && !audit.mismatches.empty()) {
        // Reduction follows the first mismatching way alone; the others may have different causes
        // and smallest models.
        const Way way = audit.mismatches.front().way;
        // Eight runs make it less likely that a reduction is dropped by luck: a difference seen in
        // half the runs is missed by 3 runs one time in 8, by 8 runs one in 256.
        const random_models::Model least = random_models::shrink(
            model, [&way](const random_models::Model& m) { return mismatches(m, way, 8); }, shrink_tries);
        out += "reduced (" + std::to_string(random_models::size(least)) + " nodes of " +
               std::to_string(random_models::size(model)) + "), still differing " + describe(way) + ":\n";
        out += random_models::text(least);
        out += "IR: " + random_models::build(least).json() + "\n";
    }
    return out;
}

} // namespace tavix::testing::differential
