#pragma once
// The answer records of the finding, property, trace, source, test-file and report commands:
// the bodies build them and the command table writes them with the codec, so the page's types
// of these answers come from the descriptions that write them.
//
// apply_fix answers the component page and unexpected_findings the views' findings record, both
// described with the views above this catalog: the list names them by their TypeScript's name.
#include "common/json/codec.hpp"
#include "studio/core/commands/catalog/answer_type.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tavix::studio::commands::catalog {

// unexpected_findings answers the views' record of the specified components' findings
// (loops_view/page_records.hpp), named as ComponentPageAnswer names the component page.
struct UnexpectedFindingsAnswer {
    static constexpr std::string_view view_record = "UnexpectedFindings";
};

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
