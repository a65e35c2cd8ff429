#include "studio/core/cli/args.hpp"

#include <fmt/format.h>

namespace tavix::studio::cli {

Result<std::optional<Arg>> Args::next_arg() {
    auto option = std::exchange(option_, std::nullopt);
    if (std::exchange(inline_value_, std::nullopt)) return fail(fmt::format("{} takes no value", option.value_or("")));
    if (next_ >= words_.size()) return std::optional<Arg>{};
    std::string word = words_[next_++];
    if (word.size() > 1 && word.starts_with("--")) {
        std::string name = word;
        if (auto eq = word.find('='); eq != std::string::npos) {
            name = word.substr(0, eq);
            inline_value_ = word.substr(eq + 1);
        }
        option_ = name;
        return std::optional<Arg>{Long{std::move(name)}};
    }
    return std::optional<Arg>{Positional{std::move(word)}};
}

Result<std::string> Args::value() {
    const std::string option = std::exchange(option_, std::nullopt).value_or("");
    if (auto held = std::exchange(inline_value_, std::nullopt)) return std::move(*held);
    if (next_ < words_.size()) return words_[next_++];
    return fail(fmt::format("{} needs a value", option));
}

namespace args {

std::string unexpected(std::string_view command, const Arg& arg) {
    if (const auto* p = std::get_if<Positional>(&arg))
        return fmt::format("{} takes no arguments (got '{}')", command, p->word);
    return unknown_option(std::get<Long>(arg).name);
}

std::string unknown_option(std::string_view name) {
    return fmt::format("unknown option '{}' (see --help)", name);
}

Status no_arguments(std::string_view command, const std::vector<std::string>& words) {
    Args cursor(words);
    auto first = TAVIX_TRY(cursor.next_arg());
    if (first) return fail(unexpected(command, *first));
    return {};
}

} // namespace args
} // namespace tavix::studio::cli
