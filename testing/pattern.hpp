#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::testing {

// An ECMAScript regular expression for tests. std::regex is compiled here once: a test unit
// that used it directly compiled its whole matcher again (hundreds of kilobytes of code each).
class Pattern {
public:
    // The groups of a match: the whole match first, then each group ("" where it took no part).
    using Groups = std::vector<std::string>;

    explicit Pattern(const std::string& ecmascript);

    // The groups when the pattern matches the whole of `text`.
    std::optional<Groups> match(std::string_view text) const;
    bool matches(std::string_view text) const { return match(text).has_value(); }
    // The first match anywhere in `text`.
    std::optional<Groups> search(std::string_view text) const;
    // Every match in `text`, left to right, as regex_iterator finds them.
    std::vector<Groups> search_all(std::string_view text) const;
    // `text` with every match replaced by `format` ($1 names a group).
    std::string replace_all(std::string_view text, const std::string& format) const;

private:
    struct Compiled;
    std::shared_ptr<const Compiled> compiled_;
};

} // namespace tavix::testing
