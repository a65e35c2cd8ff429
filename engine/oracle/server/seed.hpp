#pragma once
// POST /seed: the runs of a raw-traces document (traces-raw.json of an earlier daemon) put
// back into the store as completed runs, for replay-only validation.
#include "common/http/message.hpp"
#include "engine/oracle/store/test_trace_store.hpp"

#include <optional>
#include <string>

namespace tavix::engine::oracle::server {

inline constexpr std::string_view kRawTracesFormat = "tavix-oracle-traces";
inline constexpr std::uint64_t kRawTracesVersion = 2;

// `body` is the request body as text (none when it could not be read). Entries before a
// refused one stay seeded.
http::Response handle_seed(const std::optional<std::string>& body, store::TestTraceStore& store);

} // namespace tavix::engine::oracle::server
