#pragma once
// `tavix-studio status`: one line per setup step, done or with the command that does it.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tavix::studio::cli::subcommands::status {

struct Done {
    std::string text;
};
struct Pending {
    std::string text;
    std::string command;
};
struct Problem {
    std::string text;
};
using Line = std::variant<Done, Pending, Problem>;

// "✓ text", "✗ text — run: command", "✗ text"; no line break.
std::string shown(const Line& line);
// The local date of the instant as %Y-%m-%d; the plain number when it is negative or beyond
// what the calendar represents.
std::string day(std::int64_t ms);
// "$1.50"; a negative amount shows as $0.00.
std::string dollars(double amount);

} // namespace tavix::studio::cli::subcommands::status
