// Property traces explained by the stub compiler: its command line, the exit-code rule, the
// operator names added, and the removal of the explanation and temporary trace files.
#include "studio/core/loops_view/property_trace.hpp"
#include "studio/core/rt/rt.hpp"

#include "studio/core/caps/caps.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/loop_runner/view.hpp"
#include "studio/core/loops_view/property_definition.hpp"
#include "studio/core/store/project_document.hpp"
#include "studio/core/store/project_store.hpp"
#include "studio/wire/loops_wire/server_location.hpp"
#include "testing/fake_host/fake_host.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <unistd.h>

#include <sstream>

namespace tavix::studio::testing {
namespace {

namespace fs = std::filesystem;
namespace lv = loops_view;
using json::Json;
using tavix::testing::read_text;
using tavix::testing::ScopedEnv;
using tavix::testing::write_text;

// Runs the real explain path against a fake host and a stub compiler, all inside one temporary
// directory. SetUp leaves a store layout with a spec for "alpha" and nothing else; each test then
// sets the stub's environment variables, calls the code and reads the logged command line back.
class PropertyTrace : public ::testing::Test {
protected:
    void SetUp() override {
        caps::replace_state_for_tests(nullptr);
        fs::create_directories(project_);
        host_ = std::make_shared<FakeHost>(tmp_ / "data");
        ctx_.emplace(Ctx::create(host_));
        // "alpha" is the one component with a spec row. AComponentWithoutSpec relies on "beta"
        // being absent here.
        loop_runner::LoopsView view;
        records::SpecRow<Json> spec;
        spec.component = "alpha";
        spec.main = "alpha/main.tvx";
        view.specs["alpha"] = spec;
        (*ctx_)->loop_runner().set_view_for_tests(project_, view);
        auto store = store::layout(tmp_ / "data", project_);
        ASSERT_TRUE(store);
        // The part after the store's directory must equal spec.main above, because the success
        // test expects this very path as the compiler's second argument.
        spec_ = loops_wire::tavix_dir(store->dir) / "alpha/main.tvx";
        fs::create_directories(spec_.parent_path());
        write_text(spec_, "module alpha\n");
        // Only the path is needed. The directory must not exist yet: the kept-trace test checks
        // that a call without a trace leaves it uncreated.
        auto reports = store::report_dir_for(*host_, project_, "alpha");
        ASSERT_TRUE(reports);
        reports_ = *reports;
        bin_.emplace("TAVIX_BIN", (tavix::testing::source_dir() / "testing/fake_tavix/tavix").string());
        log_.emplace("TAVIX_FAKE_TAVIX_LOG", (tmp_ / "tavix.log").string());
    }
    // The log holds one argument per line and closes each call with "--end--". A call counts only
    // once its marker is read, so the lines a, --end--, b, c, --end-- give {b, c}, and a log
    // without a marker gives an empty list.
    std::vector<std::string> last_call() {
        std::istringstream in(read_text(tmp_ / "tavix.log"));
        std::vector<std::string> call, last;
        for (std::string line; std::getline(in, line);) {
            if (line == "--end--") {
                last = call;
                call.clear();
            } else {
                call.push_back(line);
            }
        }
        return last;
    }
    Result<Json> explain(const fs::path& trace) {
        return rt::block_on(lv::explain_file(*ctx_, project_, "alpha", "balanced", trace));
    }

