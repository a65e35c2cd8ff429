// Provider sign-in through the model server: the login request, then one relay task per
// login that turns each of its events into "loops-login" until the login ends.
#include "common/json/codec.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/context/events.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/loops/client.hpp"
#include "studio/core/rt/rt.hpp"
#include "studio/wire/loops_wire/provider.hpp"

#include <fmt/format.h>

namespace tavix::studio::loop_runner {

namespace fs = std::filesystem;
using json::Json;

namespace {

rt::Task<void> relay(Ctx ctx, std::string login_id, loops::rpc::Unbounded<loops::LoginEvent>::Receiver steps) {
    for (;;) {
        auto event = co_await steps.recv();
        if (!event) co_return; // the channel closed without an end
        if (auto* prompt = std::get_if<loops::login_event::Prompt>(&*event)) {
            ctx->emit(events::kLoopsLogin, events::login::Prompted{login_id, prompt->prompt, prompt->request_id});
        } else if (auto* progress = std::get_if<loops::login_event::Event>(&*event)) {
            ctx->emit(events::kLoopsLogin, events::login::Stepped{login_id, progress->event});
        } else {
            const auto& ended = std::get<loops::login_event::Ended>(*event);
            using events::login::Outcome;
            ctx->emit(events::kLoopsLogin,
                      events::login::Ended{login_id, ended.failure ? Outcome::Error : Outcome::Ok, ended.failure});
            co_return;
        }
    }
}

} // namespace

rt::Task<Result<std::string>> LoopRunner::login(Ctx ctx, fs::path dir, std::string provider, std::string type) {
    auto client = co_await this->client(ctx, dir);
    if (!client) co_return std::unexpected(std::move(client.error()));
    auto device = loop_runner::device_id(ctx);
    if (!device) co_return std::unexpected(std::move(device.error()));
    // The commands check the method's word before they ask for a sign-in.
    auto method = json::from_json<loops_wire::AuthType>(Json(type));
    if (!method) co_return fail(fmt::format("no sign-in method named {}", type));
    auto params = json::to_json(
        loops_wire::AuthLoginParams{.provider_id = std::move(provider), .type = *method, .device_id = *device});
    if (!params) co_return std::unexpected(std::move(params.error()));
    auto handle = co_await (*client)->login(std::move(*params));
    if (!handle) co_return std::unexpected(std::move(handle.error()));
    std::string id = handle->id;
    (void)rt::spawn(relay(ctx, id, std::move(handle->events)));
    co_return id;
}

} // namespace tavix::studio::loop_runner
