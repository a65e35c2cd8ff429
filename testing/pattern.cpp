/*
 * Keeps one compiled regex behind a shared pointer to const, so copies of a Pattern share it, and
 * turns the match iterators of each query into owned strings before returning, so the results may
 * outlive the searched text.
 */
#include "testing/pattern.hpp"

#include <iterator>
#include <regex>

namespace tavix::testing {

struct Pattern::Compiled {
    std::regex re;
};

namespace {

Pattern::Groups groups_of(const std::match_results<std::string_view::const_iterator>& m) {
    Pattern::Groups out;
    out.reserve(m.size());
    for (const auto& group : m) out.emplace_back(group.str());
    return out;
}

} // namespace

// A malformed expression throws std::regex_error here, so later queries need not deal with one.
Pattern::Pattern(const std::string& ecmascript)
    : compiled_(std::make_shared<const Compiled>(Compiled{std::regex(ecmascript)})) {}

std::optional<Pattern::Groups> Pattern::match(std::string_view text) const {
    std::match_results<std::string_view::const_iterator> m;
    if (!std::regex_match(text.begin(), text.end(), m, compiled_->re)) return std::nullopt;
    return groups_of(m);
}

std::optional<Pattern::Groups> Pattern::search(std::string_view text) const {
    std::match_results<std::string_view::const_iterator> m;
    if (!std::regex_search(text.begin(), text.end(), m, compiled_->re)) return std::nullopt;
    return groups_of(m);
}

std::vector<Pattern::Groups> Pattern::search_all(std::string_view text) const {
    std::vector<Groups> out;
    using Iterator = std::regex_iterator<std::string_view::const_iterator>;
    // The default constructed iterator marks the end. Matches do not overlap: "aa" in "aaaa" gives
    // two, not three.
    for (Iterator it(text.begin(), text.end(), compiled_->re), done; it != done; ++it) out.push_back(groups_of(*it));
    return out;
}

std::string Pattern::replace_all(std::string_view text, const std::string& format) const {
    std::string out;
    std::regex_replace(std::back_inserter(out), text.begin(), text.end(), compiled_->re, format);
    return out;
}

} // namespace tavix::testing