    // Must stay the first member: project_ is initialised from it, and since members are destroyed
    // in reverse order, the environment values and the context go before the directory object
    // does.
    tavix::testing::TempDir tmp_;
    fs::path project_ = tmp_ / "project";
    fs::path spec_, reports_;
    std::shared_ptr<FakeHost> host_;
    std::optional<Ctx> ctx_;
    // SetUp fills bin_ and log_. The other three stay empty until a test emplaces them, and
    // NoDocumentAfterASuccessfulExit depends on explain_ being unset.
    std::optional<ScopedEnv> bin_, log_, explain_, exit_, says_;
};

TEST_F(PropertyTrace, ExplanationFileNames) {
    EXPECT_EQ(lv::explanation_file("/t/trace.json"), fs::path("/t/trace.explain.json"));
    EXPECT_EQ(lv::explanation_file("/t/trace"), fs::path("/t/trace.explain.json"));
    // Only the last extension is replaced, so ".ktf" survives and the leading dot of a hidden file
    // is not taken for an extension.
    EXPECT_EQ(lv::explanation_file("/t/.explain-4242-1.ktf.json"), fs::path("/t/.explain-4242-1.ktf.explain.json"));
}

TEST_F(PropertyTrace, ASuccessAddsTheOperatorNamesAndRemovesTheExplanationFile) {
    explain_.emplace("TAVIX_FAKE_TAVIX_EXPLAIN", R"({"headline": "h", "steps": []})");
    const fs::path trace = tmp_ / "trace.json";
    write_text(trace, "{}");
    auto explained = explain(trace);
    ASSERT_TRUE(explained) << explained.error();
    EXPECT_EQ((*explained)["headline"], "h");
    // The same 57 sorted names that LibraryOperators checks, so index 56 is the last one.
    ASSERT_EQ((*explained)["libraryOperators"].size(), 57u);
    EXPECT_EQ((*explained)["libraryOperators"][0], "UInt");
    EXPECT_EQ((*explained)["libraryOperators"][56], "wrappingSubInt");
    EXPECT_EQ(last_call(), (std::vector<std::string>{"explain", spec_.string(), "--property", "balanced", "--trace",
                                                     trace.string(), "--out", (tmp_ / "trace.explain.json").string()}));
    EXPECT_FALSE(fs::exists(tmp_ / "trace.explain.json"));
    EXPECT_TRUE(fs::exists(trace)); // the caller's file stays
}

// An array has no members to hold "libraryOperators", so the document passes through unchanged and
// the call still succeeds.
TEST_F(PropertyTrace, AnArrayDocumentComesBackAsItIs) {
    explain_.emplace("TAVIX_FAKE_TAVIX_EXPLAIN", R"([1, 2])");
    auto explained = explain(tmp_ / "trace");
    ASSERT_TRUE(explained) << explained.error();
    EXPECT_EQ(*explained, (Json{1, 2}));
}

// The stub is given a document as well as exit code 2, which shows that the exit code decides and
// the document is not returned.
TEST_F(PropertyTrace, ANonZeroExitFailsWithTheTrimmedOutputAndStillRemovesTheFile) {
    explain_.emplace("TAVIX_FAKE_TAVIX_EXPLAIN", R"({"headline": "h"})");
    exit_.emplace("TAVIX_FAKE_TAVIX_EXIT", "2");
    says_.emplace("TAVIX_FAKE_TAVIX_SAYS", "  no such property  ");
    auto explained = explain(tmp_ / "trace.json");
    ASSERT_FALSE(explained);
    EXPECT_EQ(explained.error(), "tavix explain failed (2): no such property");
    EXPECT_FALSE(fs::exists(tmp_ / "trace.explain.json"));
}

// Exit code 0 alone is not success. Without a document the error carries the code 0, and nothing
// follows the colon because the stub printed nothing.
TEST_F(PropertyTrace, NoDocumentAfterASuccessfulExit) {
    auto explained = explain(tmp_ / "trace.json");
    ASSERT_FALSE(explained);
    EXPECT_EQ(explained.error(), "tavix explain failed (0): ");
}

TEST_F(PropertyTrace, ACompilerThatCannotStart) {
    // emplace destroys the value set in SetUp before it constructs the new one, so the two never
    // overlap on the same variable.
    bin_.emplace("TAVIX_BIN", (tmp_ / "missing" / "tavix").string());
    auto explained = explain(tmp_ / "trace.json");
    ASSERT_FALSE(explained);
    // A process that never started has no exit code, and -1 takes its place in the message.
    EXPECT_TRUE(explained.error().starts_with("tavix explain failed (-1): failed to run ")) << explained.error();
}

TEST_F(PropertyTrace, AComponentWithoutSpec) {
    auto explained = rt::block_on(lv::explain_file(*ctx_, project_, "beta", "p", tmp_ / "t.json"));
    ASSERT_FALSE(explained);
    EXPECT_EQ(explained.error(), "component 'beta' has no spec in Studio");
}

TEST_F(PropertyTrace, KeptTracesGoThroughTemporaryFilesThatAreRemoved) {
    // No trace is a success holding an empty optional, hence the two separate checks: one for the
    // result, one for the value inside it.
    auto none = rt::block_on(lv::explain_kept(*ctx_, project_, "alpha", "balanced", std::nullopt));
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    EXPECT_FALSE(fs::exists(reports_));

    explain_.emplace("TAVIX_FAKE_TAVIX_EXPLAIN", R"({"steps": []})");
    // The counter is shared by the whole process, so earlier tests may have advanced it. It is
    // read just before the call, and the file names below are derived from that value instead of a
    // fixed number.
    const std::uint64_t first = lv::NEXT_TRACE.load();
    auto explained = rt::block_on(lv::explain_kept(*ctx_, project_, "alpha", "balanced", Json{{"states", {1, 2}}}));
    ASSERT_TRUE(explained) << explained.error();
    ASSERT_TRUE(explained->has_value());
    EXPECT_TRUE((**explained).contains("libraryOperators"));
    const auto call = last_call();
    // Guards the indexing below: the arguments at 5 and 7 are the values of --trace and --out.
    ASSERT_EQ(call.size(), 8u);
    EXPECT_EQ(call[5], (reports_ / fmt::format(".explain-{}-{}.ktf.json", ::getpid(), first)).string());
    EXPECT_EQ(call[7], (reports_ / fmt::format(".explain-{}-{}.ktf.explain.json", ::getpid(), first)).string());

    // explain_ is still set, so this call differs from the one before in its exit code. It takes
    // the next number, first + 1, although it fails.
    exit_.emplace("TAVIX_FAKE_TAVIX_EXIT", "3");
    auto failed = rt::block_on(lv::explain_kept(*ctx_, project_, "alpha", "balanced", Json{{"states", Json::array()}}));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "tavix explain failed (3): ");
    EXPECT_EQ(last_call()[5], (reports_ / fmt::format(".explain-{}-{}.ktf.json", ::getpid(), first + 1)).string());
    // Checked after one successful and one failed call, so it covers the clean-up of both.
    // is_empty also counts dot files, which these are.
    EXPECT_TRUE(fs::is_empty(reports_)) << "temporary files are left behind";
}

TEST_F(PropertyTrace, TemporaryTraceIsCompact) {
    // Neither "r" nor "live" exists beforehand, so the call has to create the whole path.
    auto written = lv::write_temporary_trace(tmp_ / "r" / "live", Json{{"a", {1, 2}}});
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(read_text(*written), R"({"a":[1,2]})");
    // A regular file stands where a parent directory is needed, so creating "live" below it must
    // fail.
    write_text(tmp_ / "file", "");
    auto refused = lv::write_temporary_trace(tmp_ / "file" / "live", Json::object());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("create ")) << refused.error();
}

