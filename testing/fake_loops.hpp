#pragma once
// The fake of the model server's command line (a script). The fake model server itself, on a
// real Unix socket, is testing/fake_loops_server.
#include <filesystem>

namespace tavix::testing {

// The fake command line; see the script for the environment that steers it.
std::filesystem::path fake_loops_cli();

} // namespace tavix::testing
