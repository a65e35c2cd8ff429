#pragma once
// `tavix-studio upgrade [--check]`: replaces the installed program with the newest release,
// or only says whether there is one; and the one-line install command for builds that
// cannot replace themselves.
#include "common/expected.hpp"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace tavix::studio::cli::upgrade {

using Installer = std::function<Result<std::string>()>;

int upgrade(std::vector<std::string> args, const Installer& install);

// sh -c "$(curl -fsSL <release host>/install.sh)", prefixed with TAVIX_STUDIO_CHANNEL=<channel>
// for a channel other than stable.
std::string reinstall_line();

// The text as one line on `out` and the code; 1 with the write error on standard error when
// the line cannot be written.
int said(std::FILE* out, const std::string& text, int code);

} // namespace tavix::studio::cli::upgrade
