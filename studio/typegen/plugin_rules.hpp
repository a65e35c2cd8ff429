#pragma once
// The shared plug-in rules the Claude plug-in repeats: Claude Code loads nothing from outside
// its plug-in folder, so the declarations it shares with the Pi and OpenCode plug-ins are
// copied, word for word, from studio/assets/agent-plugins/shared/ into the marked part of its
// hooks/tavix.ts, and a change there is made once.
#include <expected>
#include <filesystem>
#include <string>

namespace tavix::studio::typegen {

// The copied declarations, in their order, read from `root`'s shared/ files; an error names a
// declaration that is not there once.
[[nodiscard]] std::expected<std::string, std::string> plugin_rules(const std::filesystem::path& root);

} // namespace tavix::studio::typegen
