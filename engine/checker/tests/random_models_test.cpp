// Random models (testing/random_models) and the differential audit over them
// (testing/differential): a seed names one model, reductions only take behaviour away, the
// comparison names every kind of difference, and a small sample of models checks the same with
// the fast paths and the slot tier on as with both off, on 1, 2 and 8 workers. bench/tier_audit
// runs thousands.
#include "testing/differential/audit.hpp"
#include "testing/differential/check.hpp"
#include "testing/differential/compare.hpp"
#include "testing/random_models/generator.hpp"
#include "testing/random_models/reader.hpp"
#include "testing/random_models/shrink.hpp"
#include "testing/random_models/syntax.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tavix::engine::checker::search {
namespace random_models_test {
namespace {

namespace rm = tavix::testing::random_models;
namespace differential = tavix::testing::differential;
using tavix::testing::Fn;

TEST(RandomModels, ASeedNamesOneModel) {
    for (const std::uint64_t seed : {1u, 2u, 977u}) {
        const rm::Generated a = rm::generate(seed);
        const rm::Generated b = rm::generate(seed);
        EXPECT_EQ(a.model, b.model) << seed;
        EXPECT_EQ(rm::build(a.model).json(), rm::build(b.model).json()) << seed;
    }
    EXPECT_NE(rm::generate(1).model, rm::generate(2).model);
}

// A model's text reads back as the same model, so a reported model can be edited and checked
// again (bench/tier_audit --text); a text not of that form says where.
TEST(RandomModels, TheirTextReadsBackAsTheSameModel) {
    for (const std::uint64_t seed : {1u, 2u, 3u, 50u, 134u}) {
        const rm::Model m = rm::generate(seed).model;
        const auto back = rm::read_model("# found by seed " + std::to_string(seed) + "\n" + rm::text(m));
        ASSERT_TRUE(back.has_value()) << seed << ": " << back.error();
        EXPECT_EQ(rm::text(*back), rm::text(m)) << seed;
        EXPECT_EQ(rm::build(*back).json(), rm::build(m).json()) << seed;
    }
    for (const char* bad : {"var x\naction step = (actionAll", "val = 1", "bogus x = 1", "val x = (\\ a b)",
                            "val x = (let y 1 in y)", "val x = \"open", "val x = 1 2"}) {
        const auto r = rm::read_model(bad);
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_NE(r.error().find("line "), std::string::npos) << r.error();
    }
}

// Each reduction is another model and no larger (a write kept as it was may be as large);
// shrinking to "some observation is left" leaves one observation, no
// invariant, and a step of one alternative with nothing left to cut but that observation.
TEST(RandomModels, ReductionsOnlyTakeBehaviourAway) {
    for (const std::uint64_t seed : {3u, 5u}) {
        const rm::Model m = rm::generate(seed).model;
        for (const rm::Model& r : rm::reductions(m)) {
            EXPECT_LE(rm::size(r), rm::size(m)) << seed;
            EXPECT_NE(r, m) << seed;
        }
        const rm::Model least = rm::shrink(
            m, [](const rm::Model& x) { return !x.observations.empty(); }, 10'000);
        EXPECT_EQ(least.observations.size(), 1u) << seed;
        EXPECT_TRUE(least.invariants.empty()) << seed;
        EXPECT_EQ(least.step.kids.size(), 1u) << seed;
        for (const rm::Model& r : rm::reductions(least))
            EXPECT_TRUE(r.observations.empty()) << seed << "\n" << rm::text(r);
    }
}

TEST(Differential, TheComparisonNamesWhatDiffers) {
    // A model with an error finding, checked for real.
    differential::Checked base;
    std::uint64_t seed = 1;
    for (; seed < 200; ++seed) {
        const rm::Generated g = rm::generate(seed);
        base = differential::check(differential::parsed(rm::build(g.model)), differential::reference_way());
        if (base.failure.empty() && !base.errors.empty()) break;
    }
    ASSERT_FALSE(base.errors.empty());
    const std::string file = base.errors.begin()->first;
    const differential::Checked again =
        differential::check(differential::parsed(rm::build(rm::generate(seed).model)), differential::reference_way());
    EXPECT_TRUE(differential::differences(base, again, true).empty());

    struct Case {
        const char* name;
        Fn<void(differential::Checked&)> change;
        bool same_traces;
        const char* says; // empty: no difference
    };
    const std::vector<Case> cases = {
        {"states seen", [](differential::Checked& c) { ++c.stats.states_seen; }, false, "statesSeen"},
        {"states visited", [](differential::Checked& c) { ++c.stats.states_visited; }, false, "statesVisited"},
        {"errors", [](differential::Checked& c) { ++c.stats.errors_found; }, false, "errorsFound"},
        {"observations", [](differential::Checked& c) { c.stats.observations_counts.push_back(1); }, false,
         "observations"},
        {"a finding", [&file](differential::Checked& c) { c.findings[file] += "!"; }, false, "finding"},
        {"a finding fewer", [&file](differential::Checked& c) { c.findings.erase(file); }, false, "missing"},
        {"a finding more", [](differential::Checked& c) { c.findings["99999.ktf.json"] = "x"; }, false, "extra"},
        {"a trace on one worker", [&file](differential::Checked& c) { c.traces[file] += " "; }, true, "trace differs"},
        {"a trace on several", [&file](differential::Checked& c) { c.traces[file] += " "; }, false, ""},
        {"an error's text on one worker", [&file](differential::Checked& c) { c.errors[file] += " "; }, true, "error"},
        {"an error's text on several", [&file](differential::Checked& c) { c.errors[file] += " "; }, false, ""},
        {"the check's error", [](differential::Checked& c) { c.failure = "boom"; }, false, "check failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        differential::Checked changed = base;
        c.change(changed);
        const std::vector<std::string> d = differential::differences(base, changed, c.same_traces);
        if (std::string(c.says).empty()) {
            EXPECT_TRUE(d.empty());
        } else {
            ASSERT_EQ(d.size(), 1u);
            EXPECT_NE(d[0].find(c.says), std::string::npos) << d[0];
        }
    }
}

// A sample small enough for every run of the suite: each model's reference check succeeds (the
// generator writes well-typed models), and every other way gives the reference's statistics
// and findings (on one worker its traces too). The sample holds models with evaluation errors,
// with violated invariants and with unassigned variables.
TEST(Differential, ASampleOfRandomModelsChecksTheSameEveryWay) {
    differential::AuditOptions options;
    options.model.states = 3000;
    int with_errors = 0, with_violations = 0;
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
        const differential::Audit a = differential::audit(seed, options);
        ASSERT_TRUE(a.reference.failure.empty()) << "seed " << seed << ": " << a.reference.failure << "\n"
                                                 << rm::text(a.generated.model);
        EXPECT_TRUE(a.mismatches.empty()) << differential::report(a, 0);
        if (a.reference.stats.errors_found > 0) ++with_errors;
        for (const std::uint64_t n : a.reference.stats.invariants_counts) with_violations += n > 0 ? 1 : 0;
    }
    EXPECT_GT(with_errors, 0);
    EXPECT_GT(with_violations, 0);
}

// The mismatches the audit found, reduced, one model a file (testing/differential/found/, which
// bench/tier_audit runs whole): each reads, and its reference check runs; one marked fixed checks
// the same every way on 1, 2 and 8 workers. One still open is left to the bench (its reference
// check alone runs here).
TEST(Differential, TheFoundMismatchesMarkedFixedStayFixed) {
    const std::filesystem::path found = tavix::testing::source_dir() / "testing/differential/found";
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(found)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    int fixed = 0;
    for (const std::filesystem::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const std::string text = tavix::testing::read_text(file);
        const bool is_fixed = text.starts_with("# status: fixed\n");
        EXPECT_TRUE(is_fixed || text.starts_with("# status: open\n")) << "a found model's first line names its status";
        auto model = rm::read_model(text);
        ASSERT_TRUE(model.has_value()) << model.error();
        if (!is_fixed) {
            const differential::Checked reference =
                differential::check(differential::parsed(rm::build(*model)), differential::reference_way());
            EXPECT_TRUE(reference.failure.empty()) << reference.failure;
            continue;
        }
        const differential::Audit a = differential::audit(rm::Generated{std::move(*model), {}, 0, 0}, {});
        EXPECT_TRUE(a.reference.failure.empty()) << a.reference.failure;
        ++fixed;
        EXPECT_TRUE(a.mismatches.empty()) << differential::report(a, 0);
    }
    EXPECT_GT(fixed, 0);
}

} // namespace
} // namespace random_models_test
} // namespace tavix::engine::checker::search
