// The pieces of the parse cache: the key's hash, the compiler's fingerprint, where the cache
// lives, which sources it never keeps, and how an entry is stored.
#include "engine/source/parse_cache.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

namespace tavix::engine::source {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

// The arguments, path and fingerprint are fixed here because each feeds the key. Any change to
// word width, byte order or the order of the fields would give another name, and entries already
// on disk would no longer be found.
TEST(ParseCache, KeyHashesWordsTheFxWay) {
    // Reference values worked out by an independent implementation of the same word layout
    // (13 bytes: one 8-byte word, one 4-byte word, one byte).
    const std::vector<std::string> args = {"--init", "init"};
    EXPECT_EQ(entry_name(cache_key("abcdefghijklm", "/p/q.tvs", args, {5, 2})), "26e3d9db17525a40.json");
    FxHasher h;
    h.write_text("");
    EXPECT_EQ(h.finish(), 0x2b44f56ffae88a6bULL);
    // A small key is padded with zeros on the left to sixteen hex digits, so 0xab becomes fourteen
    // zeros followed by "ab" and the names keep one width.
    EXPECT_EQ(entry_name(0xab), "00000000000000ab.json");
}

TEST(ParseCache, KeyChangesWithEachThingThatDecidesTheOutput) {
    const std::vector<std::string> args = {"--init", "init", "--step", "step"};
    // Each unequal case below differs from this base in a single input, so a failure points at the
    // input that was left out of the key.
    const auto base = cache_key("var x", "/a/spec.tvs", args, {10, 3});
    const std::vector<std::string> other_args = {"--init", "init", "--step", "step2"};
    const std::vector<std::string> fewer_args = {"--init", "init"};
    EXPECT_NE(base, cache_key("var y", "/a/spec.tvs", args, {10, 3}));
    // The file name is the same and just the folder differs, so the path must be hashed in full.
    EXPECT_NE(base, cache_key("var x", "/b/spec.tvs", args, {10, 3}));
    EXPECT_NE(base, cache_key("var x", "/a/spec.tvs", other_args, {10, 3}));
    EXPECT_NE(base, cache_key("var x", "/a/spec.tvs", fewer_args, {10, 3}));
    // The two numbers of the fingerprint are varied one at a time, here the time and on the next
    // line the count.
    EXPECT_NE(base, cache_key("var x", "/a/spec.tvs", args, {11, 3}));
    EXPECT_NE(base, cache_key("var x", "/a/spec.tvs", args, {10, 4}));
    // Equal inputs must give an equal key again; without this check a hash that differed from call
    // to call would satisfy every line above.
    EXPECT_EQ(base, cache_key("var x", "/a/spec.tvs", args, {10, 3}));
}

// Sets the time of the entry itself. With AT_SYMLINK_NOFOLLOW a link gets its own time; otherwise
// stamping "alias" with 150 s would overwrite the 100 s of "tavix" behind it. A failed ASSERT
// leaves this helper but not the calling test.
void set_mtime(const fs::path& p, time_t seconds, long nanos) {
    const timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

TEST(ParseCache, FingerprintIsTheLatestFileTimeAndTheFileCount) {
    TempDir dir;
    fs::create_directories(dir / "bin" / "lib" / "empty");
    write_text(dir / "bin" / "tavix", "");
    write_text(dir / "bin" / "lib" / "core.js", "");
    fs::create_symlink("tavix", dir / "bin" / "alias");
    set_mtime(dir / "bin" / "tavix", 100, 5);
    set_mtime(dir / "bin" / "lib" / "core.js", 200, 7);
    set_mtime(dir / "bin" / "alias", 150, 0);
    // The newest of 100 s, 200 s and 150 s wins: 200 s and 7 ns make 200'000'000'007 ns. The count
    // is 3 because the link counts beside the two regular files, while the folders "lib" and
    // "empty" do not; their times, set just now when they were made, would otherwise exceed 200 s.
    EXPECT_EQ(folder_fingerprint(dir / "bin"), (CompilerFingerprint{200'000'000'007ULL, 3}));
    // Touching any file gives another fingerprint.
    set_mtime(dir / "bin" / "lib" / "core.js", 200, 8);
    EXPECT_EQ(folder_fingerprint(dir / "bin"), (CompilerFingerprint{200'000'000'008ULL, 3}));

    // An existing folder without files still has a fingerprint, zero time and zero files, which is
    // distinct from the nullopt of a missing folder.
    EXPECT_EQ(folder_fingerprint(dir / "bin" / "lib" / "empty"), (CompilerFingerprint{0, 0}));
    EXPECT_EQ(folder_fingerprint(dir / "missing"), std::nullopt);
    EXPECT_EQ(folder_fingerprint(""), std::nullopt);
    EXPECT_EQ(compiler_fingerprint("tavix"), std::nullopt);
}

TEST(ParseCache, LivesBesideTheBuildTreeOnlyForACompilerNamedByAPath) {
    EXPECT_EQ(cache_directory("/opt/tavix/bin/tavix", "/work/build"), fs::path("/work/target/tavix-parse-cache"));
    EXPECT_EQ(cache_directory("bin/tavix", "build/debug"), fs::path("build/target/tavix-parse-cache"));
    EXPECT_EQ(cache_directory("tavix", "/work/build"), std::nullopt);
    EXPECT_EQ(cache_directory("/opt/tavix/bin/tavix", std::nullopt), std::nullopt);
    // The cache goes into a "target" folder next to the build folder, so "/work/build" leads to
    // "/work/target". A bare "build" has no parent part to put it in and gives no cache.
    EXPECT_EQ(cache_directory("/opt/tavix/bin/tavix", "build"), std::nullopt);
}

TEST(ParseCache, TellsSourcesThatImportFiles) {
    // What counts is the word "from" followed by a quote of either kind, with spaces, line breaks
    // or nothing between. "fromage" merely starts with the word, and "y.from" is a name after a
    // dot, so neither counts.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"module A { import B.* from \"./b\" }", true},
        {"import B.*\n  from\n'./b'", true},
        {"export B.* from \"../lib/b\"", true},
        {"import B(N = 3).* from\"./b\"", true},
        {"module A { import B.* }", false},
        {"val fromage = \"brie\"", false},
        {"val x = y.from \"a\"", false},
        {"// no imports\nvar x", false},
    };
    for (const auto& [text, imports] : cases) EXPECT_EQ(imports_files(text), imports) << text;
}

TEST(ParseCache, StoresAnEntryWholeAndLeavesNoTemporaryFile) {
    TempDir dir;
    const fs::path entry = dir / "target" / "tavix-parse-cache" / entry_name(42);
    ASSERT_TRUE(store_entry(entry, "first"));
    // The second store goes to the same path and must replace the first text, not append to it or
    // refuse. The first one also had to make both missing parent folders.
    ASSERT_TRUE(store_entry(entry, "second"));
    EXPECT_EQ(testing::read_text(entry), "second");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(entry.parent_path())) ++files;
    EXPECT_EQ(files, 1u);

    // A folder that cannot be made is a failure the caller may ignore.
    write_text(dir / "blocker", "");
    // "blocker" is a regular file, so no folder can be made beneath it; the result is false and no
    // exception.
    EXPECT_FALSE(store_entry(dir / "blocker" / "x" / entry_name(1), "text"));
}

} // namespace
} // namespace tavix::engine::source
