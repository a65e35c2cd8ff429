#pragma once
// A pull reader of JSON text, from a buffer in memory or from a stream (a file descriptor)
// that is read only as far as the value needs: a record on standard input is read without
// waiting for the end of the stream.
//
// It is the low level of two users: `parse` (text -> document) and the record reader
// (text -> records), which drive it token by token so that a record's errors are met, and
// positioned, exactly where the reading meets them.
//
// Positions: line and column both count from 1; the column counts bytes on the line.
// `position()` is the place of the last byte consumed; `peek_position()` the place of the
// byte after it.
#include "common/json/error.hpp"
#include "common/json/number.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::json {

namespace detail {
struct ReaderAccess;
}

// Nesting budget of arrays and objects: the default refuses the 128th level with
// "recursion limit exceeded". Sources that must take deep documents use kDeepNestingLimit,
// which still bounds what a hostile input can make any later recursive stage do.
inline constexpr std::uint32_t kDefaultNestingLimit = 128;
inline constexpr std::uint32_t kDeepNestingLimit = 100'000;

class TextReader {
public:
    // Reads from memory; the text must outlive the reader.
    explicit TextReader(std::string_view text, std::uint32_t nesting_limit = kDefaultNestingLimit);
    // Reads from a stream; never reads past what it needs by more than one buffer.
    static TextReader from_fd(int fd, std::uint32_t nesting_limit = kDefaultNestingLimit);

    TextReader(TextReader&&) noexcept;
    TextReader& operator=(TextReader&&) noexcept;
    ~TextReader();

    // Skips white space (space, tab, line feed, carriage return) and returns the next byte
    // without consuming it; none at the end of the input. A stream error is an Error.
    [[nodiscard]] std::expected<std::optional<unsigned char>, Error> parse_whitespace();
    // The next byte without skipping anything; none at the end.
    [[nodiscard]] std::expected<std::optional<unsigned char>, Error> peek();
    // Consumes the byte last returned by peek or parse_whitespace.
    void eat_char();

    struct Position {
        std::uint64_t line = 1, column = 0;
    };
    Position position() const;
    Position peek_position() const;

    Error error(ErrorCode code) const;      // at position()
    Error peek_error(ErrorCode code) const; // at peek_position()
    Error error_at(std::string message, Position where) const;
    // Gives an error without a position the reader's current position().
    Error fix_position(Error e) const;

    // After the opening '"' was consumed: the decoded string up to and including the closing
    // quote. The view stays valid until the next call on the reader.
    [[nodiscard]] std::expected<std::string_view, Error> parse_str();
    // After a '-' or a digit was peeked (not consumed): the number, classed as u64, i64 or
    // f64. "-0" is a float. An integer beyond 64 bits is read as a float.
    [[nodiscard]] std::expected<Number, Error> parse_number();
    // After the first letter of "null", "true" or "false" was consumed: checks the rest.
    [[nodiscard]] std::expected<void, Error> parse_ident(std::string_view rest);

    // Nesting: call enter() after consuming '[' or '{' and leave() after the matching close.
    [[nodiscard]] std::expected<void, Error> enter();
    void leave();

    // Reads past one whole value, checking its syntax (for members a record does not know).
    [[nodiscard]] std::expected<void, Error> ignore_value();

    // Helpers shared by every driver of the reader; their errors are the reader's own.
    // After '[' or '{' was consumed (first=true for the first element/member):
    [[nodiscard]] std::expected<bool, Error> has_next_element(bool& first);
    [[nodiscard]] std::expected<bool, Error> has_next_key(bool& first);
    // After a key: skips white space and the ':'.
    [[nodiscard]] std::expected<void, Error> parse_object_colon();
    // The closing ']' / '}', with "trailing comma" and "trailing characters" where they apply.
    [[nodiscard]] std::expected<void, Error> end_seq();
    [[nodiscard]] std::expected<void, Error> end_map();
    // After the top-level value: only white space may follow ("trailing characters").
    [[nodiscard]] std::expected<void, Error> end();

private:
    friend struct detail::ReaderAccess; // the document builder works on the reader's buffer directly
    struct Impl;
    Impl* impl_;
};

} // namespace tavix::json
