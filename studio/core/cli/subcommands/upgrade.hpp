#pragma once
// `tavix-studio upgrade [--check]`: replaces the installed program with the newest release,
// or only says whether there is one.
#include "common/expected.hpp"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace tavix::studio::cli::subcommands::upgrade {

using Installer = std::function<Result<std::string>()>;

int upgrade(std::vector<std::string> args, const Installer& install);

// The text as one line on `out` and the code; 1 with the write error on standard error when
// the line cannot be written.
int said(std::FILE* out, const std::string& text, int code);

} // namespace tavix::studio::cli::subcommands::upgrade
