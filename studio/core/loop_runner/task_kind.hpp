#pragma once
// The kinds of loop task are the pipeline controller's; a kind's lower-case name is what the
// task shows as its stage.
#include "studio/core/controller/task.hpp"

namespace tavix::studio::loop_runner {

using controller::kind_name;
using controller::TaskKind;

} // namespace tavix::studio::loop_runner
