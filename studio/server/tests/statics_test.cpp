/*
 * Checks how a request target becomes a response, either from files held in memory or from a
 * folder on disk. The tests call serve directly with an Options value, so no socket or running
 * server takes part. embedded() builds a small bundle for the tests that need one, and the folder
 * test puts a directory over that same bundle, so that a wrong source shows in the body.
 */
#include "studio/server/statics.hpp"

#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tavix::studio::server::statics {
namespace {

const std::string_view kPolicy = "default-src 'self'";

Options embedded() {
    return Options{
        Dist({{"index.html", "<!doctype html>"}, {"assets/index-1.js", "js"}, {"assets/logo-2.svg", "<svg/>"}}),
        std::string(kPolicy), std::nullopt};
}

std::string type_of(const http::Response& r) {
    auto v = http::find_header(r.headers, "content-type");
    return v ? std::string(*v) : "";
}

TEST(ServedFiles, PathsBecomeEmbeddedFilesWithTheIndexForTheRest) {
    struct Case {
        const char* target;
        const char* body;
        const char* type;
    };
    // A target loses its query, and a backslash counts as a slash, before the file is looked up.
    // One that matches no file still gets status 200 with the index, and the type is the index's:
    // /assets/none.js answers as HTML, not as a script.
    const std::vector<Case> cases = {
        {"/", "<!doctype html>", "text/html; charset=utf-8"},
        {"", "<!doctype html>", "text/html; charset=utf-8"},
        {"///", "<!doctype html>", "text/html; charset=utf-8"},
        {"/?token=abc", "<!doctype html>", "text/html; charset=utf-8"},
        {"/assets/index-1.js", "js", "text/javascript; charset=utf-8"},
        {"/assets\\index-1.js", "js", "text/javascript; charset=utf-8"},
        {"/assets/logo-2.svg?x=1", "<svg/>", "image/svg+xml"},
        {"/assets/none.js", "<!doctype html>", "text/html; charset=utf-8"},
        {"/../etc/passwd", "<!doctype html>", "text/html; charset=utf-8"},
    };
    const auto options = embedded();
    for (const auto& c : cases) {
        auto r = serve(options, c.target);
        EXPECT_EQ(r.status, 200) << c.target;
        EXPECT_EQ(r.body, c.body) << c.target;
        EXPECT_EQ(type_of(r), c.type) << c.target;
    }
}

TEST(ServedFiles, OnlyTheIndexPageCarriesThePagePolicy) {
    const auto options = embedded();
    auto index = serve(options, "/");
    // find_header gives an empty optional for a missing header, which never equals kPolicy, so
    // this also fails when the header is lost.
    EXPECT_EQ(http::find_header(index.headers, "content-security-policy"), kPolicy);
    auto script = serve(options, "/assets/index-1.js");
    EXPECT_FALSE(http::find_header(script.headers, "content-security-policy"));
}

TEST(ServedFiles, WithoutABundleTheAnswerSaysHowToBuildIt) {
    auto r = serve(Options{}, "/");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, kMissingBundle);
}

TEST(ServedFiles, ContentTypesGoByTheExtensionAsWritten) {
    EXPECT_EQ(mime_for("a.woff2"), "font/woff2");
    EXPECT_EQ(mime_for("a.map"), "application/json");
    EXPECT_EQ(mime_for("a.ttf"), "font/ttf");
    EXPECT_EQ(mime_for("A.PNG"), "application/octet-stream");
    EXPECT_EQ(mime_for("noext"), "application/octet-stream");
}

TEST(ServedFiles, ADevelopmentFolderIsReadFreshAndNeverLeft) {
    tavix::testing::TempDir root("tavix-statics");
    const auto dist = root / "dist";
    std::filesystem::create_directories(dist / "assets");
    std::ofstream(dist / "index.html") << "folder index";
    std::ofstream(dist / "assets" / "a.js") << "one";
    std::ofstream(root / "secret.txt") << "secret";
    tavix::testing::LogCapture log;
    Options options = embedded();
    options.folder = override_dir(dist.c_str());
    ASSERT_TRUE(options.folder);
    EXPECT_EQ(serve(options, "/assets/a.js").body, "one");
    // The temporary stream closes at the semicolon, so the new text is on disk before the next
    // call.
    std::ofstream(dist / "assets" / "a.js") << "two";
    EXPECT_EQ(serve(options, "/assets/a.js").body, "two");
    // secret.txt really exists one level above dist, so a path that got out would answer with its
    // text.
    EXPECT_EQ(serve(options, "/../secret.txt").body, "folder index");
    EXPECT_EQ(serve(options, "/assets/../../secret.txt").body, "folder index");
    EXPECT_EQ(serve(options, "/.hidden").body, "folder index");

    EXPECT_FALSE(override_dir(root.path().c_str())); // no index.html there
    EXPECT_FALSE(override_dir(nullptr));
    const auto lines = log.lines();
    // Three calls to override_dir leave two lines: a null path is turned down silently.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[statics] frontend from " + dist.string());
    EXPECT_EQ(lines[1],
              "[statics] no index.html under " + root.path().string() + " \u2014 serving the embedded bundle");
}

} // namespace
} // namespace tavix::studio::server::statics
