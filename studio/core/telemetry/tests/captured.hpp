#pragma once
// For tests of code that records analytics: a queue in memory and the events taken out of
// it with the caller's own properties (without the members every event gets).
#include "common/json/json.hpp"
#include "studio/core/telemetry/queue.hpp"
#include "testing/temp_dir.hpp"

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavix::studio::telemetry::testing {

// Arms a memory queue (its salt lives in a folder of the test's own).
inline void arm_in_memory() {
    static tavix::testing::TempDir dir("tavix-telemetry");
    arm(true, dir.path(), true);
}

inline std::vector<std::pair<std::string, json::Json>> take_captured() {
    constexpr std::array<std::string_view, 8> kAdded = {"$geoip_disable", "$process_person_profile",
                                                        "$session_id",    "app_version",
                                                        "distinct_id",    "os",
                                                        "surface",        "via"};
    std::vector<std::pair<std::string, json::Json>> out;
    const std::vector<std::string> lines = queued_lines();
    for (const auto& line : lines) {
        auto parsed = json::parse(line);
        if (!parsed) continue;
        json::Json properties = (*parsed)["properties"];
        if (properties.is_object())
            for (auto key : kAdded) properties.erase(std::string(key));
        out.emplace_back((*parsed)["event"].get<std::string>(), std::move(properties));
    }
    // Only the lines read: an event another thread captures meanwhile stays for the next call.
    drop_sent(lines);
    return out;
}

} // namespace tavix::studio::telemetry::testing
