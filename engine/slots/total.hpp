#pragma once
// Whether an expression cannot fail: evaluated on any element of a loop's domain, with the names
// it reads held as the caller says, the general evaluator answers it with no error. A loop may
// then be merged with the one walking its answers (a fold over a filter in one walk) without
// changing which error is met first. Conservative: an expression not known to be total is not.
#include "engine/ir/records.hpp"

#include <cstdint>
#include <functional>
#include <optional>

namespace tavix::engine::slots::detail {

// What a total expression answers: an integer, a Boolean, a set, or an element of a set (a value
// of a kind not known here, only asked whether a set holds it); `No`: it may fail, or answers
// something else.
enum class Total : std::uint8_t { No, Int, Bool, Set, Element };

struct TotalNames {
    // A name's value, held in place (never computed on its read): its kind, or `No`.
    std::function<Total(const ir::TavixEx& name)> name;
    // Whether an application is a call of a definition (not an operator).
    std::function<bool(ir::IrId app)> defined;
    // The lambda of the user operator (not an action) an application calls, or null; and the
    // declaration of the lambda parameter a name reads, or none. A call whose arguments and body
    // cannot fail cannot either (its parameters of its arguments' kinds); none: no call is total.
    std::function<const ir::TavixLambda*(const ir::TavixApp& call)> called;
    std::function<std::optional<ir::IrId>(const ir::TavixEx& name)> param;
    // The kind of a record's field read in place (`field(r, "f")` of a record held in a slot), or
    // `No`; none: no field read is total.
    std::function<Total(const ir::TavixEx& field)> part;
};

// The kind of the value `e` answers where it cannot fail; `No` otherwise.
Total total(const ir::TavixEx& e, const TotalNames& names);

} // namespace tavix::engine::slots::detail
