/*
 * Runs locate_test as a blocking job and hands its result to the awaiting coroutine.
 */
#include "studio/core/testsrc/pooled.hpp"
#include "studio/core/rt/rt.hpp"

namespace tavix::studio::testsrc {

rt::Task<TestLocation> locate_test_pooled(std::filesystem::path project, std::string name,
                                          std::optional<std::string> recorded) {
    // Moved in, so the job owns its inputs on whichever thread it runs.
    auto job = [project = std::move(project), name = std::move(name), recorded = std::move(recorded)] {
        return locate_test(project, name, recorded);
    };
    co_return co_await rt::blocking(std::move(job));
}

} // namespace tavix::studio::testsrc
