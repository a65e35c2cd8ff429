#pragma once
// Everything the core needs of its surroundings (the window, its dialogs, the desktop) goes
// through one Host. A host without a window (the served mode) answers `Delegated` where the
// page must do the work itself. Hosts are shared by every thread and hold no per-call state.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/core/host/data_dir.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavix::studio {

struct Cancelled {}; // the user closed the dialog without a choice, or it failed
struct Delegated {}; // this host has no dialogs: the page shows its own

using PathAnswer = std::variant<std::filesystem::path, Cancelled, Delegated>;
using ConfirmAnswer = std::variant<bool, Cancelled, Delegated>;

enum class Opened { ByHost, ByPage };

class Host {
public:
    virtual ~Host() = default;

    [[nodiscard]] virtual DataDir app_data_dir() const = 0;
    virtual std::optional<std::filesystem::path> resource_dir() const = 0;
    // Never reports anything; a name the window refuses is dropped.
    virtual void emit(std::string_view event, json::Json payload) = 0;

    // The dialogs block the calling thread until the user answers; never call them on the
    // window's main thread.
    virtual PathAnswer pick_folder() = 0;
    virtual PathAnswer pick_file(std::string_view title, const std::vector<std::string>& extensions) = 0;
    virtual PathAnswer pick_file_in(std::string_view title, const std::filesystem::path& folder) = 0;
    virtual PathAnswer save_file(std::string_view title, std::string_view proposed_name,
                                 const std::vector<std::string>& extensions) = 0;
    virtual ConfirmAnswer confirm(std::string_view message) = 0;

    // by_page: the host did not open the link; the page must.
    [[nodiscard]] virtual Result<Opened> open_url(std::string_view url) = 0;
    [[nodiscard]] virtual Status set_zoom(double factor) = 0;
    virtual bool is_focused() = 0;
    virtual void focus_window() = 0;
    virtual void notify(std::string_view title, std::string_view body) = 0;
    virtual void set_badge_count(std::optional<std::int64_t> count) = 0;
    virtual bool error_reporting_armed() = 0;
};

} // namespace tavix::studio
