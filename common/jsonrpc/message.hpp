#pragma once
// JSON-RPC 2.0 messages: the standard error codes, request ids, reading a received object as
// one of the four kinds (request, notification, success reply, error reply) and writing them.
//
// Protocols differ in which ids they accept, so the id type is a parameter: with `Id` an id is
// an integer or a string; with `std::string` (protocols whose ids are always text) a numeric
// id counts as none. Everything else is the same for both.
#include "common/json/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tavix::jsonrpc {

using json::Json;

namespace error_code {
inline constexpr std::int64_t kParseError = -32700;     // the text is not JSON
inline constexpr std::int64_t kInvalidRequest = -32600; // not a valid request object
inline constexpr std::int64_t kMethodNotFound = -32601; // no such method
inline constexpr std::int64_t kInvalidParams = -32602;  // the params do not fit the method
inline constexpr std::int64_t kInternalError = -32603;  // the server failed
// Codes in [kServerErrorFirst, kServerErrorLast] are left to each protocol.
inline constexpr std::int64_t kServerErrorFirst = -32099;
inline constexpr std::int64_t kServerErrorLast = -32000;
} // namespace error_code

// A request id: an integer or a string. Ids with fractions, null ids and others are not ids.
class Id {
public:
    Id() = default;
    Id(std::int64_t number) : value_(number) {}
    Id(int number) : value_(std::int64_t{number}) {}
    Id(std::string text) : value_(std::move(text)) {}
    Id(std::string_view text) : value_(std::string(text)) {}
    Id(const char* text) : value_(std::string(text)) {}

    bool is_number() const { return value_.index() == 0; }
    bool is_string() const { return value_.index() == 1; }
    std::optional<std::int64_t> number() const;
    const std::string* string() const { return std::get_if<std::string>(&value_); }

    Json to_json() const;
    // The id as it is written in the message: 7 or "studio:7" (quotes included).
    std::string text() const;

    friend bool operator==(const Id&, const Id&) = default;
    friend bool operator==(const Id& id, std::string_view text) { return id.string() && *id.string() == text; }
    friend bool operator==(const Id& id, const char* text) { return id == std::string_view(text); }
    friend bool operator==(const Id& id, std::int64_t number) { return id.number() == number; }

private:
    std::variant<std::int64_t, std::string> value_{std::int64_t{0}};
};

// The id member of `message` read as an `IdT`; none when it is missing or of another form.
template <typename IdT> std::optional<IdT> read_id(const Json& message);

template <typename IdT> struct BasicRequest {
    IdT id{};
    std::string method{};
    Json params{}; // null when the message had none
};

struct Notification {
    std::string method{};
    Json params{};
};

struct Error {
    std::int64_t code = error_code::kInternalError;
    std::string message{};
    std::optional<Json> data{};
};

// A request that cannot be answered with its id: it has a method and an id member, but the id
// is not one (a fraction, an integer too large to hold, null, an object, a list, a boolean), or
// the method is not text. It is answered with kInvalidRequest and the id null.
struct InvalidRequest {
    std::string method{}; // empty when it is not text
};

template <typename IdT> struct BasicReply {
    IdT id{};
    std::variant<Json, Error> outcome{}; // the result, or the error

    bool ok() const { return outcome.index() == 0; }
};

template <typename IdT>
using BasicMessage = std::variant<BasicRequest<IdT>, Notification, BasicReply<IdT>, InvalidRequest>;

using Request = BasicRequest<Id>;
using Reply = BasicReply<Id>;
using Message = BasicMessage<Id>;

// ---- reading ---------------------------------------------------------------------------

// The "error" member of an error reply: a code that is not an integer in the signed 64-bit
// range, or is missing, reads as `fallback.code`; a message that is not a string reads as
// `fallback.message`; "data" is kept as it came.
Error read_error(const Json& error, const Error& fallback);

// Which kind a received object is. An object with a usable id and a method is a request;
// a method without an id member, a notification; a usable id and an "error" member, an error
// reply (read with read_error and `fallback`); a usable id otherwise, a success reply (its
// result null when missing). Anything else, non-objects included, is no message (none).
// The "jsonrpc" member is not checked.
// With `Id` a method and an id member make a request whatever the id: one whose id is not
// usable (or whose method is not text) is an InvalidRequest, never a notification, so that it
// is answered. With `std::string` (a protocol that says a non-text id counts as none) such a
// message stays a notification.
template <typename IdT> std::optional<BasicMessage<IdT>> classify(const Json& message, const Error& fallback);

extern template std::optional<Id> read_id<Id>(const Json&);
extern template std::optional<std::string> read_id<std::string>(const Json&);
extern template std::optional<BasicMessage<Id>> classify<Id>(const Json&, const Error&);
extern template std::optional<BasicMessage<std::string>> classify<std::string>(const Json&, const Error&);

// ---- writing ---------------------------------------------------------------------------

Json request_message(const Id& id, std::string_view method, Json params);
Json notification_message(std::string_view method, Json params);
Json success_message(const Id& id, Json result);
Json error_message(const Id& id, std::int64_t code, std::string_view message, std::optional<Json> data = std::nullopt);
// The error reply to a message whose id could not be read (a parse error, an invalid
// request): its id is null.
Json error_message(std::nullptr_t, std::int64_t code, std::string_view message,
                   std::optional<Json> data = std::nullopt);

} // namespace tavix::jsonrpc
