#include "testing/fake_loops.hpp"

namespace tavix::testing {

// Known at build time, so the tests find it whatever their environment.
std::filesystem::path fake_loops_cli() {
    return std::filesystem::path(TAVIX_TESTING_DIR) / "fake_loops_cli";
}

} // namespace tavix::testing
