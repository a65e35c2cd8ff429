#pragma once
// The context's runner port: the controller's questions answered by the real loop runner.
#include "studio/core/controller/runner_port.hpp"

#include <memory>

namespace tavix::studio {
namespace loop_runner {
class LoopRunner;
}
} // namespace tavix::studio

namespace tavix::studio::controller {

// The port keeps a reference: the runner must outlive it (both belong to the context).
std::shared_ptr<RunnerPort> loop_runner_port(loop_runner::LoopRunner& runner);

} // namespace tavix::studio::controller
