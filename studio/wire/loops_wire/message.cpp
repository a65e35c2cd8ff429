/*
 * Builds the outgoing texts, ids and error answers of the loops protocol and reads incoming ones
 * through the shared JSON-RPC code. Reading goes through classify and read_error, which pass the
 * same fallback error, so a damaged error answer reads alike on both paths.
 */
#include "studio/wire/loops_wire/message.hpp"

#include "common/json/codec.hpp"

#include <fmt/format.h>

namespace tavix::studio::loops_wire {

std::string invalid_params_text(std::string_view method) {
    return fmt::format("invalid {} parameters", method);
}

std::string unsupported_method_text(std::string_view method) {
    return fmt::format("unsupported client method {}", method);
}

std::string client_request_id(std::uint64_t counter) {
    return fmt::format("studio:{}", counter);
}

Json cancelled_message(std::string_view id, cancel::CancelledBy by) {
    auto data = json::to_json(cancel::CancelledData{.by = by});
    return error_message(id, error_code::kRequestCancelled, kRequestCancelledText, std::move(*data));
}

// Its data carries the same "failureClass" member that failure_class_of looks up on the reading
// side, so the two names must stay equal.
Json unknown_run_answer(std::string_view id) {
    return error_message(id, error_code::kFailed, kNoSuchRunText, Json{{"failureClass", "rejected"}});
}

// JSON text escapes line breaks inside strings, so in compact form the newline added here is the
// only one and can end the message.
std::string frame(const Json& message) {
    std::string line = json::to_compact(message);
    line.push_back('\n');
    return line;
}

namespace {
// What a missing or unreadable part of an error answer reads as.
const RpcError kRefusedFallback{error_code::kFailed, std::string(kRefusedText), std::nullopt};
} // namespace

std::optional<Message> classify(const Json& message) {
    return jsonrpc::classify<std::string>(message, kRefusedFallback);
}

RpcError read_error(const Json& error) {
    return jsonrpc::read_error(error, kRefusedFallback);
}

std::optional<FailureClass> failure_class_of(const std::optional<Json>& data) {
    if (!data || !data->is_object()) return std::nullopt;
    auto it = data->find("failureClass");
    if (it == data->end()) return std::nullopt;
    auto read = json::from_json<FailureClass>(*it);
    // An unreadable word and "other" leave by the same exit, so a returned class is never Other.
    if (!read || *read == FailureClass::Other) return std::nullopt;
    return *read;
}

} // namespace tavix::studio::loops_wire
