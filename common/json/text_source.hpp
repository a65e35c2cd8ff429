#pragma once
// Reading records straight from JSON text, token by token: members in document order, a
// key given twice is seen twice, and every error gets the place where the reading met it.
#include "common/expected.hpp"
#include "common/json/content.hpp"
#include "common/json/text_reader.hpp"
#include "common/json/unexpected.hpp"
#include "common/json/value_source.hpp"

#include <optional>
#include <vector>

namespace tavix::json {

// One step of the place of a failure in a document: an object member by its key, or an
// array element by its 0-based index.
struct PathStep {
    std::string key; // empty with index set for an element
    std::optional<std::size_t> index;
};
using Path = std::vector<PathStep>;

// "modules[3].declarations[5].kind"; "." for the document itself.
std::string path_text(const Path& path);

class TextSource {
public:
    explicit TextSource(TextReader& reader) : r_(reader) {}

    TextReader& reader() { return r_; }

    // Records the path of the first failure into `failure` (tracking costs a key copy per
    // member, so it is only switched on where a failure must name its place).
    void track_path(Path* failure) { failure_ = failure; }

    // Out of line (text_source.cpp): each is a token step through `fixed`, compiled once.
    [[nodiscard]] Step string(std::string& out, std::string_view expected);
    [[nodiscard]] Step boolean(bool& out, std::string_view expected);

    template <typename F> [[nodiscard]] Step number(F&& check, std::string_view expected) {
        return fixed([&]() -> Step {
            auto peek = TAVIX_TRY(r_.parse_whitespace());
            if (!peek) return std::unexpected(r_.peek_error(ErrorCode::EofWhileParsingValue));
            if (*peek == '-' || (*peek >= '0' && *peek <= '9')) {
                auto n = TAVIX_TRY(r_.parse_number());
                return check(n);
            }
            return std::unexpected(peek_invalid_type(expected));
        });
    }

    template <typename F> [[nodiscard]] Step option(F&& some, bool& is_none) {
        auto peek = TAVIX_TRY(r_.parse_whitespace());
        is_none = peek && *peek == 'n';
        if (is_none) {
            r_.eat_char();
            return r_.parse_ident("ull");
        }
        return some(*this);
    }

    class Seq {
    public:
        explicit Seq(TextSource& src) : src_(src) {}
        template <typename F> [[nodiscard]] std::expected<bool, Error> next(F&& read) {
            if (ended_) return false;
            auto more = TAVIX_TRY(src_.r_.has_next_element(first_));
            if (!more) {
                ended_ = true;
                return false;
            }
            src_.push_step({{}, index_++});
            Step r = read(src_);
            src_.pop_step(r);
            TAVIX_TRY_VOID(std::move(r));
            return true;
        }

    private:
        TextSource& src_;
        bool first_ = true;
        bool ended_ = false;
        std::size_t index_ = 0;
    };

    class Map {
    public:
        explicit Map(TextSource& src) : src_(src) {}
        // The key stays valid until the next call on the source.
        [[nodiscard]] std::expected<bool, Error> next_key(std::string_view& key) {
            auto more = TAVIX_TRY(src_.r_.has_next_key(first_));
            if (!more) return false;
            auto peek = TAVIX_TRY(src_.r_.parse_whitespace());
            if (!peek) return std::unexpected(src_.r_.peek_error(ErrorCode::EofWhileParsingValue));
            if (*peek != '"') return std::unexpected(src_.r_.peek_error(ErrorCode::KeyMustBeAString));
            src_.r_.eat_char();
            key = TAVIX_TRY(src_.r_.parse_str());
            if (src_.failure_) key_.assign(key);
            return true;
        }
        template <typename F> [[nodiscard]] Step next_value(F&& read) {
            src_.push_step({key_, std::nullopt});
            Step r = [&]() -> Step {
                TAVIX_TRY_VOID(src_.r_.parse_object_colon());
                return read(src_);
            }();
            src_.pop_step(r);
            return r;
        }
        [[nodiscard]] Step skip_value() {
            return next_value([](TextSource& s) { return s.r_.ignore_value(); });
        }

    private:
        TextSource& src_;
        bool first_ = true;
        std::string key_; // kept only while a path is tracked
    };

    template <typename F> [[nodiscard]] Step seq(F&& visit, std::string_view expected) {
        return fixed([&]() -> Step {
            auto peek = TAVIX_TRY(r_.parse_whitespace());
            if (!peek) return std::unexpected(r_.peek_error(ErrorCode::EofWhileParsingValue));
            if (*peek != '[') return std::unexpected(peek_invalid_type(expected));
            return visit_array(visit);
        });
    }

    template <typename F> [[nodiscard]] Step map(F&& visit, std::string_view expected) {
        return fixed([&]() -> Step {
            auto peek = TAVIX_TRY(r_.parse_whitespace());
            if (!peek) return std::unexpected(r_.peek_error(ErrorCode::EofWhileParsingValue));
            if (*peek != '{') return std::unexpected(peek_invalid_type(expected));
            return visit_object(visit);
        });
    }

    template <typename FM, typename FS>
    [[nodiscard]] Step record(FM&& by_key, FS&& by_position, std::string_view expected) {
        return fixed([&]() -> Step {
            auto peek = TAVIX_TRY(r_.parse_whitespace());
            if (!peek) return std::unexpected(r_.peek_error(ErrorCode::EofWhileParsingValue));
            if (*peek == '{') return visit_object(by_key);
            if (*peek == '[') return visit_array(by_position);
            return std::unexpected(peek_invalid_type(expected));
        });
    }

