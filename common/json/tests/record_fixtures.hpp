/*
 * Gives the codec a compact set of plain types and describes them to it through specialisations of
 * its traits, so reading and writing can be tried without any production record. The structs hold
 * data only; names, member order, defaults and skipping rules live in the specialisations further
 * down. The order of entries is part of the behaviour: it sets the array form, the order of
 * ordered text and the variant indices. The names and words also appear in expected error texts,
 * so changing one changes test results.
 */
#pragma once
// Small records in the shapes the real ones use: a struct with required, defaulted and
// optional members, word enums with and without a catch-all, an internally tagged union and
// an untagged one.
#include "common/json/codec.hpp"

namespace tavix::json::fixtures {

enum class Color { Red, Green, Blue };
enum class Verdict { Pass, Fail, Other };

struct Sample {
    std::string id;
    std::uint32_t count = 0;
    std::vector<std::string> tags;
    std::optional<std::string> note;
    bool flag = false;
};

// Optional members without a default still need their element in the array form.
struct Strict {
    std::optional<std::uint64_t> limit;
    std::string name;
};

struct Holder {
    Sample sample;
    std::vector<Color> colors;
    std::optional<Verdict> verdict;
    // Values stop at 255, so 256 is refused rather than wrapped; the map also keeps its keys
    // sorted when written.
    std::map<std::string, std::uint8_t> levels;
};

struct Circle {
    double radius = 0;
};
struct Square {
    std::uint32_t side = 0;
    std::optional<std::string> label;
};
using Shape = std::variant<Circle, Square>;

struct Drawing {
    std::string title;
    std::vector<Shape> shapes;
};

using Id = std::variant<std::uint64_t, std::string>;

struct Labelled {
    std::string label;
    // Its radius sits beside the label in the same JSON object, and the array form is refused for
    // such a record.
    Circle circle; // flattened
};

struct PathHolder {
    std::filesystem::path path;
};

} // namespace tavix::json::fixtures

namespace tavix::json {

// Without an `other` member an unlisted word is an error, whose text lists these words in table
// order. Matching is case-sensitive: "Red" is refused.
template <> struct Words<fixtures::Color> {
    static constexpr std::array<std::pair<std::string_view, fixtures::Color>, 3> words{{
        {"red", fixtures::Color::Red},
        {"green", fixtures::Color::Green},
        {"blue", fixtures::Color::Blue},
    }};
};

template <> struct Words<fixtures::Verdict> {
    static constexpr std::array<std::pair<std::string_view, fixtures::Verdict>, 3> words{{
        {"pass", fixtures::Verdict::Pass},
        {"fail", fixtures::Verdict::Fail},
        {"other", fixtures::Verdict::Other},
    }};
    // Taken for a word the table lacks: "weird" reads as Other and is written back as "other", so
    // the original word is lost.
    static constexpr fixtures::Verdict other = fixtures::Verdict::Other;
};

template <> struct Record<fixtures::Sample> {
    using T = fixtures::Sample;
    static constexpr std::string_view name = "Sample";
    // Array elements follow this order. ["a",3] is complete because the last three members have
    // defaults, while ["a"] stops at count.
    static constexpr auto fields =
        entries(field<&T::id>("id"), field<&T::count>("count"), field<&T::tags>("tags", Absent::Default),
                field<&T::note>("note", Absent::Default, Write::SkipNone), field<&T::flag>("flag", Absent::Default));
};

template <> struct Record<fixtures::Strict> {
    using T = fixtures::Strict;
    static constexpr std::string_view name = "Strict";
    static constexpr auto fields = entries(field<&T::limit>("limit"), field<&T::name>("name"));
};

template <> struct Record<fixtures::Holder> {
    using T = fixtures::Holder;
    static constexpr std::string_view name = "Holder";
    // The write rules differ: an empty levels map is left out, but empty colors are still written
    // as [].
    static constexpr auto fields = entries(field<&T::sample>("sample"), field<&T::colors>("colors", Absent::Default),
                                           field<&T::verdict>("verdict", Absent::Default, Write::SkipNone),
                                           field<&T::levels>("levels", Absent::Default, Write::SkipEmpty));
};

template <> struct Record<fixtures::Circle> {
    using T = fixtures::Circle;
    static constexpr std::string_view name = "Circle";
    static constexpr auto fields = entries(field<&T::radius>("radius"));
};

template <> struct Record<fixtures::Square> {
    using T = fixtures::Square;
    static constexpr std::string_view name = "Square";
    static constexpr auto fields =
        entries(field<&T::side>("side"), field<&T::label>("label", Absent::Default, Write::SkipNone));
};

template <> struct Tagged<fixtures::Shape> {
    static constexpr std::string_view name = "Shape";
    static constexpr std::string_view tag = "type";
    // Position is the variant index in buffered content (circle 0, square 1), so keep it in step
    // with the alternatives of the variant. The second string is the name that length errors show,
    // as in Shape::Square.
    static constexpr auto variants =
        entries(variant_of<fixtures::Circle>("circle", "Circle"), variant_of<fixtures::Square>("square", "Square"));
};

template <> struct Record<fixtures::Drawing> {
    using T = fixtures::Drawing;
    static constexpr std::string_view name = "Drawing";
    static constexpr auto fields = entries(field<&T::title>("title"), field<&T::shapes>("shapes"));
};

template <> struct Untagged<fixtures::Id> { static constexpr std::string_view name = "Id"; };

template <> struct Record<fixtures::Labelled> {
    using T = fixtures::Labelled;
    static constexpr std::string_view name = "Labelled";
    static constexpr auto fields = entries(field<&T::label>("label"), flatten<&T::circle>());
};

template <> struct Record<fixtures::PathHolder> {
    using T = fixtures::PathHolder;
    static constexpr std::string_view name = "PathHolder";
    static constexpr auto fields = entries(field<&T::path>("path"));
};

} // namespace tavix::json
