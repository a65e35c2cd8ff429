/*
 * Lists the model providers, stores which credential store to use, and carries a sign-in from
 * start through prompts to cancel or sign-out. Commands that need the server resolve the project
 * folder, get a client from the runner and block on one small coroutine for the call. Listing
 * stops early while no credential store is chosen, and choosing one touches the settings file
 * without contacting the server.
 */
#include "studio/core/commands/providers.hpp"
#include "studio/core/rt/rt.hpp"

#include "common/json/codec.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/loops/client.hpp"
#include "studio/core/settings_file/settings_file.hpp"
#include "studio/wire/loops_wire/provider.hpp"

#include <fmt/format.h>

namespace tavix::studio::commands {

namespace fs = std::filesystem;
namespace lw = loops_wire;
using json::Json;

namespace {

// The error text sent as the outcome of a prompt the user gave no answer to.
constexpr std::string_view kDeclined = "cancelled";

// Kept apart from the calls themselves so that each command can return a connection error before
// its own request begins.
rt::Task<Result<loop_runner::ClientPtr>> providers_client(Ctx ctx, fs::path dir) {
    co_return co_await ctx->loop_runner().client(ctx, std::move(dir));
}

rt::Task<Result<std::vector<lw::ProviderStatus>>> providers_of(loop_runner::ClientPtr client) {
    co_return co_await client->call<std::vector<lw::ProviderStatus>>("auth.providers", Json::object());
}

rt::Task<Status> answer_prompt(loop_runner::ClientPtr client, std::string request_id,
                               std::optional<std::string> answer) {
    // A reply to an open "run.permission" would settle the run's question behind the back of
    // its bookkeeping (its listing, its put-back, its unanswered folders).
    auto run_question = client->route([&](loops::Routes& r) { return r.asked.contains(request_id); });
    // Such a reply is dropped and reported as success. If the lookup yields no value, the reply is
    // treated as a sign-in answer and forwarded.
    if (run_question && *run_question) co_return Status{};
    // Starts as a refusal and is replaced when an answer is present, so an absent answer tells the
    // server that the prompt was declined. The prompt gets a reply either way.
    std::expected<std::string, std::string> outcome = std::unexpected(std::string(kDeclined));
    if (answer) outcome = std::move(*answer);
    co_return co_await client->answer_prompt(std::move(request_id), std::move(outcome));
}

rt::Task<Status> cancel_login(loop_runner::ClientPtr client, std::string login_id) {
    // The reason marks the cancel as a person's own decision.
    co_return co_await client->cancel(std::move(login_id), lw::cancel::CancelReason::Person);
}

rt::Task<Status> logout(loop_runner::ClientPtr client, std::string provider_id) {
    Json params{{"providerId", std::move(provider_id)}};
    // The reply's content is ignored; what counts is whether the call succeeded.
    auto done = co_await client->call<Json>("auth.logout", std::move(params));
    if (!done) co_return fail(std::move(done.error()));
    co_return Status{};
}

} // namespace

Result<catalog::ProviderList> loops_providers(const Ctx& ctx, const std::optional<std::string>& repo_dir) {
    fs::path dir = TAVIX_TRY(loop_runner::project_dir(ctx, repo_dir));
    catalog::ProviderList answer;
    answer.store = loop_runner::credential_store(ctx);
    // With no store the answer is a success with no store and no providers, and no client is
    // requested.
    if (!answer.store) return answer;
    loop_runner::ClientPtr client = TAVIX_TRY(rt::block_on(providers_client(ctx, std::move(dir))));
    // Written by the record's writer: exactly its members, whatever else the server sent.
    answer.providers = TAVIX_TRY(rt::block_on(providers_of(std::move(client))));
    return answer;
}

Status loops_credential_store_set(const Ctx& ctx, const std::string& choice) {
    // Exact names, checked before anything is written, so an unknown choice leaves the stored
    // setting as it was.
    if (choice != "tavix-app-data" && choice != "pi-cli")
        return fail(fmt::format("no credential store named {}", choice));
    const fs::path data_dir = TAVIX_TRY(ctx->app_data_dir());
    return settings_file::write_setting_in(data_dir, settings_file::keys::provider_credential_store, Json(choice));
}

Result<std::string> loops_login(const Ctx& ctx, const std::optional<std::string>& repo_dir,
                                const std::string& provider_id, const std::string& auth_type) {
    fs::path dir = TAVIX_TRY(loop_runner::project_dir(ctx, repo_dir));
    // Decoding is used purely as a test that the text names a known method; the decoded value is
    // dropped and the original text is passed on. An unknown method is refused before the runner
    // is asked to sign in.
    if (!json::from_json<lw::AuthType>(Json(auth_type)))
        return fail(fmt::format("no sign-in method named {}", auth_type));
    return rt::block_on(ctx->loop_runner().login(ctx, std::move(dir), provider_id, auth_type));
}

Status loops_login_answer(const Ctx& ctx, const std::optional<std::string>& repo_dir, const std::string& request_id,
                          const std::optional<std::string>& answer) {
    // Use the same repo_dir as for the login: the folder selects the client, and the request id is
    // looked up among that client's open questions.
    fs::path dir = TAVIX_TRY(loop_runner::project_dir(ctx, repo_dir));
    loop_runner::ClientPtr client = TAVIX_TRY(rt::block_on(providers_client(ctx, std::move(dir))));
    return rt::block_on(answer_prompt(std::move(client), request_id, answer));
}

// Names the login by its own id, not by the id of a prompt it may have open.
Status loops_login_cancel(const Ctx& ctx, const std::optional<std::string>& repo_dir, const std::string& login_id) {
    fs::path dir = TAVIX_TRY(loop_runner::project_dir(ctx, repo_dir));
    loop_runner::ClientPtr client = TAVIX_TRY(rt::block_on(providers_client(ctx, std::move(dir))));
    return rt::block_on(cancel_login(std::move(client), login_id));
}

Status loops_logout(const Ctx& ctx, const std::optional<std::string>& repo_dir, const std::string& provider_id) {
    fs::path dir = TAVIX_TRY(loop_runner::project_dir(ctx, repo_dir));
    loop_runner::ClientPtr client = TAVIX_TRY(rt::block_on(providers_client(ctx, std::move(dir))));
    // Waits for the server's reply, so success means that the sign-out call was answered without
    // an error.
    return rt::block_on(logout(std::move(client), provider_id));
}

} // namespace tavix::studio::commands
