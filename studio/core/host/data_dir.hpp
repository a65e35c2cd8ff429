#pragma once
// The data directory as the host reports it (app_data_dir): the folder, or the host's error
// text, which callers pass on unchanged. Functions take this until the shared context exists.
#include "common/expected.hpp"

#include <filesystem>

namespace tavix::studio {

using DataDir = Result<std::filesystem::path>;

} // namespace tavix::studio
