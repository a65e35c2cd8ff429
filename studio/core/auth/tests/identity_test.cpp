/*
 * Covers how the signed-in identity is stored in auth.json, held in memory and kept in step with
 * the file. write_identity and read_identity work on a given path, while init, keep_identity,
 * reload_identity and forget_identity share one process-wide identity and the folder given to
 * init. Tests of the shared state therefore call init on a fresh temporary folder first. Email
 * normalization is checked at the end and touches none of that state.
 */
#include "studio/core/auth/identity.hpp"
#include "studio/core/auth/status.hpp"

#include "common/json/json.hpp"
#include "common/log.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace tavix::studio::auth {
namespace {

using tavix::testing::read_text;
using tavix::testing::TempDir;
using tavix::testing::write_text;

// Captures log lines while it lives and then puts the previous sink back. The installed sink
// points at this object, so it must stay where it was built.
struct Lines {
    std::vector<std::string> lines;
    LogSink previous;
    Lines() {
        previous = set_log_sink([this](std::string_view line) { lines.emplace_back(line); });
    }
    ~Lines() { set_log_sink(previous); }
};

TEST(IdentityStore, WritesSortedKeysWithNullsAsOwnerOnlyFileAndReadsItBack) {
    TempDir dir;
    // The "nested" folder does not exist yet, so the write has to create it.
    const auto path = dir / "nested" / "auth.json";
    ASSERT_TRUE(write_identity(path, Identity{"a@example.com", "s-1", std::nullopt, std::nullopt}));
    // The comparison is byte for byte: sorted keys, two-space indent, absent values written as
    // null and no newline at the end.
    EXPECT_EQ(read_text(path),
              "{\n  \"email\": \"a@example.com\",\n  \"name\": null,\n  \"picture\": null,\n  \"sub\": "
              "\"s-1\",\n  \"version\": 1\n}");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto read = read_identity(path);
    // Two layers are checked: the outer one says that reading worked, the inner one that an
    // identity was found.
    ASSERT_TRUE(read && read->has_value());
    EXPECT_EQ(**read, (Identity{"a@example.com", "s-1", std::nullopt, std::nullopt}));
}

TEST(IdentityStore, ReadsOnlyWhatItNeeds) {
    struct Case {
        std::string text;
        std::optional<Identity> expected;
    };
    // email and sub are required as text, and without them the file counts as no identity. A name
    // of the wrong type is merely dropped, and version and unknown keys are ignored.
    const std::vector<Case> cases = {
        {R"({"email":"a@x.io","sub":"1","name":3,"picture":"p"})", Identity{"a@x.io", "1", std::nullopt, "p"}},
        {R"({"sub":"1","email":"a@x.io","version":7,"extra":true})",
         Identity{"a@x.io", "1", std::nullopt, std::nullopt}},
        {R"({"email":"a@x.io"})", std::nullopt},
        {R"({"email":1,"sub":"1"})", std::nullopt},
        {"not json", std::nullopt},
        {"[]", std::nullopt},
    };
    TempDir dir;
    for (const auto& c : cases) {
        write_text(dir / "auth.json", c.text);
        auto read = read_identity(dir / "auth.json");
        // Even text that is not JSON must read as "nobody signed in" and not as a failure.
        ASSERT_TRUE(read) << c.text;
        EXPECT_EQ(*read, c.expected) << c.text;
    }
    auto missing = read_identity(dir / "none.json");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->has_value());
}

TEST(IdentityStore, InitAdoptsTheFileAndReloadSeesOnlyRealChanges) {
    TempDir dir;
    write_text(dir / "auth.json", R"({"email":"a@x.io","sub":"1","name":"A"})");
    init(dir.path());
    ASSERT_TRUE(identity());
    EXPECT_EQ(identity()->name, std::optional<std::string>("A"));

    // Same identity, other key order and version: no change.
    write_text(dir / "auth.json", R"({"version":2,"sub":"1","name":"A","email":"a@x.io"})");
    // The comparison is on the parsed identity and not on the file's text, so reordered keys or
    // another version number announce nothing.
    EXPECT_FALSE(reload_identity());
    // Only the name changed: a change.
    write_text(dir / "auth.json", R"({"email":"a@x.io","sub":"1","name":"B"})");
    EXPECT_TRUE(reload_identity());
    EXPECT_EQ(identity()->name, std::optional<std::string>("B"));
    // The process's own write never comes back as a change.
    keep_identity(Identity{"c@x.io", "2", std::nullopt, std::nullopt});
    // keep_identity updates memory and file together, so a reload finds them equal.
    EXPECT_FALSE(reload_identity());
    // Removed by another process: signed out.
    std::filesystem::remove(dir / "auth.json");
    EXPECT_TRUE(reload_identity());
    EXPECT_FALSE(identity());
}

TEST(IdentityStore, AFileThatCannotBeRemovedFailsTheSignOutAndKeepsTheUser) {
    TempDir dir;
    init(dir.path());
    keep_identity(Identity{"a@x.io", "1", std::nullopt, std::nullopt});
    // A folder with something in it cannot be removed, even by root (who ignores a read-only
    // parent folder).
    std::filesystem::remove(dir / "auth.json");
    // The entry inside makes the path a folder that is not empty, so plain removal fails.
    std::filesystem::create_directories(dir / "auth.json" / "kept");
    Lines log;
    auto removed = forget_identity();
    ASSERT_FALSE(removed);
    EXPECT_TRUE(removed.error().starts_with("could not remove auth.json: ")) << removed.error();
    // Capturing began after the setup, so the one line counted here comes from the failed removal.
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_TRUE(log.lines[0].starts_with("[auth] could not remove auth.json: ")) << log.lines[0];
    // The user stays signed in when the file remains; otherwise memory and disk would disagree
    // about who is signed in.
    EXPECT_TRUE(identity());
    EXPECT_FALSE(reload_identity()) << "what cannot be read is no sign-out to adopt";
    EXPECT_TRUE(identity());

    std::filesystem::remove_all(dir / "auth.json");
    // The path is already gone at this point, so signing out with no file to remove must succeed
    // and still clear memory.
    EXPECT_TRUE(forget_identity());
    EXPECT_FALSE(identity());
    EXPECT_FALSE(std::filesystem::exists(dir / "auth.json"));
}

TEST(IdentityStore, NormalizesEmailAddresses) {
    struct Case {
        std::string in;
        std::optional<std::string> out;
    };
    // Trimming covers the no-break space and the em space, and lowercasing reaches beyond ASCII,
    // as in É to é. The shape check is loose: something before the @ and a dot after it are
    // enough, so "ann@." passes while "ann@example" fails.
    const std::vector<Case> cases = {
        {"  Ann.Lee@Example.COM \n", "ann.lee@example.com"},
        {"\u00a0\u00c9MILE@x.fr\u2003", "\u00e9mile@x.fr"},
        {"@example.com", std::nullopt},
        {"ann.example.com", std::nullopt},
        {"ann@example", std::nullopt},
        {"ann@.", "ann@."},
        {"ann@example.", "ann@example."},
    };
    for (const auto& c : cases) {
        auto got = normalize_email(c.in);
        if (c.out) {
            ASSERT_TRUE(got) << c.in;
            EXPECT_EQ(*got, *c.out);
        } else {
            ASSERT_FALSE(got) << c.in;
            EXPECT_EQ(got.error(), kInvalidEmail);
        }
    }
}

} // namespace
} // namespace tavix::studio::auth
