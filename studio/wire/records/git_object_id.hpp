#pragma once
// A git object id as the model server names a blob: 40 (SHA-1) or 64 (SHA-256) hexadecimal
// digits. The id is later handed to git, so it is checked where it is read: any other text
// could be a revision expression ("HEAD:secrets.txt") or an option ("--output=...").
#include "common/expected.hpp"
#include "common/json/codec.hpp"

#include <string>
#include <string_view>

namespace tavix::studio::records {

class GitObjectId {
public:
    GitObjectId() = default; // empty: no id; never the result of a read

    static bool is_valid(std::string_view text);
    [[nodiscard]] static Result<GitObjectId> parse(std::string text);

    const std::string& text() const { return text_; }
    bool empty() const { return text_.empty(); }
    bool operator==(const GitObjectId&) const = default;

private:
    explicit GitObjectId(std::string text) : text_(std::move(text)) {}
    std::string text_{};
};

} // namespace tavix::studio::records

namespace tavix::json {

template <> struct TypeScriptOf<studio::records::GitObjectId> { static constexpr std::string_view type = "string"; };

template <> struct Codec<studio::records::GitObjectId> {
    static constexpr std::string_view expecting = "a hex git object id";
    template <typename S> [[nodiscard]] static Step read(S& s, studio::records::GitObjectId& out) {
        std::string text;
        TAVIX_TRY_VOID(s.string(text, "a string"));
        if (!studio::records::GitObjectId::is_valid(text))
            return std::unexpected(invalid_value(Unexpected::str(text), expecting));
        out = studio::records::GitObjectId::parse(std::move(text)).value();
        return {};
    }
    [[nodiscard]] static Status write(const studio::records::GitObjectId& v, Json& out) {
        out = v.text();
        return {};
    }
};

} // namespace tavix::json
