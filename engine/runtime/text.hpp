#pragma once
// Text forms of values. Display is the text in messages: Set(1, 2), List(), { a: 1 },
// Map(Tup(1, 2)), Some(5), "quoted"; lazy sets print their elements. Debug shows kinds and
// the parameters of lazy sets without enumerating them: Set({Int(1)}), Interval(1, 2); its
// alternate variant puts each item on its own line, indented by four blanks per level.
#include "engine/runtime/value.hpp"

#include <fmt/format.h>

#include <string>

namespace tavix::engine::runtime {

// Panics "can't enumerate set for display: ..." when a set form cannot be enumerated.
void display_to(std::string& out, const Value& v);
std::string display_text(const Value& v);

void debug_to(std::string& out, const Value& v, bool alternate = false);
std::string debug_text(const Value& v, bool alternate = false);

} // namespace tavix::engine::runtime

// "{}" Display, "{:?}" Debug, "{:#?}" alternate Debug.
template <> struct fmt::formatter<tavix::engine::runtime::Value> {
    bool debug = false;
    bool alternate = false;

    constexpr auto parse(fmt::format_parse_context& ctx) {
        auto it = ctx.begin();
        if (it != ctx.end() && *it == '#') {
            alternate = true;
            ++it;
        }
        if (it != ctx.end() && *it == '?') {
            debug = true;
            ++it;
        }
        if (it != ctx.end() && *it != '}') throw fmt::format_error("invalid format for a value");
        return it;
    }

    template <typename FormatContext> auto format(const tavix::engine::runtime::Value& v, FormatContext& ctx) const {
        const std::string text =
            debug ? tavix::engine::runtime::debug_text(v, alternate) : tavix::engine::runtime::display_text(v);
        return fmt::format_to(ctx.out(), "{}", text);
    }
};
