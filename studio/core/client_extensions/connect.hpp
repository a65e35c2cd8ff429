#pragma once
// Connecting one coding agent to the program's MCP server in a project, and undoing it: the
// agent's entry, its approval, clean-up of earlier releases, its plug-in and skills, and the
// git exclude entries for what was put into the project.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/core/client_extensions/agents.hpp"
#include "studio/core/managed_folders/child.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>

namespace tavix::studio::client_extensions {

// Cursor's command-line agent approval of every tool of the server.
inline constexpr std::string_view kCursorApproval = "Mcp(tavix-studio:*)";

[[nodiscard]] Status connect_agent(const std::filesystem::path& project, const std::filesystem::path& data_dir,
                                   Agent agent, bool remove,
                                   std::chrono::milliseconds child_limit = managed_folders::kChildTimeLimit);

// Writes or removes the entry in the agent's own target file.
[[nodiscard]] Status mcp_server_set(const std::filesystem::path& project, std::string_view kind, std::string_view exe,
                                    bool remove);

// What a change needs of the document's top level.
enum class TopLevel { Object, Any };
using JsonChange = std::function<void(json::Json& document)>;

// Read-modify-write of one JSON file, written pretty (sorted members, two spaces, no final
// newline) and atomically. A missing file starts as {}. An existing file that cannot be read
// or parsed, or (TopLevel::Object) whose top level is not an object, is refused with a text
// naming it and left byte for byte as it was.
[[nodiscard]] Status merge_write(const std::filesystem::path& path, TopLevel needs, const JsonChange& change);

void set_string_entry(json::Json& value, std::string_view member, std::string_view text, bool add);
void mcp_approval_set(json::Json& document, bool remove);
void cleanup_legacy_claude_mcp(json::Json& document);

// `claude` with the arguments in the project folder. Errors: "run Claude Code MCP
// configuration: {}", "Claude Code MCP configuration failed: {}".
[[nodiscard]] Status run_claude_mcp(const std::filesystem::path& project, const std::vector<std::string>& args,
                                    std::chrono::milliseconds limit = managed_folders::kChildTimeLimit);

} // namespace tavix::studio::client_extensions
