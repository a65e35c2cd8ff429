#pragma once
// The one description of how an engine error is written: code, message, then "#trace".
// TavixError::append_json writes it, and records that carry an error as a member (the REPL's
// evaluation result) use it.
#include "common/json/codec.hpp"
#include "engine/ir/tavix_error.hpp"

namespace tavix::json {

template <> struct Record<engine::ir::TavixErrorData> {
    using T = engine::ir::TavixErrorData;
    static constexpr std::string_view name = "TavixError";
    static constexpr auto fields =
        entries(field<&T::code>("code"), field<&T::message>("message"), field<&T::trace>("#trace"));
};

} // namespace tavix::json