// Each row sets exactly one of expected and error. The loop chooses by expected and dereferences
// error without a check otherwise, so a row with neither is not allowed.
struct CheckedCase {
    const char* name;
    const char* definition;
    bool observation;
    std::optional<std::string> expected;
    std::optional<std::string> error;
};

TEST(PropertyDefinition, CheckedTable) {
    // The name is judged before the definition. A leading digit is allowed, while the two-byte
    // UTF-8 letters are refused, so only ASCII letters count. In accepted rows the leading keyword
    // becomes `invariant` or `observation` according to the flag: "  pure val   inv = true" keeps
    // its indent of two and ends as "  invariant inv = true". "\r\n" becomes "\n", and "valinv" is
    // one word, not a declaration.
    const std::vector<CheckedCase> cases = {
        {"", "val x = true", false, {}, "'' is not a valid name: use letters, digits and underscores"},
        {"a-b", "val a-b = true", false, {}, "'a-b' is not a valid name: use letters, digits and underscores"},
        {"a b", "val a = true", false, {}, "'a b' is not a valid name: use letters, digits and underscores"},
        {"a.b", "val a = true", false, {}, "'a.b' is not a valid name: use letters, digits and underscores"},
        {"\xc3\xa9t\xc3\xa9",
         "val x = true",
         false,
         {},
         "'\xc3\xa9t\xc3\xa9' is not a valid name: use letters, digits and underscores"},
        {"2_ok", "val 2_ok = true", false, "invariant 2_ok = true", {}},
        {"inv", "val other = true", false, {}, "the definition doesn't declare `invariant inv: bool`"},
        {"inv", "val other = true", true, {}, "the definition doesn't declare `observation inv: bool`"},
        {"inv", "  pure val   inv = true", false, "  invariant inv = true", {}},
        {"inv", "  pure val   inv = true", true, "  observation inv = true", {}},
        {"inv", "invariant inv = a", true, "observation inv = a", {}},
        {"inv", "invariant    inv = a", false, "invariant inv = a", {}},
        {"inv", "val helper = 1\nval inv = helper == 1\n", false, "invariant helper = 1\nval inv = helper == 1\n", {}},
        {"inv", "val inv = a\r\n  && b\r\n", false, "invariant inv = a\n  && b\n", {}},
        {"inv", "valinv = true", false, {}, "the definition doesn't declare `invariant inv: bool`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.definition);
        auto got = lv::property_definition::checked(c.name, c.definition, c.observation);
        if (c.expected) {
            // A failed ASSERT leaves the whole test, so the rows after it do not run; the trace
            // above tells which definition it was.
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(*got, *c.expected);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), *c.error);
        }
    }
}

TEST(PropertyDefinition, BlockTable) {
    // Each non-blank definition line gains two spaces and loses trailing blanks, a blank line
    // becomes empty, and a missing final newline is added. Description lines are trimmed and blank
    // ones dropped. A definition with its own "///" line makes the description go unused, but a
    // plain "//" line does not.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"  first line  \n\n second\n", "val x = true", "  /// first line\n  /// second\n  val x = true\n"},
        {"ignored", "\n  /// own doc\n  val x = true", "\n    /// own doc\n    val x = true\n"},
        {"", "val x =\n   \n  a   \t\n", "  val x =\n\n    a\n"},
        {"", "", ""},
        {"", "val x = true", "  val x = true\n"},
        {"d", "// not a doc\nval x", "  /// d\n  // not a doc\n  val x\n"},
    };
    for (const auto& [description, definition, expected] : cases)
        EXPECT_EQ(lv::property_definition::block(description, definition), expected) << definition;
}

TEST(LibraryOperators, SortedAndStable) {
    const auto& names = lv::library_operators::operator_names();
    ASSERT_EQ(names.size(), 57u);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // adjacent_find sees neighbours only. Together with the sorted order checked above, it proves
    // that no name occurs twice.
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    EXPECT_EQ(names.front(), "UInt");
    EXPECT_EQ(names.back(), "wrappingSubInt");
    // Equal addresses show that repeated calls return the same list, not a fresh one.
    EXPECT_EQ(&names, &lv::library_operators::operator_names());
}

} // namespace
} // namespace tavix::studio::testing
