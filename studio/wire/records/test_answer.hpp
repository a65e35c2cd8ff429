#pragma once
// A test request's answer (test_requests.hpp), on its own for the agents' drafts
// (drafts.hpp), which carry answers without the requests.
#include "common/json/codec.hpp"

#include <optional>
#include <string>
#include <variant>

namespace tavix::studio::records {

// The variants of a test answer.
namespace test_answer {

struct Written {
    std::string file{};
    std::string test{};
    bool operator==(const Written&) const = default;
};

// The written test fails against the current code and was left out.
struct Failing {
    std::string file{};
    std::string test{};
    std::string why{};
    std::string source{};
    bool operator==(const Failing&) const = default;
};

// No test can drive the transition.
struct Skipped {
    std::string why{};
    std::optional<std::string> obstacle{};
    bool operator==(const Skipped&) const = default;
};

} // namespace test_answer

// Tagged by "kind": "written", "failing", "skipped".
using TestAnswer = std::variant<test_answer::Written, test_answer::Failing, test_answer::Skipped>;

} // namespace tavix::studio::records

namespace tavix::json {

template <> struct Record<studio::records::test_answer::Written> {
    using T = studio::records::test_answer::Written;
    static constexpr std::string_view name = "Written";
    static constexpr auto fields = entries(field<&T::file>("file"), field<&T::test>("test"));
};

template <> struct Record<studio::records::test_answer::Failing> {
    using T = studio::records::test_answer::Failing;
    static constexpr std::string_view name = "Failing";
    static constexpr auto fields =
        entries(field<&T::file>("file"), field<&T::test>("test"), field<&T::why>("why"), field<&T::source>("source"));
};

template <> struct Record<studio::records::test_answer::Skipped> {
    using T = studio::records::test_answer::Skipped;
    static constexpr std::string_view name = "Skipped";
    static constexpr auto fields =
        entries(field<&T::why>("why"), field<&T::obstacle>("obstacle", Absent::Default, Write::SkipNone));
};

template <> struct Tagged<studio::records::TestAnswer> {
    static constexpr std::string_view name = "TestAnswer";
    static constexpr std::string_view tag = "kind";
    static constexpr auto variants = entries(variant_of<studio::records::test_answer::Written>("written", "Written"),
                                             variant_of<studio::records::test_answer::Failing>("failing", "Failing"),
                                             variant_of<studio::records::test_answer::Skipped>("skipped", "Skipped"));
};

} // namespace tavix::json
