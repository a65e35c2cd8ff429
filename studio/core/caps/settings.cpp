/*
 * Produces the cap settings: defaults worked out from the machine, or the stored JSON read member
 * by member and then clamped to what the machine has. An empty optional means that cap is off,
 * which differs from a missing or malformed member, which takes its default. `load` ties the steps
 * together, and `store` writes the same JSON form that `read` accepts.
 */
#include "common/check.hpp"
#include "common/json/json.hpp"
#include "studio/core/caps/caps.hpp"
#include "studio/core/settings_file/settings_file.hpp"

#include <limits>

namespace tavix::studio::caps::settings {
namespace {

constexpr std::uint64_t kMinMemoryMb = 1024; // below this nothing Studio runs gets going
constexpr std::uint64_t kMinDefaultMemoryMb = 2048;

// A positive JSON integer (0 too when `zero_ok`), or none for every other value.
std::optional<std::uint64_t> whole_number(const json::Json& v, bool zero_ok) {
    std::optional<std::uint64_t> n;
    if (v.is_number_unsigned())
        n = v.get<std::uint64_t>();
    else if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
        n = static_cast<std::uint64_t>(v.get<std::int64_t>());
    // Zero is refused unless the caller allows it, so a core or memory cap of 0 counts as
    // malformed and not as "off".
    if (!n || (*n == 0 && !zero_ok)) return std::nullopt;
    return n;
}

} // namespace

CapSettings defaults() {
    CapSettings d;
    std::uint64_t n = available_parallelism();
    // Three quarters of the processors, rounded down but at least one: 4 give 3, while 1 gives 0
    // and is raised to 1.
    d.cpu_cores = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(3 * n / 4, 1, UINT32_MAX));
    if (auto total = meminfo_mb("MemTotal:")) {
        std::uint64_t q = 3 * *total / 4;
        // Rounds up to a whole GiB: a total of 7820 gives 5865, then 6144.
        if (q % 1024 != 0) q = (q / 1024 + 1) * 1024;
        d.mem_mb = std::max(q, kMinDefaultMemoryMb);
    } else {
        d.mem_mb = kMinDefaultMemoryMb;
    }
    // Four fifths, rounded down to a whole GiB: 8192 gives 6553, then 6144, and 1279 gives 0. With
    // no SwapTotal line the cap stays unset.
    if (auto swap = meminfo_mb("SwapTotal:")) d.swap_mb = (4 * *swap / 5) / 1024 * 1024;
    d.pressure_guard = true;
    return d;
}

CapSettings read(const json::Json& caps) {
    const CapSettings d = defaults();
    CapSettings s = d;
    const json::Json empty = json::Json::object();
    const json::Json& obj = caps.is_object() ? caps : empty;
    if (auto it = obj.find("cpuCores"); it != obj.end()) {
        if (it->is_null())
            s.cpu_cores.reset();
        else if (auto n = whole_number(*it, false))
            s.cpu_cores = static_cast<std::uint32_t>(std::min<std::uint64_t>(*n, UINT32_MAX));
    }
    if (auto it = obj.find("memMb"); it != obj.end()) {
        if (it->is_null())
            s.mem_mb.reset();
        else if (auto n = whole_number(*it, false))
            s.mem_mb = *n;
    }
    if (auto it = obj.find("swapMb"); it != obj.end()) {
        if (it->is_null())
            s.swap_mb.reset();
        else if (auto n = whole_number(*it, true))
            s.swap_mb = *n;
    }
    auto guard = obj.find("pressureGuard");
    s.pressure_guard = guard != obj.end() && guard->is_boolean() ? guard->get<bool>() : true;
    return s;
}

CapSettings load(const std::optional<std::filesystem::path>& data_dir) {
    if (!data_dir) return defaults();
    auto file = settings_file::settings_in(*data_dir);
    json::Json doc = file ? std::move(*file) : json::Json::object();
    // Defaults are returned unclamped, so on a small machine the 2048 MB floor may exceed the real
    // memory.
    if (!doc.is_object() || !doc.contains("resourceCaps")) return defaults();
    return clamp(read(doc["resourceCaps"]));
}

CapSettings clamp(CapSettings s) {
    const std::uint64_t n = available_parallelism();
    const auto total = meminfo_mb("MemTotal:");
    const auto swap = meminfo_mb("SwapTotal:");
    if (s.cpu_cores)
        s.cpu_cores = *s.cpu_cores == 0 ? 1 : static_cast<std::uint32_t>(std::min<std::uint64_t>(*s.cpu_cores, n));
    if (s.mem_mb) {
        if (*s.mem_mb < kMinMemoryMb)
            s.mem_mb = kMinMemoryMb;
        else if (total)
            s.mem_mb = std::min(*s.mem_mb, std::max(*total, kMinMemoryMb));
    }
    // Zero passes through unchanged, since forbidding swap is a valid cap.
    if (s.swap_mb && swap) s.swap_mb = std::min(*s.swap_mb, *swap);
    return s;
}

json::Json to_json(const CapSettings& s) {
    auto written = json::to_json(s);
    TAVIX_CHECK_MSG(written.has_value(), "resource caps are numbers and a boolean");
    return std::move(*written);
}

tavix::Status store(const std::filesystem::path& data_dir, const CapSettings& s) {
    return settings_file::write_setting_in(data_dir, settings_file::keys::resource_caps, to_json(s));
}

studio::commands::catalog::ResourceCapsStatus status_record(const CapSettings& s) {
    // Only the enforcement facts come from the running state; the caps shown are the ones passed
    // in.
    Status st = status();
    return {s,
            st.cores,
            std::string(word(st.cpu)),
            defaults(),
            st.mem_total_mb,
            std::string(word(st.memory)),
            st.reason ? std::optional<std::string>(text(*st.reason)) : std::nullopt,
            meminfo_mb("SwapTotal:")};
}

} // namespace tavix::studio::caps::settings
