// The compile-and-load pipeline with the machine's C compiler in a fresh cache folder: a build,
// a hit, each kind of refused object rebuilt (tampered, writable by the group, a symbolic link,
// its sum gone), a refused folder, a failed compile and no compiler, which run the closures and
// say so once.
#include "common/json/json.hpp"
#include "engine/native/cache.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace tavix::engine::native::pipeline_test {
namespace {

namespace fs = std::filesystem;
using tavix::testing::TempDir;

// A source of the generated form by hand: one function answering `answer`, one text.
NativeSource tiny(int answer) {
    NativeSource s;
    // The prelude goes first because the text below it uses tvx_word, struct tvx_ctx and
    // TVX_EXPORT.
    s.code = std::string(c_prelude()) +
             "static int tvx_f0(const tvx_word* cur, tvx_word* next, struct tvx_ctx* ctx) {\n"
             "    (void)cur; (void)next; ctx->site = (unsigned int)ctx->texts[0]; return " +
             std::to_string(answer) +
             "; }\n"
             "static const unsigned char tvx_t0[] = {0x61, 0x22, 0x0a, 0};\n"
             "TVX_EXPORT const unsigned char* const tvx_texts[] = {tvx_t0};\n"
             "TVX_EXPORT const unsigned int tvx_text_lengths[] = {3u};\n"
             "TVX_EXPORT const unsigned int tvx_text_count = 1u;\n"
             "TVX_EXPORT const unsigned int tvx_abi = " +
             std::to_string(kAbiVersion) +
             "u;\n"
             "TVX_EXPORT const unsigned int tvx_function_count = 1u;\n"
             "TVX_EXPORT int (*const tvx_functions[])(const tvx_word*, tvx_word*, struct tvx_ctx*) = {tvx_f0};\n";
    // Three characters, as tvx_text_lengths declares; the closing zero in tvx_t0 is not counted.
    s.texts = {"a\"\n"};
    s.functions = {NativeSource::Function{NativeSource::Role::Invariant, 0, true, true, {}}};
    return s;
}

// Runs the object's first function with null states, which tvx_f0 ignores. The function copies
// texts[0] into ctx.site, so reading back 7 shows that the C code and the C++ Context agree on
// where both fields lie.
int call(const NativeObject& o) {
    const Word texts[] = {7};
    Context ctx;
    ctx.texts = texts;
    const int r = o.functions()[0](nullptr, nullptr, &ctx);
    EXPECT_EQ(ctx.site, 7u);
    return r;
}

// Keeps the cache inside the test's own temporary folder. `out` is held as a plain pointer, so it
// is declared before the cache that writes to it.
CacheOptions in(const TempDir& home, ktf::StringOutput* out = nullptr) {
    CacheOptions o;
    o.cache_home = home.path().string();
    o.events = out;
    return o;
}

// Sorted because directory_iterator gives no fixed order; the comparison with a literal list below
// depends on it, and ".so" sorts before ".sum".
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(NativePipeline, BuildsOnceThenLoadsTheCheckedObjectFromTheCache) {
    TempDir home("tavix-native");
    const NativeSource src = tiny(1);
    std::string key;
    {
        // This cache ends with the block, so the one made later can find the object only on disk.
        NativeCache cache(in(home));
        auto o = cache.load(src);
        ASSERT_TRUE(o) << o.error();
        EXPECT_EQ((*o)->outcome(), Outcome::Built);
        EXPECT_EQ(call(**o), 1);
        EXPECT_EQ((*o)->texts()[0], "a\"\n");
        key = (*o)->key();
        // The same cache answers from what it loaded.
        auto again = cache.load(src);
        ASSERT_TRUE(again);
        // The same pointer, not merely an equal object: nothing was loaded a second time.
        EXPECT_EQ(again->get(), o->get());
    }
    const fs::path dir = home.path() / "tavix" / "native";
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{key + ".so", key + ".sum"}));
    struct stat st {};
    ASSERT_EQ(::stat((dir / (key + ".so")).c_str(), &st), 0);
    // The mask drops the file type bits. The owner may read and execute the object but not write
    // it, and nobody else has any access.
    EXPECT_EQ(st.st_mode & 0777, 0500u);
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    NativeCache later(in(home));
    auto hit = later.load(src);
    ASSERT_TRUE(hit) << hit.error();
    EXPECT_EQ((*hit)->outcome(), Outcome::Hit);
    EXPECT_EQ(call(**hit), 1);
    // Another code is another key.
    auto other = later.load(tiny(0));
    // Only the digit returned by tvx_f0 differs between the two sources, which is enough to change
    // the key and force a build.
    ASSERT_TRUE(other);
    EXPECT_EQ((*other)->outcome(), Outcome::Built);
    EXPECT_NE((*other)->key(), key);
    EXPECT_EQ(call(**other), 0);
}

