#pragma once
// Stand-in for the finding verdicts of a component ("read.verdicts"), by finding.
#include "common/expected.hpp"
#include "studio/core/rt/rt.hpp"
#include "studio/wire/lock/verdict.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace tavix::studio {

class Ctx;
namespace loops {
class LoopsClient;
}

namespace loops_verdicts {
using Verdicts = std::map<std::string, lock::FindingVerdict>;
rt::Task<Result<Verdicts>> given(std::shared_ptr<loops::LoopsClient> client, Ctx ctx, std::filesystem::path project,
                                 std::string key);
} // namespace loops_verdicts

} // namespace tavix::studio
