#pragma once
// The text reader's state and hot paths, shared by the reader and the document builder.
// Private to common/json: include only from its .cpp files.
//
// The input is a window [base, end) over the text; `p` is the next byte not consumed. From
// memory the window is the whole text. From a stream it is a buffer that `fill` extends by
// reading; bytes before a `keep` mark may be dropped then, and the line count of dropped
// bytes is kept so positions stay exact.
//
// Routines return false (or kFailed) with `err` set; byte reads return the byte, kEnd at
// the end of the input, or kFailed after a stream error.
//
// Messages and places are serde_json's, quirks included, because peers compare them:
// - a stream reports places as memory does (serde_json's reader of io streams would count
//   a peeked byte as consumed);
// - a skipped value (ignore_value) spends no nesting budget, does not decode its strings
//   (lone surrogates and bytes that are not UTF-8 pass), does not range-check numbers, says
//   "expected value" / "key must be a string" where a read one says "trailing comma", says
//   "invalid number" where a read number says "EOF while parsing a value", and places a
//   control character in a string before it rather than after it;
// - floats are correctly rounded (serde_json's default parser may be one ulp off).
#include "common/json/text_reader.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tavix::json {

inline bool is_json_digit(int c) {
    return c >= '0' && c <= '9';
}

struct TextReader::Impl {
    static constexpr int kEnd = -1;
    static constexpr int kFailed = -2;

    const char* base = nullptr;
    const char* p = nullptr;
    const char* end = nullptr;
    // Stream offset of `base`, '\n' bytes before it, and the offset where the line that
    // holds `base` starts.
    std::uint64_t base_offset = 0;
    std::uint64_t lines_before = 0;
    std::uint64_t line_start = 0;

    int fd = -1; // -1: the text is in memory
    bool at_eof = true;
    std::unique_ptr<char[]> buf;
    std::size_t cap = 0;

    std::uint32_t remaining_depth = kDefaultNestingLimit;
    std::string scratch; // decoded strings that held escapes
    std::string frames;  // open containers of ignore_value
    Error err;

    // Makes more input available at `end`, keeping [keep, end) (keep <= p); `keep` and `p`
    // are moved with the bytes. 1: more bytes, 0: end of input, -1: stream error.
    int fill(const char*& keep);

    int peek_slow(const char*& keep);
    int peek_keep(const char*& keep) {
        if (p < end) [[likely]]
            return static_cast<unsigned char>(*p);
        return peek_slow(keep);
    }
    int peek() {
        const char* keep = p;
        return peek_keep(keep);
    }
    int peek_or_null() {
        int c = peek();
        return c == kEnd ? 0 : c;
    }
    int next_char() {
        int c = peek();
        if (c >= 0) ++p;
        return c;
    }

    int skip_ws_slow();
    int skip_ws() {
        while (p < end) {
            unsigned char c = static_cast<unsigned char>(*p);
            if (c > ' ' || (c != ' ' && c != '\n' && c != '\t' && c != '\r')) return c;
            ++p;
        }
        return skip_ws_slow();
    }

    Position pos_of(const char* at) const;
    Position pos() const { return pos_of(p); }
    Position peek_pos() const { return pos_of(p < end ? p + 1 : p); }
    bool fail_at(ErrorCode code, Position where) {
        err = Error{error_code_text(code), where.line, where.column};
        return false;
    }
    bool fail(ErrorCode code) { return fail_at(code, pos()); }
    bool peek_fail(ErrorCode code) { return fail_at(code, peek_pos()); }
    // For a byte read that gave kEnd or kFailed: sets `code` unless a stream error is set.
    bool fail_end(int c, ErrorCode code) {
        if (c == kEnd) fail(code);
        return false;
    }
    bool peek_fail_end(int c, ErrorCode code) {
        if (c == kEnd) peek_fail(code);
        return false;
    }

    bool parse_str(std::string_view& out);
    bool parse_escape();
    bool parse_unicode_escape();
    bool decode_hex_escape(std::uint32_t& out);
    bool parse_number(Number& out);
    bool finish_float(const char*& start, bool positive, bool nonzero, Number& out);
    bool parse_ident(std::string_view rest);

    bool enter() {
        if (remaining_depth <= 1) return fail(ErrorCode::RecursionLimitExceeded);
        --remaining_depth;
        return true;
    }
    void leave() { ++remaining_depth; }

    bool ignore_value();
    bool ignore_str();
    bool ignore_escape();
    bool ignore_number();

    // 1: another element/member follows, 0: the container ends (its closer is next), -1: error.
    int has_next_element(bool& first);
    int has_next_key(bool& first);
    bool parse_object_colon();
    bool end_seq();
    bool end_map();
    bool finish(); // only white space up to the end of the input

    Error take_error() { return std::move(err); }
};

namespace detail {
struct ReaderAccess {
    using Impl = TextReader::Impl;
    static Impl& impl(TextReader& r) { return *r.impl_; }
};
} // namespace detail

} // namespace tavix::json
