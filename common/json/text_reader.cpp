#include "common/json/text_reader.hpp"

#include "common/check.hpp"
#include "common/json/reader_impl.hpp"
#include "common/sys.hpp"
#include "common/text.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavix::json {

namespace {

// A stream is read in pieces of this size; a token longer than that grows the buffer.
constexpr std::size_t kStreamBuffer = 64 * 1024;

constexpr char kNoText[1] = {0};

// The first byte in [p, end) that ends a plain run of string bytes: '"', '\\' or a control
// character. `high` is set when a byte >= 0x80 came before it (it may also be set by one
// after it; it only decides whether the string's UTF-8 is checked).
const char* scan_string(const char* p, const char* end, bool& high) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i control = _mm_set1_epi8(0x1F);
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                    _mm_cmpeq_epi8(_mm_max_epu8(v, control), control));
        int hits = _mm_movemask_epi8(stop);
        if (_mm_movemask_epi8(v)) high = true;
        if (hits) return p + __builtin_ctz(static_cast<unsigned>(hits));
        p += 16;
    }
#endif
    for (; p < end; ++p) {
        auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20) return p;
        if (c >= 0x80) high = true;
    }
    return p;
}

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void push_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

// ---- input window -------------------------------------------------------------------------

int TextReader::Impl::fill(const char*& keep) {
    if (at_eof) return 0;
    char* b = buf.get();
    // Drop what nobody needs any more, counting its lines.
    if (keep > base) {
        auto drop = static_cast<std::size_t>(keep - base);
        const char* q = base;
        const char* last_nl = nullptr;
        while ((q = static_cast<const char*>(std::memchr(q, '\n', static_cast<std::size_t>(keep - q))))) {
            ++lines_before;
            last_nl = q++;
        }
        if (last_nl) line_start = base_offset + static_cast<std::uint64_t>(last_nl - base) + 1;
        std::memmove(b, keep, static_cast<std::size_t>(end - keep));
        base_offset += drop;
        p -= drop;
        end -= drop;
        keep = b;
    }
    if (static_cast<std::size_t>(end - base) == cap) {
        auto bigger = std::make_unique<char[]>(cap * 2);
        std::memcpy(bigger.get(), b, cap);
        auto shift = bigger.get() - b;
        p += shift;
        end += shift;
        keep += shift;
        base = bigger.get();
        buf = std::move(bigger);
        cap *= 2;
    }
    for (;;) {
        ssize_t n = ::read(fd, const_cast<char*>(end), cap - static_cast<std::size_t>(end - base));
        if (n > 0) {
            end += n;
            return 1;
        }
        if (n == 0) {
            at_eof = true;
            return 0;
        }
        if (errno == EINTR) continue;
        err = Error{sys::error_text(errno), 0, 0};
        return -1;
    }
}

int TextReader::Impl::peek_slow(const char*& keep) {
    for (;;) {
        if (p < end) return static_cast<unsigned char>(*p);
        int r = fill(keep);
        if (r < 0) return kFailed;
        if (r == 0) return kEnd;
    }
}

int TextReader::Impl::skip_ws_slow() {
    for (;;) {
        int c = peek();
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
        ++p;
    }
}

TextReader::Position TextReader::Impl::pos_of(const char* at) const {
    std::uint64_t lines = lines_before;
    const char* last_nl = nullptr;
    const char* q = base;
    while (q < at && (q = static_cast<const char*>(std::memchr(q, '\n', static_cast<std::size_t>(at - q))))) {
        ++lines;
        last_nl = q++;
    }
    std::uint64_t column = last_nl ? static_cast<std::uint64_t>(at - last_nl - 1)
                                   : base_offset + static_cast<std::uint64_t>(at - base) - line_start;
    return {1 + lines, column};
}

// ---- strings ------------------------------------------------------------------------------

bool TextReader::Impl::parse_str(std::string_view& out) {
    scratch.clear();
    bool copied = false, high = false;
    const char* start = p;
    for (;;) {
        p = scan_string(p, end, high);
        if (p == end) {
            int r = fill(start);
            if (r < 0) return false;
            if (r == 0) return fail(ErrorCode::EofWhileParsingString);
            continue;
        }
        auto c = static_cast<unsigned char>(*p);
        if (c == '"') {
            if (copied) {
                scratch.append(start, p);
                out = scratch;
            } else {
                out = std::string_view(start, static_cast<std::size_t>(p - start));
            }
            ++p;
            if (high && !is_valid_utf8(out)) return fail(ErrorCode::InvalidUnicodeCodePoint);
            return true;
        }
        if (c == '\\') {
            scratch.append(start, p);
            copied = true;
            ++p;
            if (!parse_escape()) return false;
            start = p;
            continue;
        }
        ++p;
        return fail(ErrorCode::ControlCharacterWhileParsingString);
    }
}

