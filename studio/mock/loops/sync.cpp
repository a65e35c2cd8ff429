/*
 * Answers one method call of the shared-server family: decode the parameters if the method takes
 * any, call the matching SyncBehaviour function, and encode what it returns. Parameters that do
 * not decode give kInvalidParams, and a name that no branch matches gives kMethodNotFound. Nothing
 * is kept between calls.
 */
#include "studio/mock/loops/sync.hpp"

#include "common/json/codec.hpp"
#include "studio/wire/loops_wire/message.hpp"
#include "studio/wire/loops_wire/methods.hpp"

namespace tavix::studio::tavix_studio_mock::loops::sync {

namespace {
// Both the behaviour's own error and a result that cannot be written as JSON become kFailed, so
// only the message text tells them apart.
template <typename T> [[nodiscard]] std::expected<Json, Refusal> settle(const Result<T>& r) {
    if (!r) return std::unexpected(Refusal{wire::error_code::kFailed, r.error()});
    auto v = json::to_json(*r);
    if (!v) return std::unexpected(Refusal{wire::error_code::kFailed, v.error()});
    return std::move(*v);
}
} // namespace

std::expected<Json, Refusal> answer(const SyncBehaviour& behaviour, const std::string& method, const Json& params) {
    auto invalid = [&] {
        return std::unexpected(Refusal{wire::error_code::kInvalidParams, wire::invalid_params_text(method)});
    };
    if (method == wire::method::kServerPull) {
        auto p = json::from_json<wire::PullParams>(params);
        if (!p) return invalid();
        return settle(behaviour.pull(*p));
    }
    if (method == wire::method::kServerSnapshotFor) {
        auto p = json::from_json<wire::SnapshotForParams>(params);
        if (!p) return invalid();
        return settle(behaviour.snapshot_for(p->commit));
    }
    // These three take no parameters, so whatever params holds is ignored, not refused.
    if (method == wire::method::kServerStatus) return settle(behaviour.server_status());
    if (method == wire::method::kServerPushDecisions) return settle(behaviour.push_decisions());
    if (method == wire::method::kServerShareAgain) return settle(behaviour.share_again());
    return std::unexpected(Refusal{wire::error_code::kMethodNotFound, wire::unsupported_method_text(method)});
}

} // namespace tavix::studio::tavix_studio_mock::loops::sync
