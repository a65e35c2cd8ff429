/*
 * Pins down where the lock file lies, how its bytes are hashed, how its text is sorted into
 * shapes, and the exact JSON of verdicts, roles and subjects. The verdict and role tests hand
 * check_table rows of input and outcome, an outcome being "ok" with the JSON written back, or an
 * error message. Role is tested as a member of a small struct, whose JSON description must stand
 * outside the unnamed namespace, so the namespaces close and reopen midway. Subjects are only
 * written here.
 */
#include "studio/wire/lock/lock.hpp"
#include "studio/wire/lock/lock_shape.hpp"
#include "studio/wire/lock/subject.hpp"
#include "studio/wire/lock/verdict.hpp"
#include "testing/records/record_table.hpp"

#include <gtest/gtest.h>

namespace tavix::studio::lock {
namespace {

using lock_shape::LockShape;
using tavix::testing::records::check_table;
using tavix::testing::records::Source;
using tavix::testing::records::written;

// The folder is appended to the root as given, so a relative root gives a relative path.
TEST(LockFile, LiesInTavixSpecs) {
    EXPECT_EQ(path("/p/q"), std::filesystem::path("/p/q/tavix-specs/tavix.lock"));
    EXPECT_EQ(path("rel"), std::filesystem::path("rel/tavix-specs/tavix.lock"));
}

TEST(LockFile, Fnv1aMatchesThePublishedVectors) {
    struct Row {
        std::string_view bytes;
        std::uint64_t hash;
    };
    // Holds only while fnv1a can run at compile time; with no bytes to mix in, the result is the
    // 64-bit FNV offset basis.
    static_assert(fnv1a("") == 0xcbf29ce484222325ull);
    // The zero byte needs its explicit length, since a view of the bare literal would end at the
    // terminator and be empty. The 0xff row fails if a signed char is sign-extended before the
    // xor.
    for (const auto& row : std::vector<Row>{{"", 0xcbf29ce484222325ull},
                                            {"a", 0xaf63dc4c8601ec8cull},
                                            {"b", 0xaf63df4c8601f1a5ull},
                                            {"foobar", 0x85944171f73967e8ull},
                                            {std::string_view("\0", 1), 0xaf63bd4c8601b7dfull},
                                            {"\xff", 0xaf64724c8602eb6eull}})
        EXPECT_EQ(fnv1a(row.bytes), row.hash) << row.bytes;
}

TEST(LockFile, ShapesByTopLevelKeys) {
    struct Row {
        std::string_view text;
        LockShape shape;
    };
    // The pair formatVersion and databaseSchema decides for Database even beside version and
    // components. Components needs both of its keys, of whatever type, so version alone is Other.
    // Keys under [inner] do not count, as they are not top-level.
    for (const auto& row : std::vector<Row>{
             {"", LockShape::Other},
             {"formatVersion = 2\ndatabaseSchema = 'x'\nversion = 1\n[components]\n", LockShape::Database},
             {"formatVersion = 2\ndatabaseSchema = 'x'\n", LockShape::Database},
             {"version = 1\n", LockShape::Other},
             {"[inner]\nformatVersion = 2\ndatabaseSchema = 'x'\n", LockShape::Other},
             {"version = 1\n[components]\n", LockShape::Components},
             {"version = 'any'\ncomponents = 3\n", LockShape::Components},
             {"version = 1\n[components.cart]\nname = 'Cart'\nspec = 'tavix-specs/cart.tvx'\n", LockShape::Components},
         }) {
        auto shape = lock_shape::lock_shape(row.text);
        // Leaves the test here on an error, before the value is dereferenced below.
        ASSERT_TRUE(shape) << row.text << ": " << shape.error();
        EXPECT_EQ(*shape, row.shape) << row.text;
    }
    // An unclosed string, a repeated key and an unclosed table header: errors, not
    // LockShape::Other.
    for (std::string_view broken : {"name = \"unterminated\n", "a = 1\na = 2\n", "[t\n"}) {
        auto shape = lock_shape::lock_shape(broken);
        ASSERT_FALSE(shape) << broken;
        EXPECT_TRUE(shape.error().starts_with("tavix.lock is not TOML: ")) << shape.error();
        // Some detail must follow the fixed prefix.
        EXPECT_GT(shape.error().size(), std::string_view("tavix.lock is not TOML: ").size());
    }
}

// Missing members take their defaults, but an explicit null is an error. On writing, subject and
// at stay even when empty or zero, while an empty decision is dropped.
TEST(FindingVerdicts, ReadAndWritten) {
    check_table<FindingVerdict>({
        {R"({})", R"(ok {"at":0,"subject":""})"},
        {R"({"subject":"s","decision":""})", R"(ok {"at":0,"subject":"s"})"},
        {R"(["s","accepted"])", R"(ok {"at":0,"decision":"accepted","subject":"s"})"},
        {R"(["s","d","b","v","r","e","o",7])",
         R"(ok {"at":7,"by":"b","decision":"d","outcome":"o","reason":"r","seed":"e","subject":"s","via":"v"})"},
        {R"(["s","d","b","v","r","e","o",7,"extra"])", "invalid length 9, expected fewer elements in array",
         "trailing characters"},
        {R"({"at":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"at":1.5})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"subject":null})", "invalid type: null, expected a string"},
        {R"({"subject":"s","other":1})", R"(ok {"at":0,"subject":"s"})"},
        {R"({"subject":"a","subject":"b"})", R"(ok {"at":0,"subject":"b"})", "duplicate field `subject`"},
        {R"("accepted")", R"(invalid type: string "accepted", expected struct FindingVerdict)"},
        {R"(null)", "invalid type: null, expected struct FindingVerdict"},
    });
}

// Three pairs leave two entries: "a" comes first though it was given second, and "b" holds
// "rejected" from the last pair.
TEST(FindingVerdicts, ASetKeepsTheLastOfEqualKeysInKeyOrder) {
    auto set = verdict_set({{"b", {.subject = "b", .decision = "accepted"}},
                            {"a", {.subject = "a"}},
                            {"b", {.subject = "b", .decision = "rejected"}}});
    // An empty set must stop the test here, as begin() could not be dereferenced.
    ASSERT_EQ(set.size(), 2u);
    EXPECT_EQ(set.begin()->first, "a");
    EXPECT_EQ(set.at("b").decision, "rejected");
}

// Gives Role a named member to be read from and written to.
struct Holder {
    Role role = Role::Central;
    bool operator==(const Holder&) const = default;
};

} // namespace
} // namespace tavix::studio::lock

