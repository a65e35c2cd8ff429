/*
 * Finds the link to show for a fix branch by asking gh first and falling back to a compare address
 * built from the origin remote. A lookup tries the cache under its lock, runs the programs with
 * the lock released, then locks again to store the outcome. Having no link is an outcome too and
 * is kept like the others.
 */
#include "studio/core/fix_branch/fix_branch.hpp"

#include "studio/core/checkout/checkout.hpp"

namespace tavix::studio::fix_branch {
namespace {

constexpr std::string_view kWeb = "https://github.com/";
constexpr std::string_view kSsh = "git@github.com:";

// A missing key becomes JSON null, so the object made in from_gh has its three keys whatever gh
// left out.
json::Json member(const json::Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? json::Json(nullptr) : *it;
}

std::optional<json::Json> from_gh(const std::filesystem::path& folder, const std::string& branch) {
    auto out = checkout::run(
        folder, "gh", {"pr", "list", "--head", branch, "--state", "all", "--limit", "1", "--json", "number,url,state"});
    // A failed run, unreadable output and an empty list all end as none, which sends lookup on to
    // the remote.
    if (!out) return std::nullopt;
    auto list = json::parse(*out);
    if (!list || !list->is_array() || list->empty() || !(*list)[0].is_object()) return std::nullopt;
    const auto& first = (*list)[0];
    return json::Json{
        {"number", member(first, "number")}, {"url", member(first, "url")}, {"state", member(first, "state")}};
}

} // namespace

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

std::optional<json::Json> PullRequests::lookup(const std::filesystem::path& folder, const std::string& branch,
                                               std::chrono::steady_clock::time_point now) {
    Key key{folder, branch};
    {
        // The lock ends with this block, so a slow gh does not hold up lookups for other branches.
        // Two callers missing the same key may therefore both run it, and the later store wins.
        auto cache = answers_.lock();
        if (auto it = cache->find(key); it != cache->end() && now - it->second.made < kFresh) return it->second.answer;
    }
    std::optional<json::Json> answer = from_gh(folder, branch);
    if (!answer) {
        if (auto remote = checkout::run(folder, "git", {"remote", "get-url", "origin"}))
            if (auto url = compare_url(*remote, branch)) answer = json::Json{{"url", *url}};
    }
    // The age counts from the moment of asking, not from when the programs finished.
    auto cache = answers_.lock();
    (*cache)[key] = Entry{now, answer};
    return answer;
}

} // namespace tavix::studio::fix_branch