    // A word from text: a string, or an object with one string key whose value is null.
    template <typename F> [[nodiscard]] Step word(F&& on_word) {
        auto peek = TAVIX_TRY(r_.parse_whitespace());
        if (!peek) return std::unexpected(r_.peek_error(ErrorCode::EofWhileParsingValue));
        if (*peek == '"') {
            return fixed([&]() -> Step {
                r_.eat_char();
                auto s = TAVIX_TRY(r_.parse_str());
                return on_word(s);
            });
        }
        if (*peek != '{') return std::unexpected(r_.peek_error(ErrorCode::ExpectedSomeValue));
        TAVIX_TRY_VOID(enter_nested());
        auto inner = [&]() -> Step {
            auto key_peek = TAVIX_TRY(r_.parse_whitespace());
            if (!key_peek) return std::unexpected(r_.peek_error(ErrorCode::EofWhileParsingValue));
            if (*key_peek == '}') return std::unexpected(r_.peek_error(ErrorCode::ExpectedSomeValue));
            if (*key_peek != '"') return std::unexpected(r_.peek_error(ErrorCode::KeyMustBeAString));
            TAVIX_TRY_VOID(fixed([&]() -> Step {
                r_.eat_char();
                auto key = TAVIX_TRY(r_.parse_str());
                return on_word(key);
            }));
            TAVIX_TRY_VOID(r_.parse_object_colon());
            return unit();
        };
        auto ret = inner();
        r_.leave();
        if (!ret) return ret;
        auto close = TAVIX_TRY(r_.parse_whitespace());
        if (!close) return std::unexpected(r_.error(ErrorCode::EofWhileParsingObject));
        if (*close != '}') return std::unexpected(r_.error(ErrorCode::ExpectedSomeValue));
        r_.eat_char();
        return {};
    }

    template <typename F, typename G> [[nodiscard]] Step identifier(F&& on_word, G&&, std::string_view expected) {
        return fixed([&]() -> Step {
            auto peek = TAVIX_TRY(r_.parse_whitespace());
            if (!peek) return std::unexpected(r_.peek_error(ErrorCode::EofWhileParsingValue));
            if (*peek != '"') return std::unexpected(peek_invalid_type(expected));
            r_.eat_char();
            auto s = TAVIX_TRY(r_.parse_str());
            return on_word(s);
        });
    }

    [[nodiscard]] Step content(Content& out);

    [[nodiscard]] Step json(Json& out) {
        auto v = TAVIX_TRY(parse_value(r_));
        out = std::move(v);
        return {};
    }

    template <typename FM, typename FS, typename FO> [[nodiscard]] Step any(FM&& on_map, FS&& on_seq, FO&& on_other) {
        return fixed([&]() -> Step {
            auto peek = TAVIX_TRY(r_.parse_whitespace());
            if (!peek) return std::unexpected(r_.peek_error(ErrorCode::EofWhileParsingValue));
            if (*peek == '{') return visit_object(on_map);
            if (*peek == '[') return visit_array(on_seq);
            Content scalar;
            TAVIX_TRY_VOID(content(scalar));
            return on_other(Unexpected::of(scalar));
        });
    }

private:
    friend class Seq;
    friend class Map;

    void push_step(PathStep step) {
        if (failure_) steps_.push_back(std::move(step));
    }
    // The innermost failure names the place; outer levels keep it.
    void pop_step(const Step& result) {
        if (!failure_) return;
        if (!result && !failure_set_) {
            *failure_ = steps_;
            failure_set_ = true;
        }
        steps_.pop_back();
    }

    // Errors without a place get the reader's place when the value's reading returns.
    template <typename F> [[nodiscard]] Step fixed(F&& body) {
        Step r = body();
        if (!r && !r.error().has_position()) return std::unexpected(r_.fix_position(std::move(r.error())));
        return r;
    }

    [[nodiscard]] Step enter_nested() {
        r_.eat_char();
        return r_.enter();
    }

    template <typename F> [[nodiscard]] Step visit_array(F&& visit) {
        TAVIX_TRY_VOID(enter_nested());
        Seq s(*this);
        Step ret = visit(s);
        r_.leave();
        // The closing bracket is looked for even after a failure, so the failure's place is
        // after whatever white space follows.
        Step end = r_.end_seq();
        if (!ret) return ret;
        return end;
    }

    template <typename F> [[nodiscard]] Step visit_object(F&& visit) {
        TAVIX_TRY_VOID(enter_nested());
        Map m(*this);
        Step ret = visit(m);
        r_.leave();
        Step end = r_.end_map();
        if (!ret) return ret;
        return end;
    }

    [[nodiscard]] Step unit() {
        return fixed([&]() -> Step {
            auto peek = TAVIX_TRY(r_.parse_whitespace());
            if (!peek) return std::unexpected(r_.peek_error(ErrorCode::EofWhileParsingValue));
            if (*peek == 'n') {
                r_.eat_char();
                return r_.parse_ident("ull");
            }
            return std::unexpected(peek_invalid_type("unit"));
        });
    }

    // What a value of the wrong kind is, read far enough to describe it.
    Error peek_invalid_type(std::string_view expected);

    TextReader& r_;
    Path* failure_ = nullptr;
    bool failure_set_ = false;
    Path steps_;
};

} // namespace tavix::json
