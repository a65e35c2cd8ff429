#pragma once
// What a desktop launch does when a running instance already holds its folder: start
// normally, show that served instance's page in a window instead, or refuse because a
// browser tab already shows it.
#include "common/expected.hpp"
#include "studio/core/context/page.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <variant>

namespace tavix::studio::registry {

// The whole question to a served instance, connection to body.
inline constexpr std::chrono::milliseconds kAttachedLimit{2'000};

struct Normal {};
struct Attach {
    Page page;
};
struct Refuse {
    std::string text; // "already running at {address}": the address alone, never the token
};
using DesktopOutcome = std::variant<Normal, Attach, Refuse>;

// The page's address with every trailing "/" removed and "/api/attached" appended.
std::string attached_address(const Page& page);
// Asks the served instance (no proxy, the limit above, the token as a bearer header) whether
// a browser tab shows its page. Errors: the client's text, "{status} from {address}", or the
// answer's reading error.
[[nodiscard]] Result<bool> ask_attached(const Page& page);
// ask_attached; a page that cannot be asked counts as shown (written to standard error as
// "asking {address} whether a tab shows it: {error}").
bool tab_attached(const Page& page);

DesktopOutcome desktop_outcome(const std::filesystem::path& workspace);

} // namespace tavix::studio::registry
