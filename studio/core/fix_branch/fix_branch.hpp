#pragma once
// The link of a fix branch: the pull request opened from it on GitHub (through the gh
// program), or else GitHub's page comparing the branch, from the origin remote. Answers are
// kept for five minutes per folder and branch, by the context that asked (Ctx::pull_requests).
#include "common/guarded.hpp"
#include "common/json/json.hpp"
#include "studio/core/paths/compare.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace tavix::studio::fix_branch {

inline constexpr std::chrono::seconds kFresh{300};

class PullRequests {
public:
    // {"number", "state", "url"} of the branch's pull request, {"url"} of its compare page, or
    // none. Never fails; runs programs (call it on the blocking pool).
    std::optional<json::Json> lookup(const std::filesystem::path& folder, const std::string& branch,
                                     std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

private:
    struct Entry {
        std::chrono::steady_clock::time_point made;
        std::optional<json::Json> answer;
    };
    using Key = std::pair<std::filesystem::path, std::string>;
    // Folders are the same when their components are: "/a/b/" and "/a/b" share an entry.
    struct KeyOrder {
        bool operator()(const Key& a, const Key& b) const {
            if (int c = paths::compare_paths(a.first, b.first); c != 0) return c < 0;
            return a.second < b.second;
        }
    };
    Guarded<std::map<Key, Entry, KeyOrder>> answers_{"PR cache", PoisonPolicy::Abort};
};

// The compare page for an origin remote address; none for a remote that is not GitHub's.
std::optional<std::string> compare_url(std::string_view remote, std::string_view branch);

} // namespace tavix::studio::fix_branch
