#pragma once
// The "server." methods: synchronising a project with a shared model server.
#include "studio/mock/loops/behaviour.hpp"

#include <cstdint>
#include <expected>
#include <string>

namespace tavix::studio::tavix_studio_mock::loops::sync {

struct Refusal {
    std::int64_t code;
    std::string message;
};

[[nodiscard]] std::expected<Json, Refusal> answer(const SyncBehaviour& behaviour, const std::string& method,
                                                  const Json& params);

} // namespace tavix::studio::tavix_studio_mock::loops::sync
