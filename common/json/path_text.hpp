#pragma once
// A file-system path as a peer names it in text: a command's or a tool's argument. Reading one
// refuses a text that holds a NUL character: a system call takes a path only up to its first
// NUL, so it would act on another file than the one the text names (and an answer would name
// the whole text). Written, and described in JSON Schema and TypeScript, as a string.
#include "common/json/codec.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavix::json {

// What a refused path was expected to be.
inline constexpr std::string_view kPathWithoutNul = "a path without a NUL character";

class PathText {
public:
    PathText() = default; // the empty text

    // Error: `invalid value: string "a\0b", expected a path without a NUL character`.
    [[nodiscard]] static std::expected<PathText, Error> read(std::string text) {
        if (text.find('\0') != std::string::npos)
            return std::unexpected(invalid_value(Unexpected::str(text), kPathWithoutNul));
        return PathText(std::move(text));
    }

    // Each text read in turn; the first refused is the error.
    [[nodiscard]] static std::expected<std::vector<PathText>, Error> read(std::vector<std::string> texts) {
        std::vector<PathText> paths;
        paths.reserve(texts.size());
        for (auto& text : texts) {
            auto path = read(std::move(text));
            if (!path) return std::unexpected(std::move(path.error()));
            paths.push_back(std::move(*path));
        }
        return paths;
    }

    const std::string& text() const { return text_; }
    // Handed on as the text or the path that the code reading the record takes.
    operator const std::string&() const { return text_; }
    operator std::filesystem::path() const { return text_; }
    bool operator==(const PathText&) const = default;

private:
    explicit PathText(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

// The texts of a list of paths, for code that takes texts.
inline std::vector<std::string> texts_of(const std::vector<PathText>& paths) {
    std::vector<std::string> out;
    out.reserve(paths.size());
    for (const auto& path : paths) out.push_back(path.text());
    return out;
}

template <> struct TypeScriptOf<PathText> { static constexpr std::string_view type = "string"; };

template <> struct Codec<PathText> {
    // The word of a type error, as for a std::filesystem::path member.
    static constexpr std::string_view expecting = "path string";
    template <typename S> [[nodiscard]] static Step read(S& s, PathText& out) {
        std::string text;
        TAVIX_TRY_VOID(s.string(text, expecting));
        auto path = PathText::read(std::move(text));
        if (!path) return std::unexpected(std::move(path.error()));
        out = std::move(*path);
        return {};
    }
    [[nodiscard]] static Status write(const PathText& v, Json& out) {
        out = v.text();
        return {};
    }
};

} // namespace tavix::json
