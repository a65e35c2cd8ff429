#pragma once
// The one error value of JSON reading: a sentence, and for text sources the place it was
// met. Its text form appends " at line L column C" when a position is known.
#include <cstdint>
#include <string>

namespace tavix::json {

struct Error {
    std::string message;
    std::uint64_t line = 0; // 0: no position (errors from JSON values and buffered content)
    std::uint64_t column = 0;

    bool has_position() const { return line != 0; }
    std::string to_string() const;
};

// Syntax faults of JSON text, worded as the reader words them.
enum class ErrorCode {
    EofWhileParsingList,                // "EOF while parsing a list"
    EofWhileParsingObject,              // "EOF while parsing an object"
    EofWhileParsingString,              // "EOF while parsing a string"
    EofWhileParsingValue,               // "EOF while parsing a value"
    ExpectedColon,                      // "expected `:`"
    ExpectedListCommaOrEnd,             // "expected `,` or `]`"
    ExpectedObjectCommaOrEnd,           // "expected `,` or `}`"
    ExpectedSomeIdent,                  // "expected ident"
    ExpectedSomeValue,                  // "expected value"
    InvalidEscape,                      // "invalid escape"
    InvalidNumber,                      // "invalid number"
    NumberOutOfRange,                   // "number out of range"
    InvalidUnicodeCodePoint,            // "invalid unicode code point"
    ControlCharacterWhileParsingString, // "control character (\\u0000-\\u001F) found while parsing a string"
    KeyMustBeAString,                   // "key must be a string"
    LoneLeadingSurrogateInHexEscape,    // "lone leading surrogate in hex escape"
    TrailingComma,                      // "trailing comma"
    TrailingCharacters,                 // "trailing characters"
    UnexpectedEndOfHexEscape,           // "unexpected end of hex escape"
    RecursionLimitExceeded,             // "recursion limit exceeded"
    Io,                                 // the stream's own error text
};

const char* error_code_text(ErrorCode code);

} // namespace tavix::json
