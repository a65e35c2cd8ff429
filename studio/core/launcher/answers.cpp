/*
 * Builds the JSON-RPC replies that the launcher gives on its own account, and edits initialize
 * answers before they go to the agent. welcome() covers the handshake and answer_alone() the
 * requests after it; both wrap their payload through response(), while failures outside tools/call
 * go through rpc_error_json(). No state is kept between calls: whatever depends on the client is
 * worked out again from the request or the initialize line passed in. The two amending functions
 * take a response by value and hand it back unchanged when it lacks the shape they need.
 */
#include "studio/core/launcher/answers.hpp"

#include "studio/core/build_info/build_info.hpp"
#include "studio/core/mcp/catalog/tools.hpp"
#include "studio/core/mcp/operator/instructions.hpp"

#include <array>

namespace tavix::studio::launcher::answers {
namespace {

constexpr std::array<std::string_view, 5> kKnownVersions = {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25",
                                                            "2026-07-28"};

Json response(const Json& id, Json result) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

} // namespace

mcp::ToolError no_instance() {
    return mcp::ToolError{"No Tavix Studio instance for this project was found. Start it with tavix-studio serve",
                          std::nullopt, mcp::FailureClass::Unavailable};
}

// Starts from the default version and replaces it only when the client asks for one in
// kKnownVersions: a request for 2025-03-26 gets 2025-03-26 back, one for 2023-01-01 gets
// 2025-11-25. Missing or mistyped params count as no wish, not as an error.
Json welcome(const Json& request) {
    std::string version(kDefaultProtocolVersion);
    if (request.is_object() && request.contains("params") && request["params"].is_object()) {
        const Json& params = request["params"];
        if (params.contains("protocolVersion") && params["protocolVersion"].is_string()) {
            const auto& asked = params["protocolVersion"].get_ref<const std::string&>();
            for (auto known : kKnownVersions)
                if (asked == known) version = asked;
        }
    }
    Json id = request.is_object() && request.contains("id") ? request["id"] : Json(nullptr);
    Json result{{"protocolVersion", version},
                {"capabilities", Json{{"tools", Json{{"listChanged", true}}}}},
                {"serverInfo", Json{{"name", std::string(build_info::program_name())},
                                    {"version", std::string(build_info::product_version())}}},
                {"instructions", std::string(mcp::kInstructions)}};
    return response(id, std::move(result));
}

std::string answer_alone(const Json& id, const Json& request, std::string_view init_line) {
    std::string method;
    if (request.is_object() && request.contains("method") && request["method"].is_string())
        method = request["method"].get<std::string>();
    if (method == "ping") return json::to_compact(response(id, Json::object()));
    if (method == "tools/list") return json::to_compact(response(id, mcp::catalog::tool_listing_for(init_line)));
    // A tool call fails inside a normal result; methods not handled above get a JSON-RPC error
    // built from the same failure.
    if (method == "tools/call") return json::to_compact(response(id, no_instance().answer()));
    return rpc_error_json(id, -32603, no_instance());
}

Json listed_alone(std::string_view init_line) {
    Json listing = mcp::catalog::tool_listing_for(init_line);
    // Null stands for a listing without a tools array. It equals no array, so a Studio opened
    // later still counts as having a different list.
    if (!listing.is_object() || !listing.contains("tools") || !listing["tools"].is_array()) return nullptr;
    return listing["tools"];
}

std::string rpc_error_json(const Json& id, int code, const mcp::ToolError& error) {
    Json line{{"jsonrpc", "2.0"},
              {"id", id},
              {"error", Json{{"code", code}, {"message", error.rpc_message()}, {"data", error.rpc_data()}}}};
    return json::to_compact(line);
}

Json advertising_list_changed(Json response) {
    if (!response.is_object() || !response.contains("result") || !response["result"].is_object()) return response;
    Json& result = response["result"];
    if (!result.contains("capabilities") || !result["capabilities"].is_object()) return response;
    Json& capabilities = result["capabilities"];
    // Only a missing tools member is created; one that is present but not an object stays as it
    // is.
    if (!capabilities.contains("tools")) capabilities["tools"] = Json::object();
    if (capabilities["tools"].is_object()) capabilities["tools"]["listChanged"] = true;
    return response;
}

Json with_notice(Json response, const std::optional<std::string>& notice) {
    if (!notice || !response.is_object() || !response.contains("result") || !response["result"].is_object())
        return response;
    // The full stop is added here, so the notice should come without one.
    const std::string line = "Tell the user this once, in your next reply: " + *notice + ".";
    Json& result = response["result"];
    if (result.contains("instructions") && result["instructions"].is_string())
        result["instructions"] = result["instructions"].get<std::string>() + "\n\n" + line;
    else
        result["instructions"] = line;
    return response;
}

} // namespace tavix::studio::launcher::answers
