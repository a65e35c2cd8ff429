#pragma once
// Which component setups of a checkout did not finish, and in what state they were left:
// "unfinished-setups.json" in the checkout's store, {worktree key: {component: state}}.
// Writers of one process are serialised by WRITES; across processes the last writer wins.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/core/store/pause_cause.hpp"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::studio {
class Host;
}

namespace tavix::studio::store::setup_record {

inline constexpr std::string_view kUnfinishedFile = "unfinished-setups.json";

extern std::mutex WRITES;

// "running", "stopped", "failed", or {"paused": cause}.
struct Unfinished {
    enum class Kind { Running, Stopped, Failed, Paused };
    Kind kind = Kind::Running;
    PauseCause cause = PauseCause::Switch; // only for a pause

    static Unfinished running() { return {Kind::Running}; }
    static Unfinished stopped() { return {Kind::Stopped}; }
    static Unfinished failed() { return {Kind::Failed}; }
    static Unfinished paused(PauseCause why) { return {Kind::Paused, why}; }

    friend bool operator==(const Unfinished& a, const Unfinished& b) {
        return a.kind == b.kind && (a.kind != Kind::Paused || a.cause == b.cause);
    }
};

json::Json to_json(const Unfinished& state);
// Refuses words outside the set (case-sensitive) and a bare "paused".
std::optional<Unfinished> unfinished_from_json(const json::Json& value);

struct Location {
    std::filesystem::path file;
    std::string worktree_key;
};

// The record file of the checkout `folder` (its store is laid out when needed).
[[nodiscard]] Result<Location> location(const Host& host, const std::filesystem::path& folder);

// Records the state of a component's setup, or clears it (none). Never fails to the caller:
// a write that fails is reported on standard error.
void set(const Host& host, const std::filesystem::path& folder, std::string_view component,
         std::optional<Unfinished> state);

// The checkout's records; empty when there are none or the file cannot be read.
std::map<std::string, Unfinished> read(const Host& host, const std::filesystem::path& folder);

} // namespace tavix::studio::store::setup_record
