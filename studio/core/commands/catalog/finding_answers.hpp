#pragma once
// The answer records of the finding, property, trace, source, test-file and report commands:
// the bodies build them and the command table writes them with the codec, so the page's types
// of these answers come from the descriptions that write them.
//
// The component page and the unexpected findings are records of the component views
// (loops_view/page_records.hpp), above this catalog: the list names them by a declaration
// alone. Whatever reads their descriptions through the list (the generator, the list's test)
// includes that header; their TypeScript is declared once, in views.ts.
#include "common/json/codec.hpp"
#include "studio/core/commands/catalog/answer_type.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace tavix::studio::loops_view {
struct ComponentPage;
struct UnexpectedFindings;
} // namespace tavix::studio::loops_view

namespace tavix::studio::commands::catalog {

template <> inline constexpr bool kViewRecord<loops_view::ComponentPage> = true;
template <> inline constexpr bool kViewRecord<loops_view::UnexpectedFindings> = true;

// property_add, observation_add, property_remove, run_invariants: the check started.
struct CheckStarted {
    std::uint64_t task = 0;
};

} // namespace tavix::studio::commands::catalog

namespace tavix::json {

#define TAVIX_FINDING_ANSWER(Type, ...)                                                                                \
    template <> struct Record<tavix::studio::commands::catalog::Type> {                                                \
        using T = tavix::studio::commands::catalog::Type;                                                              \
        static constexpr std::string_view name = #Type;                                                                \
        static constexpr auto fields = std::make_tuple(__VA_ARGS__);                                                   \
    }

TAVIX_FINDING_ANSWER(CheckStarted, field<&T::task>("task"));

#undef TAVIX_FINDING_ANSWER

} // namespace tavix::json
