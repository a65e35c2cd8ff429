#pragma once
// The validation the oracle daemon answers /prepare, /validate and /flush-traces with.
#include "engine/oracle/server/validation_backend.hpp"

#include <memory>

namespace tavix::engine::cli {

std::shared_ptr<const oracle::server::ValidationBackend> make_oracle_backend();

} // namespace tavix::engine::cli