bool TextReader::Impl::parse_escape() {
    int c = next_char();
    if (c < 0) return fail_end(c, ErrorCode::EofWhileParsingString);
    switch (c) {
    case '"':
        scratch += '"';
        break;
    case '\\':
        scratch += '\\';
        break;
    case '/':
        scratch += '/';
        break;
    case 'b':
        scratch += '\b';
        break;
    case 'f':
        scratch += '\f';
        break;
    case 'n':
        scratch += '\n';
        break;
    case 'r':
        scratch += '\r';
        break;
    case 't':
        scratch += '\t';
        break;
    case 'u':
        return parse_unicode_escape();
    default:
        return fail(ErrorCode::InvalidEscape);
    }
    return true;
}

bool TextReader::Impl::decode_hex_escape(std::uint32_t& out) {
    while (end - p < 4) {
        const char* keep = p;
        int r = fill(keep);
        if (r < 0) return false;
        if (r == 0) {
            p = end;
            return fail(ErrorCode::EofWhileParsingString);
        }
    }
    int a = hex_value(static_cast<unsigned char>(p[0])), b = hex_value(static_cast<unsigned char>(p[1])),
        c = hex_value(static_cast<unsigned char>(p[2])), d = hex_value(static_cast<unsigned char>(p[3]));
    p += 4;
    if ((a | b | c | d) < 0) return fail(ErrorCode::InvalidEscape);
    out = static_cast<std::uint32_t>((a << 12) | (b << 8) | (c << 4) | d);
    return true;
}

