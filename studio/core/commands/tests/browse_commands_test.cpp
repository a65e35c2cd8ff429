/*
 * Checks folder listings and path facts on real temporary folders and a few system paths, as the
 * JSON the page gets. A listing resolves its path, drops dot names, and sorts folders ahead of the
 * rest; it can fail with an error text. Path facts follow links and come back for a missing path
 * too, with exists set to false.
 */
#include "studio/core/commands/browse_commands.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tavix::studio::commands {
namespace {
namespace fs = std::filesystem;
using json::Json;
using tavix::testing::TempDir;
using tavix::testing::write_text;

// The answers as the page receives them.
Json listing_json(const std::optional<std::string>& path) {
    return json::to_json(list_dir(path).value()).value();
}
Json facts_json(const std::string& path) {
    return json::to_json(stat_path(path)).value();
}

std::vector<std::string> names_of(const Json& listing) {
    std::vector<std::string> out;
    for (const auto& e : listing["entries"]) out.push_back(e["name"].get<std::string>());
    return out;
}

TEST(ListDir, FoldersFirstThenLowerCasedNamesHiddenLeftOut) {
    TempDir tmp;
    fs::create_directories(tmp / "Zeta");
    fs::create_directories(tmp / "alpha");
    fs::create_directories(tmp / ".git");
    write_text(tmp / "Beta.txt", "");
    write_text(tmp / "beta", "");
    write_text(tmp / ".env", "");
    // Listings report resolved paths, so the expected ones are resolved too, in case the temporary
    // folder lies behind a link.
    const fs::path root = fs::canonical(tmp.path());
    auto listing = listing_json(root.string());
    // Zeta precedes beta because it is a folder. Within a group, lower-cased names compare, so
    // "beta" comes before "beta.txt", whereas plain byte order would put Beta.txt first.
    EXPECT_EQ(names_of(listing), (std::vector<std::string>{"alpha", "Zeta", "beta", "Beta.txt"}));
    EXPECT_EQ(listing["path"], root.string());
    EXPECT_EQ(listing["parent"], root.parent_path().string());
    EXPECT_EQ(listing["entries"][0], (Json{{"isDir", true}, {"name", "alpha"}, {"path", (root / "alpha").string()}}));
}

TEST(ListDir, OnlyHiddenEntriesGiveAnEmptyList) {
    TempDir tmp;
    fs::create_directories(tmp / ".git");
    write_text(tmp / ".env", "");
    EXPECT_EQ(listing_json(tmp.path().string())["entries"], Json::array());
}

TEST(ListDir, ALinkToAFolderIsNoFolderHereButStatFollowsIt) {
    TempDir tmp;
    fs::create_directories(tmp / "real/inner");
    fs::create_directories(tmp / "b-dir");
    fs::create_directory_symlink(tmp / "real", tmp / "a-link");
    const fs::path root = fs::canonical(tmp.path());
    auto listing = listing_json(root.string());
    // By name a-link would lead; it comes last because the link itself counts as a non-folder.
    EXPECT_EQ(names_of(listing), (std::vector<std::string>{"b-dir", "real", "a-link"}));
    EXPECT_EQ(listing["entries"][2]["isDir"], false);

    auto seen = facts_json((root / "a-link").string());
    EXPECT_EQ(seen, (Json{{"exists", true},
                          {"isDir", true},
                          {"isFile", false},
                          {"name", "a-link"},
                          {"path", (root / "real").string()}}));

    // A path through a link lists under the resolved folder.
    auto through = listing_json((root / "a-link").string());
    EXPECT_EQ(through["path"], (root / "real").string());
    EXPECT_EQ(through["entries"][0]["path"], (root / "real/inner").string());
}

TEST(ListDir, TheHomeFolderWhenNoPathIsGiven) {
    TempDir tmp;
    fs::create_directories(tmp / "inside");
    ::setenv("HOME", tmp.path().c_str(), 1);
    for (const auto& arg : {std::optional<std::string>(), std::optional<std::string>("")}) {
        auto listing = listing_json(arg);
        EXPECT_EQ(names_of(listing), std::vector<std::string>{"inside"});
        EXPECT_EQ(listing["home"], tmp.path().string());
    }
    ::unsetenv("HOME");
    ::unsetenv("USERPROFILE");
    // With neither variable set there is no home to report, and the listing falls back to the
    // root, which has no parent.
    auto root = listing_json(std::nullopt);
    EXPECT_EQ(root["path"], "/");
    EXPECT_EQ(root["parent"], nullptr);
    EXPECT_EQ(root["home"], nullptr);
}

TEST(ListDir, FailuresNameThePathAndTheSystemText) {
    TempDir tmp;
    write_text(tmp / "file", "");
    const fs::path file = fs::canonical(tmp / "file");
    EXPECT_EQ(list_dir(file.string()).error(), file.string() + ": Not a directory (os error 20)");
    EXPECT_EQ(list_dir("/no/such/folder").error(), "/no/such/folder: No such file or directory (os error 2)");
}

TEST(ListDir, NamesThatAreNotUtf8AreShownWithReplacements) {
    TempDir tmp;
    // 0xe9 opens a three-byte UTF-8 sequence that is not continued here, so this one byte becomes
    // one U+FFFD.
    write_text(tmp / "caf\xe9", "");
    auto listing = listing_json(tmp.path().string());
    EXPECT_EQ(names_of(listing), std::vector<std::string>{"caf\xef\xbf\xbd"});
}

TEST(ListDir, NamesEqualWhenLowerCasedKeepTheSystemsOrder) {
    TempDir tmp;
    write_text(tmp / "README", "");
    write_text(tmp / "readme", "");
    auto listing = listing_json(tmp.path().string());
    // Both names share one sort key, so the listing must not reorder them. Directory order is
    // unspecified, so it is read here instead of being written down.
    std::vector<std::string> system_order;
    for (const auto& e : fs::directory_iterator(tmp.path())) system_order.push_back(e.path().filename().string());
    EXPECT_EQ(names_of(listing), system_order);
}

TEST(StatPath, NamesAndMissingPaths) {
    struct Case {
        const char* path;
        Json name;
    };
    // Names come from the text of the path, since /a/b need not exist: a final "." is skipped and
    // leaves b, while a final ".." gives no name.
    const Case cases[] = {{"/", nullptr}, {"/a/b/..", nullptr}, {"/a/b/.", "b"}, {"", nullptr}, {"/no/such", "such"}};
    for (const auto& c : cases) EXPECT_EQ(facts_json(c.path)["name"], c.name) << c.path;
    auto missing = facts_json("/no/such");
    EXPECT_EQ(missing["exists"], false);
    EXPECT_EQ(missing["isDir"], false);
    EXPECT_EQ(missing["isFile"], false);
    EXPECT_EQ(missing["path"], "/no/such");
    // A device exists yet is no regular file, so a false isFile does not mean the path is missing.
    EXPECT_EQ(facts_json("/dev/null")["isFile"], false);
    EXPECT_EQ(facts_json("/dev/null")["exists"], true);
}

} // namespace
} // namespace tavix::studio::commands