// Each case builds a good object, spoils one thing about it on disk and loads it again through a
// new cache. The outcome must be Rebuilt with the matching reason, and the rebuilt object must
// then be a plain hit.
TEST(NativePipeline, ARefusedObjectIsRemovedAndRebuilt) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& object, const fs::path& sum)> spoil;
        const char* refused; // in the reason
    };
    const std::vector<Case> cases = {
        {"tampered",
         [](const fs::path& object, const fs::path&) {
             // The object is stored without write permission, so it is added for the append and
             // taken away again. With the mode as it was, the changed content is the only thing
             // left to refuse.
             fs::permissions(object, fs::perms::owner_write, fs::perm_options::add);
             std::ofstream(object, std::ios::app) << "tampered";
             fs::permissions(object, fs::perms::owner_write, fs::perm_options::remove);
         },
         "does not match its sum"},
        {"writable by the group",
         [](const fs::path& object, const fs::path&) {
             // The content still matches its sum here; only the mode changes, from 0500 to 0520.
             fs::permissions(object, fs::perms::group_write, fs::perm_options::add);
         },
         "writable by group or others"},
        {"a symbolic link",
         [](const fs::path& object, const fs::path&) {
             // Two parents up is the "tavix" folder, outside "native". The object moves there
             // unchanged, so the link itself is the only reason to refuse it.
             const fs::path aside = object.parent_path().parent_path() / "aside.so";
             fs::rename(object, aside);
             fs::create_symlink(aside, object);
         },
         "is a symbolic link"},
        {"its sum gone", [](const fs::path&, const fs::path& sum) { fs::remove(sum); }, "has no sum"},
        {"its sum a symbolic link",
         [](const fs::path&, const fs::path& sum) {
             const fs::path aside = sum.parent_path().parent_path() / "aside.sum";
             fs::rename(sum, aside);
             fs::create_symlink(aside, sum);
         },
         "is a symbolic link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new home for each case, so no object or aside file carries over from the one before.
        TempDir home("tavix-native");
        const NativeSource src = tiny(1);
        std::string key;
        {
            NativeCache cache(in(home));
            auto o = cache.load(src);
            ASSERT_TRUE(o) << o.error();
            key = (*o)->key();
        }
        const fs::path dir = home.path() / "tavix" / "native";
        c.spoil(dir / (key + ".so"), dir / (key + ".sum"));
        // A new cache has nothing loaded yet and must read the spoilt files.
        NativeCache cache(in(home));
        auto o = cache.load(src);
        ASSERT_TRUE(o) << o.error();
        EXPECT_EQ((*o)->outcome(), Outcome::Rebuilt);
        EXPECT_NE((*o)->refused().find(c.refused), std::string::npos) << (*o)->refused();
        EXPECT_EQ(call(**o), 1);
        // is_symlink looks at the path itself and does not follow it, so these fail if the rebuild
        // wrote through the link instead of replacing it.
        EXPECT_FALSE(fs::is_symlink(dir / (key + ".so")));
        EXPECT_FALSE(fs::is_symlink(dir / (key + ".sum")));
        // A link's target is left alone.
        for (const char* aside : {"aside.so", "aside.sum"})
            if (fs::exists(home.path() / "tavix" / aside)) {
                // Reached only in the two symbolic link cases, since the others put nothing aside.
                EXPECT_TRUE(fs::is_regular_file(home.path() / "tavix" / aside));
            }
        // A third cache shows that the rebuild left an object and a sum on disk that pass the
        // checks: a Hit, not another Rebuilt.
        NativeCache after(in(home));
        auto hit = after.load(src);
        ASSERT_TRUE(hit);
        EXPECT_EQ((*hit)->outcome(), Outcome::Hit);
    }
}

// The loose permission is on "tavix", the parent of the cache folder. The parent must be judged
// before "native" is created, which the last check confirms by its absence.
TEST(NativePipeline, AFolderOthersMayWriteIsRefusedAndTheClosuresRun) {
    TempDir home("tavix-native");
    fs::create_directories(home.path() / "tavix");
    fs::permissions(home.path() / "tavix", fs::perms::others_write, fs::perm_options::add);
    std::string said;
    ktf::StringOutput out(said);
    NativeCache cache(in(home, &out));
    EXPECT_EQ(cache.load_or_fall_back(tiny(1)), nullptr);
    EXPECT_NE(said.find("writable by group or others"), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(home.path() / "tavix" / "native"));
}

TEST(NativePipeline, NoCompilerOrAFailedCompileRunsTheClosuresSayingSoOnce) {
    struct Case {
        const char* name;
        std::string cc;
        NativeSource source;
        const char* reason;
    };
    NativeSource broken = tiny(1);
    // The line is added after valid code, so the compiler is found and runs, and fails only on the
    // source.
    broken.code += "this is not C;\n";
    // The cases fail at successive stages: finding the program by path, finding it on PATH, asking
    // its version, compiling. /bin/false is an executable that fails whatever its arguments, so it
    // gets past the lookup and stops at --version.
    const std::vector<Case> cases = {
        {"no such program", "/nonexistent/cc", tiny(1), "no C compiler: /nonexistent/cc is not an executable file"},
        {"not on PATH", "tavix-no-such-compiler", tiny(1), "no C compiler: tavix-no-such-compiler is not on PATH"},
        {"--version fails", "/bin/false", tiny(1), "--version failed"},
        {"the compile fails", "", broken, "the C compiler failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home("tavix-native");
        std::string said;
        ktf::StringOutput out(said);
        CacheOptions o = in(home, &out);
        o.cc = c.cc;
        NativeCache cache(o);
        EXPECT_EQ(cache.load_or_fall_back(c.source), nullptr);
        // The second call fails like the first but must add no second event, which the newline
        // count below checks.
        EXPECT_EQ(cache.load_or_fall_back(c.source), nullptr);
        EXPECT_TRUE(cache.said());
        // An assertion that ends the test, because the parse below needs exactly one JSON line.
        ASSERT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        const json::Json line = json::Json::parse(said);
        EXPECT_EQ(line["type"], "native-code-off");
        EXPECT_NE(line["reason"].get<std::string>().find(c.reason), std::string::npos) << said;
        // Nothing is left of a failed build.
        const fs::path dir = home.path() / "tavix" / "native";
        // The folder may be absent when the failure comes before it is made; if it exists, it must
        // hold neither an object nor a sum.
        if (fs::exists(dir)) {
            EXPECT_TRUE(names_in(dir).empty());
        }
    }
}

} // namespace
} // namespace tavix::engine::native::pipeline_test
