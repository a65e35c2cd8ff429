// Buffered content: tagged records read from it in place (through a view of the members
// after the tag) say exactly what the copying path says, also for newtype variants, tags
// inside tags and views read as a whole; a newtype variant's messages name its record; and a
// syntax fault met while buffering is placed as when reading directly.
#include "common/json/codec.hpp"
#include "common/json/tests/record_fixtures.hpp"

#include <gtest/gtest.h>

namespace tavix::json::in_place_fixtures {

struct Point {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
};
struct Marker {};
// A newtype variant holding a tagged union of its own ("type" inside "kind").
using Item = std::variant<Point, fixtures::Shape, Marker, Content>;

struct Bag {
    std::vector<Item> items;
};

} // namespace tavix::json::in_place_fixtures

namespace tavix::json {

template <> struct Record<in_place_fixtures::Point> {
    using T = in_place_fixtures::Point;
    static constexpr std::string_view name = "Point";
    static constexpr auto fields = entries(field<&T::x>("x"), field<&T::y>("y"));
};
template <> struct Record<in_place_fixtures::Marker> {
    static constexpr std::string_view name = "Marker";
    static constexpr auto fields = entries();
};
template <> struct Tagged<in_place_fixtures::Item> {
    static constexpr std::string_view name = "Item";
    static constexpr std::string_view tag = "kind";
    static constexpr auto variants =
        entries(newtype_of<in_place_fixtures::Point>("point"), newtype_of<fixtures::Shape>("shape"),
                variant_of<in_place_fixtures::Marker>("marker", "Marker"), newtype_of<Content>("raw"));
};
template <> struct Record<in_place_fixtures::Bag> {
    using T = in_place_fixtures::Bag;
    static constexpr std::string_view name = "Bag";
    static constexpr auto fields = entries(field<&T::items>("items"));
};

namespace {

using in_place_fixtures::Bag;
using in_place_fixtures::Item;

// The item read from buffered content (in place) and from a copy of it taken apart the
// copying way (a JSON value), which must agree wherever a JSON value can say the same.
std::string in_place(std::string_view text) {
    TextReader reader(text);
    TextSource source(reader);
    Content held;
    if (auto r = source.content(held); !r) return r.error().to_string();
    ContentSource cs(held);
    Item out;
    if (auto r = Codec<Item>::read(cs, out); !r) return r.error().to_string();
    auto written = to_json(out);
    return written ? "ok " + to_compact(*written) : "write: " + written.error();
}

TEST(TaggedInPlace, SameOutcomesAsTheCopyingPath) {
    const struct {
        std::string_view input, expected;
    } cases[] = {
        {R"({"kind":"point","x":1,"y":2})", R"(ok {"kind":"point","x":1,"y":2})"},
        {R"({"x":1,"kind":"point","y":2,"extra":[1]})", R"(ok {"kind":"point","x":1,"y":2})"},
        {R"(["point",1,2])", R"(ok {"kind":"point","x":1,"y":2})"},
        {R"(["point",1])", "invalid length 1, expected struct Point with 2 elements"},
        {R"(["point",1,2,3])", "invalid length 3, expected 2 elements in sequence"},
        {R"({"kind":"point","x":1})", "missing field `y`"},
        {R"({"kind":"point","kind":"point","x":1,"y":2})", "duplicate field `kind`"},
        {R"({"kind":0,"x":1,"y":2})", R"(ok {"kind":"point","x":1,"y":2})"},
        {R"({"kind":4})", "invalid value: integer `4`, expected variant index 0 <= i < 4"},
        {R"({"kind":"shape","type":"square","side":3})", R"(ok {"kind":"shape","side":3,"type":"square"})"},
        {R"({"kind":"shape","type":"circle"})", "missing field `radius`"},
        {R"({"type":"circle","kind":"shape","radius":2.5})", R"(ok {"kind":"shape","radius":2.5,"type":"circle"})"},
        {R"(["shape","circle",2.5])", R"(ok {"kind":"shape","radius":2.5,"type":"circle"})"},
        {R"(["shape"])", "missing field `type`"},
        {R"({"kind":"marker","anything":{"at":"all"}})", R"(ok {"kind":"marker"})"},
        {R"(["marker",1])", "invalid length 1, expected 0 elements in sequence"},
        // A view read as a whole holds the members after the tag only.
        {R"({"kind":"raw","b":1,"a":[true]})", R"(ok {"a":[true],"b":1,"kind":"raw"})"},
        {R"("point")", R"(invalid type: string "point", expected internally tagged enum Item)"},
        {R"({})", "missing field `kind`"},
    };
    for (const auto& c : cases) EXPECT_EQ(in_place(c.input), c.expected) << c.input;
}

TEST(TaggedInPlace, RawViewKeepsWhatFollowsTheTag) {
    TextReader reader(R"(["raw",1,{"k":2}])");
    TextSource source(reader);
    Content held;
    ASSERT_TRUE(source.content(held));
    ContentSource cs(held);
    Item out;
    ASSERT_TRUE(Codec<Item>::read(cs, out));
    const Content& raw = std::get<Content>(out);
    ASSERT_NE(raw.seq(), nullptr);
    EXPECT_EQ(raw.seq()->size(), 2u);
}

TEST(TaggedInPlace, FromTextAsBefore) {
    EXPECT_EQ(from_text<Bag>(R"({"items":[{"kind":"point","x":1,"y":"2"}]})").error().to_string(),
              R"(invalid type: string "2", expected u32 at line 1 column 41)");
    EXPECT_EQ(from_text<Bag>(R"({"items":[{"kind":0,"x":1,"y":2}]})").error().to_string(),
              "invalid type: integer `0`, expected variant identifier at line 1 column 19");
    auto bag = from_text<Bag>(R"({"items":[["shape","square",4],{"kind":"marker"}]})");
    ASSERT_TRUE(bag) << bag.error().to_string();
    EXPECT_EQ(bag->items.size(), 2u);
}

// Between two members of a buffered value the place is the container, as it is when the
// value is read directly; inside a member it is the member.
TEST(BufferedContent, SyntaxFaultsArePlacedAsWhenReadingDirectly) {
    const struct {
        std::string_view input, path;
    } cases[] = {
        {R"({"title":"t","shapes":[{"type":"circle","radius":1,"x":[1,2)", "shapes[0].x"},
        {R"({"title":"t","shapes":[{"type":"circle","radius":1,"x":[1,2 3]}]})", "shapes[0].x"},
        {R"({"title":"t","shapes":[{"type":"circle","radius":1,"x":{"a":1 "b":2}}]})", "shapes[0].x"},
        {R"({"title":"t","shapes":[{"type":"circle","radius":1,"x":{"a":1,7:2}}]})", "shapes[0].x"},
        {R"({"title":"t","shapes":[{"type":"circle","radius":1,"x":[1,[tru]]}]})", "shapes[0].x[1][0]"},
        {R"({"title":"t","shapes":[{"type":"circle","radius":1,"x":{"a" 1}}]})", "shapes[0].x.a"},
        // The same faults outside buffered values.
        {R"({"title":"t","shapes":[{"type":"circle","radius":1} {"type":"circle","radius":1}]})", "shapes"},
    };
    for (const auto& c : cases) {
        TextReader reader(c.input);
        TextSource source(reader);
        Path failure;
        source.track_path(&failure);
        fixtures::Drawing out;
        ASSERT_FALSE(Codec<fixtures::Drawing>::read(source, out)) << c.input;
        EXPECT_EQ(path_text(failure), c.path) << c.input;
    }
}

} // namespace
} // namespace tavix::json
