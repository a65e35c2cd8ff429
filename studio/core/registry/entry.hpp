#pragma once
// One instance's file in the registry folder (instances/<pid>.json): what it holds, how it is
// written (pretty, members in a fixed order) and the one reader every process uses.
#include "common/expected.hpp"
#include "studio/core/context/page.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavix::studio::registry {

// The instance shows its own window (the desktop program).
struct Window {
    friend bool operator==(const Window&, const Window&) = default;
};
// The instance serves its interface to a browser page.
struct PageGui {
    std::string address;
    std::optional<std::string> token;
    friend bool operator==(const PageGui&, const PageGui&) = default;
};
using Gui = std::variant<PageGui, Window>;

struct InstanceEntry {
    std::uint32_t pid = 0;
    std::uint16_t port = 0;
    std::vector<std::string> project_dirs;
    std::optional<std::string> workspace;
    std::uint64_t started_at = 0; // whole seconds since the epoch of the latest announcement
    Gui gui = Window{};

    // The page of a served instance; none for a window.
    std::optional<Page> page() const;
    friend bool operator==(const InstanceEntry&, const InstanceEntry&) = default;
};

// The writing form: pretty, two spaces, members in declaration order, no final newline.
[[nodiscard]] Result<std::string> write_entry(const InstanceEntry& entry);
// The reading form: one JSON value (object or array form) and nothing after it but white
// space. Error: the reader's text.
[[nodiscard]] Result<InstanceEntry> read_entry(std::string_view text);

} // namespace tavix::studio::registry