// A specialization must be declared in a namespace enclosing the template, which the unnamed one
// above does not do.
template <> struct tavix::json::Record<tavix::studio::lock::Holder> {
    using T = tavix::studio::lock::Holder;
    static constexpr std::string_view name = "Holder";
    static constexpr auto fields = entries(field<&T::role>("role"));
};

namespace tavix::studio::lock {
namespace {

// Words match by exact case. The map form takes a single key with a null value, and {"user":null}
// is written back as the plain word "user".
TEST(Roles, ReadAndWritten) {
    check_table<Holder>({
        {R"({"role":"central"})", R"(ok {"role":"central"})"},
        {R"({"role":"peripheral"})", R"(ok {"role":"peripheral"})"},
        {R"({"role":"cross-cutting"})", R"(ok {"role":"cross-cutting"})"},
        {R"({"role":{"user":null}})", R"(ok {"role":"user"})"},
        {R"({"role":"Central"})",
         "unknown variant `Central`, expected one of `central`, `peripheral`, `cross-cutting`, `user`"},
        {R"({"role":{"user":1}})", "invalid type: integer `1`, expected unit"},
        {R"({"role":{}})", "invalid value: map, expected map with a single key", "expected value"},
        {R"({"role":{"user":null,"central":null}})", "invalid value: map, expected map with a single key",
         "expected value"},
        {R"({"role":3})", "invalid type: integer `3`, expected string or map", "expected value"},
    });
}

// Keys come out in alphabetical order, so guardId stands before kind.
TEST(Subjects, WrittenTaggedByKind) {
    EXPECT_EQ(written(Subject{subject::Observation{"seen"}}), R"({"kind":"observation","name":"seen"})");
    EXPECT_EQ(written(Subject{subject::Family{{"a", "b"}}}), R"({"kind":"family","trackNames":["a","b"]})");
    // A guard id keeps its type: the number 3 is written bare, the text g-3 in quotes.
    EXPECT_EQ(written(Subject{subject::GuardScenario{"r1", std::uint64_t{3}}}),
              R"({"guardId":3,"kind":"guard-scenario","ruleId":"r1"})");
    EXPECT_EQ(written(Subject{subject::GuardScenario{"r1", std::string("g-3")}}),
              R"({"guardId":"g-3","kind":"guard-scenario","ruleId":"r1"})");
    EXPECT_EQ(written(Subject{subject::Property{"balanced"}}), R"({"kind":"property","property":"balanced"})");
}

} // namespace
} // namespace tavix::studio::lock
