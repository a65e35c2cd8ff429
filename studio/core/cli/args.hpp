#pragma once
// The argument cursor every subcommand reads its words with: long options only ("--name",
// "--name=value"), everything else positional, and the three usage failure texts.
#include "common/expected.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavix::studio::cli {

struct Long {
    std::string name; // with its leading "--", up to the first "="
    friend bool operator==(const Long&, const Long&) = default;
};
struct Positional {
    std::string word;
    friend bool operator==(const Positional&, const Positional&) = default;
};
using Arg = std::variant<Long, Positional>;

class Args {
public:
    explicit Args(std::vector<std::string> words) : words_(std::move(words)) {}

    // The next word; none at the end. Fails with "{} takes no value" when the previous
    // option had a value after "=" that nobody took.
    [[nodiscard]] Result<std::optional<Arg>> next_arg();
    // The current option's value: its "=" part, else the next word whatever it looks like.
    // Error: "{} needs a value".
    [[nodiscard]] Result<std::string> value();

private:
    std::vector<std::string> words_;
    std::size_t next_ = 0;
    std::optional<std::string> option_;
    std::optional<std::string> inline_value_;
};

namespace args {
// "{} takes no arguments (got '{}')" for a positional, "unknown option '{}' (see --help)" for an option.
std::string unexpected(std::string_view command, const Arg& arg);
std::string unknown_option(std::string_view name);
// Success when no word is left, else the failure for the first one.
[[nodiscard]] Status no_arguments(std::string_view command, const std::vector<std::string>& words);
} // namespace args

} // namespace tavix::studio::cli
