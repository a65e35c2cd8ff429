#pragma once
// The loops protocol's messages: newline-delimited JSON-RPC 2.0 objects (common/jsonrpc)
// whose ids are always text, the protocol's own error codes and texts, and how this side
// reads an error answer.
#include "common/json/json.hpp"
#include "common/jsonrpc/message.hpp"
#include "studio/wire/loops_wire/cancel.hpp"
#include "studio/wire/loops_wire/failure_reason.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tavix::studio::loops_wire {

using json::Json;

inline constexpr std::uint32_t kProtocolVersion = 6;

namespace error_code {
inline constexpr std::int64_t kFailed = -32000;      // any other failure; the message is its text
inline constexpr std::int64_t kProjectHeld = -32010; // another model server holds the project
// out of order on the connection
inline constexpr std::int64_t kInvalidRequest = jsonrpc::error_code::kInvalidRequest;
// a method the server does not know
inline constexpr std::int64_t kMethodNotFound = jsonrpc::error_code::kMethodNotFound;
// params that do not form the method's record
inline constexpr std::int64_t kInvalidParams = jsonrpc::error_code::kInvalidParams;
inline constexpr std::int64_t kRequestCancelled = -32800; // ended by "$/cancelRequest"; data: CancelledData
} // namespace error_code

inline constexpr std::string_view kAlreadyOpenText = "a project is already open on this connection";
inline constexpr std::string_view kNoProjectText = "no project is open on this connection";
inline constexpr std::string_view kRequestCancelledText = "request cancelled";
inline constexpr std::string_view kRefusedText = "Studio's background process refused the request";
inline constexpr std::string_view kNoSuchRunText = "no run of this client asks that";

// "invalid {method} parameters"
std::string invalid_params_text(std::string_view method);
// "unsupported client method {method}"
std::string unsupported_method_text(std::string_view method);

// The desktop program's request ids: "studio:" and the connection's counter.
std::string client_request_id(std::uint64_t counter);

// ---- writing ---------------------------------------------------------------------------

using jsonrpc::error_message;
using jsonrpc::notification_message;
using jsonrpc::request_message;
using jsonrpc::success_message;

// The answer to a request that ended because it was cancelled.
Json cancelled_message(std::string_view id, cancel::CancelledBy by);

// The answer to a "run.permission" for a run this client does not follow.
Json unknown_run_answer(std::string_view id);

// One line of the stream: the message's compact text and a newline.
std::string frame(const Json& message);

// ---- reading ---------------------------------------------------------------------------

using Request = jsonrpc::BasicRequest<std::string>;
using Notification = jsonrpc::Notification;
using InvalidRequest = jsonrpc::InvalidRequest;
using RpcError = jsonrpc::Error;
using Answer = jsonrpc::BasicReply<std::string>;
using Message = jsonrpc::BasicMessage<std::string>;

// Which kind a received object is (jsonrpc::classify). An "id" that is missing or not a
// string counts as none; an object with neither a usable id nor a method is no message (none).
std::optional<Message> classify(const Json& message);

// The "error" member of an error answer: a missing, fractional or out-of-range code reads
// as -32000, a missing or non-string message as "Studio's background process refused the
// request".
RpcError read_error(const Json& error);

// The class that an error's data names; "other", an absent member and an unreadable one
// all give none.
std::optional<FailureClass> failure_class_of(const std::optional<Json>& data);

} // namespace tavix::studio::loops_wire
