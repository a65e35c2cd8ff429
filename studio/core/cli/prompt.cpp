#include "studio/core/cli/prompt.hpp"

#include "studio/core/cli/output.hpp"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

namespace tavix::studio::cli {

bool is_yes(std::string_view line) {
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
    std::string lower(line);
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower == "y" || lower == "yes";
}

Terminal Terminal::stdio() {
    // One byte at a time: nothing typed after the answer is taken from standard input.
    ReadLine read = []() -> Result<std::optional<std::string>> {
        std::string line;
        for (;;) {
            char c = 0;
            const ssize_t got = ::read(STDIN_FILENO, &c, 1);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return fail(std::strerror(errno));
            if (got == 0) break;
            line += c;
            if (c == '\n') break;
        }
        if (line.empty()) return std::optional<std::string>{};
        return std::optional<std::string>{std::move(line)};
    };
    Write write = [](std::string_view text) { return output::write(stderr, text); };
    return Terminal(std::move(read), std::move(write), ::isatty(STDIN_FILENO) == 1);
}

Status Terminal::tell(std::string_view text) const {
    std::string line(text);
    line += '\n';
    return write_(line);
}

Result<bool> Terminal::confirm(const Question& question, std::optional<bool> preset) const {
    if (preset) return *preset;
    if (!interactive_)
        return fail(fmt::format("no terminal to ask \"{}\" on: answer it with {}", question.text, question.flag));
    TAVIX_TRY_VOID(write_(question.text + " [y/N] "));
    auto line = TAVIX_TRY(read_());
    return line && is_yes(*line);
}

} // namespace tavix::studio::cli
