#pragma once
// The mock's own records written as JSON values for an answer or a notification.
#include "common/json/codec.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace tavix::studio::tavix_studio_mock::loops {

// For answers: a record of ours that cannot be written is a fault of the mock, which stops
// the way the model server it stands in for does.
json::Json written_value(const auto& record) {
    auto v = json::to_json(record);
    if (!v) {
        std::fputs("called `Result::unwrap()` on an `Err` value\n", stderr);
        std::abort();
    }
    return std::move(*v);
}

// For notifications: one that cannot be written goes out as null.
json::Json written_or_null(const auto& record) {
    auto v = json::to_json(record);
    return v ? std::move(*v) : json::Json();
}

} // namespace tavix::studio::tavix_studio_mock::loops
