/*
 * Sorts received JSON-RPC objects into requests, notifications and replies, and builds the
 * outgoing ones. `classify` drives the reading: it gets the id from `read_id` and an error member
 * from `read_error`, and members of the wrong form become none or a fallback instead of raising an
 * exception. The id type parameter decides whether integer ids count.
 */
#include "common/jsonrpc/message.hpp"

#include <fmt/format.h>

#include <limits>

namespace tavix::jsonrpc {
namespace {

std::optional<std::int64_t> integer_of(const Json& value) {
    // Must come before the signed test, because `is_number_integer` is also true for unsigned
    // values. 9223372036854775808, one above the signed maximum, gives none here instead of
    // turning negative.
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

Json error_object(std::int64_t code, std::string_view message, std::optional<Json> data) {
    Json error{{"code", code}, {"message", message}};
    // Left out when there is no data; a Json null that was passed in is still written as null.
    if (data) error["data"] = std::move(*data);
    return error;
}

} // namespace

std::optional<std::int64_t> Id::number() const {
    if (auto* n = std::get_if<std::int64_t>(&value_)) return *n;
    return std::nullopt;
}

Json Id::to_json() const {
    if (auto* s = string()) return Json(*s);
    // The variant holds either a string or an integer, so `number()` has a value once `string()`
    // gave null.
    return Json(*number());
}

std::string Id::text() const {
    return json::to_compact(to_json());
}

template <typename IdT> std::optional<IdT> read_id(const Json& message) {
    if (!message.is_object()) return std::nullopt;
    auto it = message.find("id");
    if (it == message.end()) return std::nullopt;
    if (it->is_string()) return IdT(it->template get<std::string>());
    // Compiled for `Id` only; with std::string ids, an id of 7 falls through to none.
    if constexpr (std::is_same_v<IdT, Id>) {
        if (auto n = integer_of(*it)) return Id(*n);
    }
    return std::nullopt;
}

Error read_error(const Json& error, const Error& fallback) {
    // Starts from the fallback's code and message but not its data. Each member is then replaced
    // on its own: a code of 1.5 with message "x" keeps the fallback code and takes "x".
    Error out{fallback.code, fallback.message, std::nullopt};
    if (!error.is_object()) return out;
    if (auto it = error.find("code"); it != error.end()) {
        if (auto code = integer_of(*it)) out.code = *code;
    }
    if (auto it = error.find("message"); it != error.end() && it->is_string()) out.message = it->get<std::string>();
    if (auto it = error.find("data"); it != error.end()) out.data = *it;
    return out;
}

template <typename IdT> std::optional<BasicMessage<IdT>> classify(const Json& message, const Error& fallback) {
    if (!message.is_object()) return std::nullopt;
    std::optional<IdT> id = read_id<IdT>(message);
    std::optional<std::string> method;
    if (auto it = message.find("method"); it != message.end() && it->is_string()) method = it->get<std::string>();
    Json params;
    if (auto it = message.find("params"); it != message.end()) params = *it;

    if constexpr (std::is_same_v<IdT, Id>) {
        const bool has_id = message.contains("id");
        const bool has_method = message.contains("method");
        // Compares presence with usability, and must run before the `!id` branch, which would take
        // the message for a notification. An id of null with method "x" gives InvalidRequest with
        // "x".
        if (has_id && has_method && (!id || !method)) return InvalidRequest{method.value_or("")};
    }
    if (!id) {
        if (!method) return std::nullopt;
        return Notification{std::move(*method), std::move(params)};
    }
    // The method is tested first, so a message with an id, a method and a result is a request;
    // below, an error member wins over a result.
    if (method) return BasicRequest<IdT>{std::move(*id), std::move(*method), std::move(params)};
    if (auto it = message.find("error"); it != message.end())
        return BasicReply<IdT>{std::move(*id), read_error(*it, fallback)};
    Json result;
    if (auto it = message.find("result"); it != message.end()) result = *it;
    return BasicReply<IdT>{std::move(*id), std::move(result)};
}

// The template bodies exist only in this file, so another id type needs its instantiations here
// and matching extern lines in the header.
template std::optional<Id> read_id<Id>(const Json&);
template std::optional<std::string> read_id<std::string>(const Json&);
template std::optional<BasicMessage<Id>> classify<Id>(const Json&, const Error&);
template std::optional<BasicMessage<std::string>> classify<std::string>(const Json&, const Error&);

Json request_message(const Id& id, std::string_view method, Json params) {
    // A braced list whose items are all pairs starting with a string becomes an object, not an
    // array; every builder here relies on this.
    return Json{{"jsonrpc", "2.0"}, {"id", id.to_json()}, {"method", method}, {"params", std::move(params)}};
}

Json notification_message(std::string_view method, Json params) {
    return Json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
}

Json success_message(const Id& id, Json result) {
    return Json{{"jsonrpc", "2.0"}, {"id", id.to_json()}, {"result", std::move(result)}};
}

Json error_message(const Id& id, std::int64_t code, std::string_view message, std::optional<Json> data) {
    return Json{{"jsonrpc", "2.0"}, {"id", id.to_json()}, {"error", error_object(code, message, std::move(data))}};
}

Json error_message(std::nullptr_t, std::int64_t code, std::string_view message, std::optional<Json> data) {
    return Json{{"jsonrpc", "2.0"}, {"id", nullptr}, {"error", error_object(code, message, std::move(data))}};
}

} // namespace tavix::jsonrpc
