#pragma once
// The link of a fix branch: the pull request opened from it on GitHub (through the gh
// program), or else GitHub's page comparing the branch, from the origin remote. Answers are
// kept for five minutes per folder and branch.
#include "common/json/json.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace tavix::studio::fix_branch {

inline constexpr std::chrono::seconds kFresh{300};

// {"number", "state", "url"} of the branch's pull request, {"url"} of its compare page, or
// none. Never fails; runs programs (call it on the blocking pool).
std::optional<json::Json> pull_request(const std::filesystem::path& folder, const std::string& branch,
                                       std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// The compare page for an origin remote address; none for a remote that is not GitHub's.
std::optional<std::string> compare_url(std::string_view remote, std::string_view branch);

} // namespace tavix::studio::fix_branch