bool TextReader::Impl::parse_unicode_escape() {
    std::uint32_t n = 0;
    if (!decode_hex_escape(n)) return false;
    if (n >= 0xDC00 && n <= 0xDFFF) return fail(ErrorCode::LoneLeadingSurrogateInHexEscape);
    if (n < 0xD800 || n > 0xDBFF) {
        push_utf8(scratch, n);
        return true;
    }
    // A leading surrogate: its trailing half must follow as another \u escape.
    int c = peek();
    if (c < 0) return fail_end(c, ErrorCode::EofWhileParsingString);
    ++p;
    if (c != '\\') return fail(ErrorCode::UnexpectedEndOfHexEscape);
    c = peek();
    if (c < 0) return fail_end(c, ErrorCode::EofWhileParsingString);
    ++p;
    if (c != 'u') return fail(ErrorCode::UnexpectedEndOfHexEscape);
    std::uint32_t n2 = 0;
    if (!decode_hex_escape(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(ErrorCode::LoneLeadingSurrogateInHexEscape);
    push_utf8(scratch, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return true;
}

bool TextReader::Impl::ignore_str() {
    bool high = false;
    for (;;) {
        p = scan_string(p, end, high);
        if (p == end) {
            const char* keep = p;
            int r = fill(keep);
            if (r < 0) return false;
            if (r == 0) return fail(ErrorCode::EofWhileParsingString);
            continue;
        }
        auto c = static_cast<unsigned char>(*p);
        if (c == '"') {
            ++p;
            return true;
        }
        if (c == '\\') {
            ++p;
            if (!ignore_escape()) return false;
            continue;
        }
        // Unlike a string that is read, a skipped one is faulted before its control character.
        return fail(ErrorCode::ControlCharacterWhileParsingString);
    }
}

bool TextReader::Impl::ignore_escape() {
    int c = next_char();
    if (c < 0) return fail_end(c, ErrorCode::EofWhileParsingString);
    switch (c) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
        return true;
    case 'u': {
        // Any code unit will do here, lone surrogates included.
        std::uint32_t n = 0;
        return decode_hex_escape(n);
    }
    default:
        return fail(ErrorCode::InvalidEscape);
    }
}

// ---- words and structure ------------------------------------------------------------------

bool TextReader::Impl::parse_ident(std::string_view rest) {
    for (char expected : rest) {
        int c = next_char();
        if (c < 0) return fail_end(c, ErrorCode::EofWhileParsingValue);
        if (c != static_cast<unsigned char>(expected)) return fail(ErrorCode::ExpectedSomeIdent);
    }
    return true;
}

int TextReader::Impl::has_next_element(bool& first) {
    int c = skip_ws();
    if (c < 0) return peek_fail_end(c, ErrorCode::EofWhileParsingList), -1;
    if (c == ']') return 0;
    if (first) {
        first = false;
        return 1;
    }
    if (c != ',') return peek_fail(ErrorCode::ExpectedListCommaOrEnd), -1;
    ++p;
    c = skip_ws();
    if (c == ']') return peek_fail(ErrorCode::TrailingComma), -1;
    if (c < 0) return peek_fail_end(c, ErrorCode::EofWhileParsingValue), -1;
    return 1;
}

int TextReader::Impl::has_next_key(bool& first) {
    int c = skip_ws();
    if (c < 0) return peek_fail_end(c, ErrorCode::EofWhileParsingObject), -1;
    if (c == '}') return 0;
    if (first) {
        first = false;
        if (c == '"') return 1;
        return peek_fail(ErrorCode::KeyMustBeAString), -1;
    }
    if (c != ',') return peek_fail(ErrorCode::ExpectedObjectCommaOrEnd), -1;
    ++p;
    c = skip_ws();
    if (c == '"') return 1;
    if (c == '}') return peek_fail(ErrorCode::TrailingComma), -1;
    if (c < 0) return peek_fail_end(c, ErrorCode::EofWhileParsingValue), -1;
    return peek_fail(ErrorCode::KeyMustBeAString), -1;
}

bool TextReader::Impl::parse_object_colon() {
    int c = skip_ws();
    if (c == ':') {
        ++p;
        return true;
    }
    if (c < 0) return peek_fail_end(c, ErrorCode::EofWhileParsingObject);
    return peek_fail(ErrorCode::ExpectedColon);
}

bool TextReader::Impl::end_seq() {
    int c = skip_ws();
    if (c == ']') {
        ++p;
        return true;
    }
    if (c == ',') {
        ++p;
        c = skip_ws();
        if (c == kFailed) return false;
        return peek_fail(c == ']' ? ErrorCode::TrailingComma : ErrorCode::TrailingCharacters);
    }
    if (c < 0) return peek_fail_end(c, ErrorCode::EofWhileParsingList);
    return peek_fail(ErrorCode::TrailingCharacters);
}

bool TextReader::Impl::end_map() {
    int c = skip_ws();
    if (c == '}') {
        ++p;
        return true;
    }
    if (c == ',') return peek_fail(ErrorCode::TrailingComma);
    if (c < 0) return peek_fail_end(c, ErrorCode::EofWhileParsingObject);
    return peek_fail(ErrorCode::TrailingCharacters);
}

bool TextReader::Impl::finish() {
    int c = skip_ws();
    if (c == kEnd) return true;
    if (c == kFailed) return false;
    return peek_fail(ErrorCode::TrailingCharacters);
}

// Skips one value with an explicit stack of open containers. Skipped values are checked for
// syntax only: no nesting budget, and their strings' escapes and bytes are not decoded.
bool TextReader::Impl::ignore_value() {
    frames.clear();
    int enclosing = 0; // the innermost open container, '[' or '{', or 0
    for (;;) {
        int c = skip_ws();
        if (c < 0) return peek_fail_end(c, ErrorCode::EofWhileParsingValue);
        int frame = 0;
        switch (c) {
        case 'n':
            ++p;
            if (!parse_ident("ull")) return false;
            break;
        case 't':
            ++p;
            if (!parse_ident("rue")) return false;
            break;
        case 'f':
            ++p;
            if (!parse_ident("alse")) return false;
            break;
        case '-':
            ++p;
            if (!ignore_number()) return false;
            break;
        case '"':
            ++p;
            if (!ignore_str()) return false;
            break;
        case '[':
        case '{':
            if (enclosing) frames += static_cast<char>(enclosing);
            enclosing = 0;
            ++p;
            frame = c;
            break;
        default:
            if (is_json_digit(c)) {
                if (!ignore_number()) return false;
                break;
            }
            return peek_fail(ErrorCode::ExpectedSomeValue);
        }

        bool accept_comma;
        if (frame) {
            accept_comma = false;
        } else if (enclosing) {
            frame = enclosing;
            enclosing = 0;
            accept_comma = true;
        } else if (!frames.empty()) {
            frame = static_cast<unsigned char>(frames.back());
            frames.pop_back();
            accept_comma = true;
        } else {
            return true;
        }

        for (;;) {
            c = skip_ws();
            if (c == ',' && accept_comma) {
                ++p;
                break;
            }
            if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
                ++p;
                if (frames.empty()) return true;
                frame = static_cast<unsigned char>(frames.back());
                frames.pop_back();
                accept_comma = true;
                continue;
            }
            if (c < 0)
                return peek_fail_end(c,
                                     frame == '[' ? ErrorCode::EofWhileParsingList : ErrorCode::EofWhileParsingObject);
            if (accept_comma)
                return peek_fail(frame == '[' ? ErrorCode::ExpectedListCommaOrEnd
                                              : ErrorCode::ExpectedObjectCommaOrEnd);
            break;
        }

        if (frame == '{') {
            c = skip_ws();
            if (c == '"') {
                ++p;
            } else if (c < 0) {
                return peek_fail_end(c, ErrorCode::EofWhileParsingObject);
            } else {
                return peek_fail(ErrorCode::KeyMustBeAString);
            }
            if (!ignore_str()) return false;
            c = skip_ws();
            if (c == ':') {
                ++p;
            } else if (c < 0) {
                return peek_fail_end(c, ErrorCode::EofWhileParsingObject);
            } else {
                return peek_fail(ErrorCode::ExpectedColon);
            }
        }
        enclosing = frame;
    }
}

// ---- the public reader --------------------------------------------------------------------

TextReader::TextReader(std::string_view text, std::uint32_t nesting_limit) : impl_(new Impl) {
    const char* data = text.data() ? text.data() : kNoText;
    impl_->base = impl_->p = data;
    impl_->end = data + text.size();
    impl_->remaining_depth = nesting_limit;
}

TextReader TextReader::from_fd(int fd, std::uint32_t nesting_limit) {
    TextReader r(std::string_view{}, nesting_limit);
    Impl& in = *r.impl_;
    in.fd = fd;
    in.at_eof = false;
    in.cap = kStreamBuffer;
    in.buf = std::make_unique<char[]>(in.cap);
    in.base = in.p = in.end = in.buf.get();
    return r;
}

TextReader::TextReader(TextReader&& other) noexcept : impl_(std::exchange(other.impl_, nullptr)) {}

TextReader& TextReader::operator=(TextReader&& other) noexcept {
    if (this != &other) {
        delete impl_;
        impl_ = std::exchange(other.impl_, nullptr);
    }
    return *this;
}

TextReader::~TextReader() {
    delete impl_;
}

namespace {

using Impl = detail::ReaderAccess::Impl;

[[nodiscard]] std::expected<std::optional<unsigned char>, Error> byte_result(Impl& in, int c) {
    if (c == Impl::kFailed) return std::unexpected(in.take_error());
    if (c == Impl::kEnd) return std::nullopt;
    return static_cast<unsigned char>(c);
}

[[nodiscard]] std::expected<void, Error> void_result(Impl& in, bool ok) {
    if (!ok) return std::unexpected(in.take_error());
    return {};
}

[[nodiscard]] std::expected<bool, Error> more_result(Impl& in, int r) {
    if (r < 0) return std::unexpected(in.take_error());
    return r == 1;
}

} // namespace

std::expected<std::optional<unsigned char>, Error> TextReader::parse_whitespace() {
    return byte_result(*impl_, impl_->skip_ws());
}

std::expected<std::optional<unsigned char>, Error> TextReader::peek() {
    return byte_result(*impl_, impl_->peek());
}

void TextReader::eat_char() {
    TAVIX_CHECK(impl_->p < impl_->end);
    ++impl_->p;
}

TextReader::Position TextReader::position() const {
    return impl_->pos();
}
TextReader::Position TextReader::peek_position() const {
    return impl_->peek_pos();
}

Error TextReader::error(ErrorCode code) const {
    auto at = position();
    return Error{error_code_text(code), at.line, at.column};
}

Error TextReader::peek_error(ErrorCode code) const {
    auto at = peek_position();
    return Error{error_code_text(code), at.line, at.column};
}

Error TextReader::error_at(std::string message, Position where) const {
    return Error{std::move(message), where.line, where.column};
}

Error TextReader::fix_position(Error e) const {
    if (e.has_position()) return e;
    auto at = position();
    e.line = at.line;
    e.column = at.column;
    return e;
}

std::expected<std::string_view, Error> TextReader::parse_str() {
    std::string_view out;
    if (!impl_->parse_str(out)) return std::unexpected(impl_->take_error());
    return out;
}

std::expected<Number, Error> TextReader::parse_number() {
    Number out;
    if (!impl_->parse_number(out)) return std::unexpected(impl_->take_error());
    return out;
}

std::expected<void, Error> TextReader::parse_ident(std::string_view rest) {
    return void_result(*impl_, impl_->parse_ident(rest));
}

std::expected<void, Error> TextReader::enter() {
    return void_result(*impl_, impl_->enter());
}
void TextReader::leave() {
    impl_->leave();
}

std::expected<void, Error> TextReader::ignore_value() {
    return void_result(*impl_, impl_->ignore_value());
}

std::expected<bool, Error> TextReader::has_next_element(bool& first) {
    return more_result(*impl_, impl_->has_next_element(first));
}

std::expected<bool, Error> TextReader::has_next_key(bool& first) {
    return more_result(*impl_, impl_->has_next_key(first));
}

std::expected<void, Error> TextReader::parse_object_colon() {
    return void_result(*impl_, impl_->parse_object_colon());
}

std::expected<void, Error> TextReader::end_seq() {
    return void_result(*impl_, impl_->end_seq());
}
std::expected<void, Error> TextReader::end_map() {
    return void_result(*impl_, impl_->end_map());
}
std::expected<void, Error> TextReader::end() {
    return void_result(*impl_, impl_->finish());
}

} // namespace tavix::json
