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

Json request_message(std::string_view id, std::string_view method, Json params) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

Json notification_message(std::string_view method, Json params) {
    return Json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
}

Json success_message(std::string_view id, Json result) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

Json error_message(std::string_view id, std::int64_t code, std::string_view message, std::optional<Json> data) {
    Json error{{"code", code}, {"message", message}};
    if (data) error["data"] = std::move(*data);
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", std::move(error)}};
}

Json cancelled_message(std::string_view id, cancel::CancelledBy by) {
    auto data = json::to_json(cancel::CancelledData{.by = by});
    return error_message(id, error_code::kRequestCancelled, kRequestCancelledText, std::move(*data));
}

Json unknown_run_answer(std::string_view id) {
    return error_message(id, error_code::kFailed, kNoSuchRunText, Json{{"failureClass", "rejected"}});
}

std::string frame(const Json& message) {
    std::string line = json::to_compact(message);
    line.push_back('\n');
    return line;
}

std::optional<Message> classify(const Json& message) {
    if (!message.is_object()) return std::nullopt;
    std::optional<std::string> id;
    if (auto it = message.find("id"); it != message.end() && it->is_string()) id = it->get<std::string>();
    std::optional<std::string> method;
    if (auto it = message.find("method"); it != message.end() && it->is_string()) method = it->get<std::string>();
    Json params;
    if (auto it = message.find("params"); it != message.end()) params = *it;

    if (!id) {
        if (!method) return std::nullopt;
        return Notification{std::move(*method), std::move(params)};
    }
    if (method) return Request{std::move(*id), std::move(*method), std::move(params)};
    if (auto it = message.find("error"); it != message.end()) return Answer{std::move(*id), read_error(*it)};
    Json result;
    if (auto it = message.find("result"); it != message.end()) result = *it;
    return Answer{std::move(*id), std::move(result)};
}

RpcError read_error(const Json& error) {
    RpcError out;
    out.message = std::string(kRefusedText);
    if (!error.is_object()) return out;
    if (auto it = error.find("code"); it != error.end()) {
        if (it->is_number_integer() && !it->is_number_unsigned()) {
            out.code = it->get<std::int64_t>();
        } else if (it->is_number_unsigned()) {
            auto u = it->get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(INT64_MAX)) out.code = static_cast<std::int64_t>(u);
        }
    }
    if (auto it = error.find("message"); it != error.end() && it->is_string()) out.message = it->get<std::string>();
    if (auto it = error.find("data"); it != error.end()) out.data = *it;
    return out;
}

std::optional<FailureClass> failure_class_of(const std::optional<Json>& data) {
    if (!data || !data->is_object()) return std::nullopt;
    auto it = data->find("failureClass");
    if (it == data->end()) return std::nullopt;
    auto read = json::from_json<FailureClass>(*it);
    if (!read || *read == FailureClass::Other) return std::nullopt;
    return *read;
}

} // namespace tavix::studio::loops_wire
