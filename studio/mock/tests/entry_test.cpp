// The mock entry points: argument grammar, the shim text and the mock compiler.
#include "studio/mock/entry.hpp"
#include "studio/mock/tavix.hpp"

#include "common/json/json.hpp"
#include "common/sys.hpp"
#include "studio/mock/loops/checks.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>

namespace tavix::studio::tavix_studio_mock {
namespace {

// The four lines fail in turn on an --host without its value, an --exit-with value the grammar
// refuses, a subcommand in the wrong case and a missing subcommand.
TEST(MockEntry, MalformedLoopsCommandLinesAreUsageErrors) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"p", "--mock-loops", "serve", "--host"},
             {"p", "--mock-loops", "serve", "--host", "/tmp/h", "--exit-with", "stdout"},
             {"p", "--mock-loops", "Serve", "--host", "/tmp/h"},
             {"p", "--mock-loops"},
         }) {
        // Usage errors return 2, while the mock compiler's refusals further down return 1.
        EXPECT_EQ(loops::run_loops(args), 2);
    }
}

TEST(MockEntry, OrdinaryStartsAreNotDispatched) {
    // An empty optional means that no mock flag was found and the ordinary start goes on.
    EXPECT_FALSE(dispatch({"tavix-studio", "serve"}).has_value());
    // The loops arguments alone would be a usage error, so the 0 can only come from the compiler's
    // typecheck.
    EXPECT_EQ(dispatch({"p", "--mock-loops", "x", "--mock-tavix", "typecheck"}), 0); // the compiler wins
}

TEST(MockEntry, ShimQuotesOrdinaryPathsInDoubleQuotesAndOthersInSingleQuotes) {
    struct Case {
        std::string path;
        std::string quoted;
    };
    // Spaces and apostrophes are harmless inside double quotes; a dollar sign, backtick, double
    // quote, backslash or newline switches to single quotes. There an apostrophe has to close the
    // string, stand escaped and reopen it. The byte 0xff is not valid UTF-8 and becomes U+FFFD,
    // the bytes EF BF BD.
    for (const auto& c : std::vector<Case>{
             {"/usr/bin/tavix-studio", "\"/usr/bin/tavix-studio\""},
             {"/opt/Tavix Studio/bin/tavix-studio", "\"/opt/Tavix Studio/bin/tavix-studio\""},
             {"/home/a$b/tavix", "'/home/a$b/tavix'"},
             {"/x/`id`/t", "'/x/`id`/t'"},
             {"/x/it's/t", "\"/x/it's/t\""},
             {"/x/it's $/t", "'/x/it'\\''s $/t'"},
             {"/x/a\"b", "'/x/a\"b'"},
             {"/x/a\\b", "'/x/a\\b'"},
             {"/x/a\nb", "'/x/a\nb'"},
             {"/x/\xff", "\"/x/\xEF\xBF\xBD\""},
         }) {
        EXPECT_EQ(quote_for_sh(c.path), c.quoted) << c.path;
    }
    // The quoted "$@" passes the caller's arguments on with their word boundaries intact.
    EXPECT_EQ(shim_text("/usr/bin/tavix-studio", "--mock-loops"),
              "#!/bin/sh\nexec \"/usr/bin/tavix-studio\" --mock-loops \"$@\"\n");
}

TEST(MockCompiler, AcknowledgesFourSubcommandsAndRefusesOthers) {
    // No spec.tvx is created here, so the acknowledgement does not depend on the file existing.
    for (const char* sub : {"run", "test", "lint", "typecheck"}) EXPECT_EQ(tavix::run({sub, "spec.tvx"}), 0);
    EXPECT_EQ(tavix::run({"compile", "spec.tvx"}), 1);
    EXPECT_EQ(tavix::run({}), 1);
    EXPECT_EQ(tavix::debug_quoted(""), "\"\"");
    EXPECT_EQ(tavix::debug_quoted("a\"b\n"), "\"a\\\"b\\n\"");
}

TEST(MockCompiler, ExplainWritesTheFixturesExplanation) {
    ::tavix::testing::TempDir dir;
    const std::string out = (dir.path() / "o.json").string();
    // The fixture is chosen by the folder in the spec's path, here return, and the explanation by
    // --property.
    EXPECT_EQ(tavix::run({"explain", "specs/return/main.tvx", "--out", out, "--property", "return_opened"}), 0);
    auto written = json::parse(*sys::read_file(out));
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, loops::checks::of("return")->explanations.at("return_opened"));
    // Each refusal returns 1: --out without a value, a property the fixture lacks, a component
    // that cannot answer for x, and a path with no component folder.
    EXPECT_EQ(tavix::run({"explain", "specs/return/main.tvx", "--property", "return_opened", "--out"}), 1);
    EXPECT_EQ(tavix::run({"explain", "specs/return/main.tvx", "--property", "nothing", "--out", out}), 1);
    EXPECT_EQ(tavix::run({"explain", "specs/payment/main.tvx", "--property", "x", "--out", out}), 1);
    EXPECT_EQ(tavix::run({"explain", "main.tvx", "--property", "x", "--out", out}), 1);
}

TEST(DemoRepository, SeedingKeepsWhatIsThereAndInitialisesGitOnce) {
    ::tavix::testing::TempDir dir;
    const auto repo = dir.path() / "demo-ecommerce";
    std::filesystem::create_directories(repo);
    // The temporary that owns the descriptor lives until the end of the full expression, so the
    // file is still open while write_all runs.
    ASSERT_TRUE(sys::write_all(sys::open((repo / "README.md").string(), O_WRONLY | O_CREAT, 0644)->get(), "mine\n"));
    ASSERT_TRUE(seed_demo_project(repo));
    EXPECT_EQ(*sys::read_file((repo / "README.md").string()), "mine\n");
    EXPECT_EQ(seed_table().size(), 23u);
    // README.md is left out because it holds the user's text and not the table's.
    for (const auto& [path, text] : seed_table()) {
        if (path != "README.md") {
            EXPECT_EQ(*sys::read_file((repo / path).string()), text);
        }
    }
    EXPECT_TRUE(std::filesystem::exists(repo / ".git"));
    // Seeding again over an existing .git must still succeed.
    ASSERT_TRUE(seed_demo_project(repo));
}

} // namespace
} // namespace tavix::studio::tavix_studio_mock
