/*
 * Collects a few facts about the host and joins them with the cap status into one telemetry event.
 * Texts read from the kernel and os-release files go through `safe_fact`, so free text cannot
 * reach the event. Detection doesn't fail as a whole: a file or command that can't be read leaves
 * its own field empty, and that field is sent as JSON null.
 */
#include "studio/core/caps/report.hpp"

#include "common/sys.hpp"
#include "common/text.hpp"
#include "studio/core/store/text_rules.hpp"
#include "studio/core/telemetry/queue.hpp"

#include <algorithm>

namespace tavix::studio::caps::report {
namespace {

constexpr std::size_t kMaxFact = 64; // facts go to analytics: short, and no free text

json::Json or_null(const auto& v) {
    return v ? json::Json(*v) : json::Json(nullptr);
}

} // namespace

std::optional<std::string> safe_fact(std::string_view text) {
    if (text.empty() || text.size() > kMaxFact) return std::nullopt;
    bool ok = std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
               c == '.' || c == '_';
    });
    if (!ok) return std::nullopt;
    return std::string(text);
}

std::optional<std::string> os_release(std::string_view text, std::string_view key) {
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // `find` gives npos on a last line without a newline; emptying the text then ends the loop
        // after that line.
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        // The '=' must follow the key directly, so "ID" does not match "ID_LIKE=debian". The size
        // test comes first because it keeps the index inside the line.
        if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') continue;
        std::string_view value = store::trim_space(line.substr(key.size() + 1));
        while (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
        // A rejected value doesn't end the search: "ID=has space" followed by "ID=second" gives
        // "second".
        if (auto fact = safe_fact(value)) return fact;
    }
    return std::nullopt;
}

Platform Platform::detect() {
    Platform p;
    // Paths come from the configurable roots, which lets tests supply their own /proc and
    // os-release.
    const SystemRoots r = roots();
    if (auto release = sys::read_file((r.proc / "sys" / "kernel" / "osrelease").string()))
        p.kernel = safe_fact(store::trim_space(*release));
    if (auto text = sys::read_file(r.os_release.string())) {
        p.distro = os_release(*text, "ID");
        p.distro_version = os_release(*text, "VERSION_ID");
    }
    auto out = proc::run(proc::Command{.program = "systemctl", .args = {"--version"}});
    if (out && out->success()) p.systemd = linux::systemd_major(lossy_utf8(out->out));
    return p;
}

json::Json caps_status_properties(const Status& status, const Platform& platform) {
    return json::Json{{"arch", platform.arch},
                      {"cpu", word(status.cpu)},
                      {"distro", or_null(platform.distro)},
                      {"distro_version", or_null(platform.distro_version)},
                      {"memory", word(status.memory)},
                      {"os_version", or_null(platform.kernel)},
                      {"reason", status.reason ? json::Json(json_word(*status.reason)) : json::Json(nullptr)},
                      {"systemd", or_null(platform.systemd)}};
}

void caps_status(const Status& status, const Platform& platform) {
    telemetry::capture("resource_caps_status", caps_status_properties(status, platform));
}

} // namespace tavix::studio::caps::report
