#pragma once
// Yes-or-no questions to the person at the terminal. Every question names the option that
// answers it on the command line; without a terminal and without that option it fails
// instead of guessing.
#include "common/expected.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::studio::cli {

struct Question {
    std::string text; // "Trust this folder?"
    std::string flag; // "--trust-folder"
};

class Terminal {
public:
    // A line with its ending; none at end of input; an error text when reading failed.
    using ReadLine = std::function<Result<std::optional<std::string>>()>;
    // Writes the text as it is and flushes.
    using Write = std::function<Status(std::string_view)>;

    Terminal(ReadLine read, Write write, bool interactive)
        : read_(std::move(read)), write_(std::move(write)), interactive_(interactive) {}

    // Standard input and standard error; interactive when descriptor 0 is a terminal.
    static Terminal stdio();

    bool interactive() const { return interactive_; }
    // The text and a line break.
    [[nodiscard]] Status tell(std::string_view text) const;
    // The preset when given; else asks "{} [y/N] " and reads one line: yes for "y" or "yes"
    // (white space and capitals aside), no for anything else and end of input.
    [[nodiscard]] Result<bool> confirm(const Question& question, std::optional<bool> preset) const;

private:
    ReadLine read_;
    Write write_;
    bool interactive_ = false;
};

// "y"/"yes" after trimming and lower-casing ASCII.
bool is_yes(std::string_view line);

} // namespace tavix::studio::cli
