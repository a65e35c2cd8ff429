#pragma once
// A repository's configuration can name programs that even reading commands start
// (core.fsmonitor runs a hook whenever the index is refreshed); the folders git runs in may
// not be trusted yet, so such settings are overridden on every run, ahead of git's own
// command. They change nothing git reports.
#include <string>
#include <vector>

namespace tavix::studio::store {

extern const std::vector<std::string> kNoRepositoryPrograms;

} // namespace tavix::studio::store
