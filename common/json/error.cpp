/*
 * Holds the wording of JSON errors and joins a sentence to its place. The reader's fail_at copies
 * the text for an ErrorCode into Error::message along with a line and column, and to_string
 * appends that place later, so each sentence has to read well with a suffix behind it.
 */
#include "common/json/error.hpp"

#include <fmt/format.h>

namespace tavix::json {

std::string Error::to_string() const {
    if (!has_position()) return message;
    return fmt::format("{} at line {} column {}", message, line, column);
}

// Returns string literals, which live as long as the program, so callers may keep the pointer and
// must not free it.
const char* error_code_text(ErrorCode code) {
    switch (code) {
    case ErrorCode::EofWhileParsingList:
        return "EOF while parsing a list";
    case ErrorCode::EofWhileParsingObject:
        return "EOF while parsing an object";
    case ErrorCode::EofWhileParsingString:
        return "EOF while parsing a string";
    case ErrorCode::EofWhileParsingValue:
        return "EOF while parsing a value";
    case ErrorCode::ExpectedColon:
        return "expected `:`";
    case ErrorCode::ExpectedListCommaOrEnd:
        return "expected `,` or `]`";
    case ErrorCode::ExpectedObjectCommaOrEnd:
        return "expected `,` or `}`";
    case ErrorCode::ExpectedSomeIdent:
        return "expected ident";
    case ErrorCode::ExpectedSomeValue:
        return "expected value";
    case ErrorCode::InvalidEscape:
        return "invalid escape";
    case ErrorCode::InvalidNumber:
        return "invalid number";
    case ErrorCode::NumberOutOfRange:
        return "number out of range";
    case ErrorCode::InvalidUnicodeCodePoint:
        return "invalid unicode code point";
    case ErrorCode::ControlCharacterWhileParsingString:
        return "control character (\\u0000-\\u001F) found while parsing a string";
    case ErrorCode::KeyMustBeAString:
        return "key must be a string";
    case ErrorCode::LoneLeadingSurrogateInHexEscape:
        return "lone leading surrogate in hex escape";
    case ErrorCode::TrailingComma:
        return "trailing comma";
    case ErrorCode::TrailingCharacters:
        return "trailing characters";
    case ErrorCode::UnexpectedEndOfHexEscape:
        return "unexpected end of hex escape";
    case ErrorCode::RecursionLimitExceeded:
        return "recursion limit exceeded";
    case ErrorCode::Io:
        return "I/O error";
    }
    // The switch has no default label, so a compiler can warn when a new enumerator lacks a case;
    // only values outside the enumerators get here.
    return "invalid JSON";
}

} // namespace tavix::json
