/*
 * Finds a web link for a branch and remembers the result per folder and branch. A lookup first
 * reads the shared cache; on a miss it asks gh for a pull request, then falls back to a compare
 * address built from the origin remote that git names. A result of none is remembered too, so a
 * folder with neither starts no programs until its entry ages out. The cache lock is held only
 * around the map, not while a program runs.
 */
#include "studio/core/checkout/fix_branch.hpp"

#include "common/guarded.hpp"
#include "studio/core/checkout/checkout.hpp"
#include "studio/core/paths/compare.hpp"

#include <map>
#include <utility>

namespace tavix::studio::fix_branch {
namespace {

constexpr std::string_view kWeb = "https://github.com/";
constexpr std::string_view kSsh = "git@github.com:";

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

Guarded<std::map<Key, Entry, KeyOrder>>& PRS() {
    static Guarded<std::map<Key, Entry, KeyOrder>> cache{"PR cache", PoisonPolicy::Abort};
    return cache;
}

// A missing key becomes a JSON null, so from_gh's object has its three keys whatever gh left out.
json::Json member(const json::Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? json::Json(nullptr) : *it;
}

std::optional<json::Json> from_gh(const std::filesystem::path& folder, const std::string& branch) {
    auto out = checkout::run(
        folder, "gh", {"pr", "list", "--head", branch, "--state", "all", "--limit", "1", "--json", "number,url,state"});
    if (!out) return std::nullopt;
    auto list = json::parse(*out);
    // An empty array parses well but has no first element, so it must be turned away before the
    // [0].
    if (!list || !list->is_array() || list->empty() || !(*list)[0].is_object()) return std::nullopt;
    const auto& first = (*list)[0];
    return json::Json{
        {"number", member(first, "number")}, {"url", member(first, "url")}, {"state", member(first, "state")}};
}

} // namespace

// An ssh remote ending in "o/r.git" with branch "fix/x" gives the web prefix followed by
// "o/r/compare/fix/x".
std::optional<std::string> compare_url(std::string_view remote, std::string_view branch) {
    std::string_view rest;
    if (remote.starts_with(kSsh))
        rest = remote.substr(kSsh.size());
    else if (remote.starts_with(kWeb))
        rest = remote.substr(kWeb.size());
    else
        return std::nullopt;
    while (rest.ends_with(".git")) rest.remove_suffix(4);
    return std::string(kWeb) + std::string(rest) + "/compare/" + std::string(branch);
}

std::optional<json::Json> pull_request(const std::filesystem::path& folder, const std::string& branch,
                                       std::chrono::steady_clock::time_point now) {
    Key key{folder, branch};
    {
        auto cache = PRS().lock();
        // An entry 299 seconds old still answers; one exactly 300 seconds old does not.
        if (auto it = cache->find(key); it != cache->end() && now - it->second.made < kFresh) return it->second.answer;
    }
    std::optional<json::Json> answer = from_gh(folder, branch);
    if (!answer) {
        if (auto remote = checkout::run(folder, "git", {"remote", "get-url", "origin"}))
            if (auto url = compare_url(*remote, branch)) answer = json::Json{{"url", *url}};
    }
    // The lock is taken anew, so callers that missed together each run the programs, and the last
    // to finish sets the entry.
    auto cache = PRS().lock();
    (*cache)[key] = Entry{now, answer};
    return answer;
}

} // namespace tavix::studio::fix_branch
