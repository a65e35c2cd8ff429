#pragma once
// `locate_test` for callers on the runtime: git runs on the blocking pool, never on a worker.
#include "studio/core/rt/task.hpp"
#include "studio/core/testsrc/testsrc.hpp"

namespace tavix::studio::testsrc {

rt::Task<TestLocation> locate_test_pooled(std::filesystem::path project, std::string name,
                                          std::optional<std::string> recorded);

} // namespace tavix::studio::testsrc
