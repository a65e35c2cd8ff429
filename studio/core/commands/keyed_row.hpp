#pragma once
// A row of the command table whose body takes the project folder and the component key only.
#include "studio/core/commands/bind.hpp"

namespace tavix::studio::commands {

template <catalog::WireName Name, typename Body> [[nodiscard]] CommandRow keyed(Body body) {
    return row<Name>([body](const Ctx& ctx, const auto& a) { return body(ctx, a.repo_dir, a.key); });
}

} // namespace tavix::studio::commands
