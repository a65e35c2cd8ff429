#pragma once
// The events the program pushes to the page, each named once with the type its payload is
// written from: `ctx->emit(events::kTaskDismissed, {id})` writes the record through the codec,
// and studio/typegen makes the page's `ProgramEvents` (generated/events.ts) from `kEvents`, so a
// payload changed here fails the page's type check. The window's bridge and the served mode's
// event stream carry the same JSON text.
//
// A payload of type `json::Json` has no description yet: the page reads it as `unknown`.
#include "common/json/codec.hpp"
#include "studio/core/commands/catalog/pipeline_answers.hpp"
#include "studio/core/commands/catalog/service_answers.hpp"
#include "studio/core/commands/catalog/task_answers.hpp"
#include "studio/wire/loops_wire/auth_event.hpp"
#include "studio/wire/loops_wire/auth_prompt.hpp"
#include "studio/wire/loops_wire/usage.hpp"
#include "studio/wire/records/task.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

namespace tavix::studio::events {

// One program event: its name on the wire and its payload type.
template <typename P> struct Event {
    using Payload = P;
    std::string_view name;
};

// "task-dismissed": the task the page drops, even one it never knew.
struct TaskDismissed {
    std::uint64_t id = 0;
};

// "agent-exit": a run of task `id` ended with the exit code of its command.
struct AgentExit {
    std::uint64_t id = 0;
    std::int32_t code = 0;
};

// "auth-open-url" (the page opens it, as no browser could be started for it) and
// "auth-login-url" (the page shows it to copy): the sign-in address.
struct SignInAddress {
    std::string url;
};

// "loops-checked": a project's last check of what the model server holds, beside its folder.
struct LoopsCheckedEvent {
    std::string repo_dir;
    commands::catalog::LoopsChecked checked;
};

// "loops-login": one step of a provider sign-in through the model server, until it ends.
namespace login {
// The model server asks the user something; the answer goes back under `request_id`.
struct Prompted {
    std::string login_id;
    loops_wire::AuthPrompt prompt;
    std::string request_id;
};
// A step to show: an address to open, a code to enter, progress.
struct Stepped {
    std::string login_id;
    loops_wire::AuthEvent event;
};
enum class Outcome { Ok, Error };
struct Ended {
    std::string login_id;
    Outcome ended = Outcome::Ok;
    std::optional<std::string> error; // only when it failed
};
} // namespace login
using LoginProgress = std::variant<login::Prompted, login::Stepped, login::Ended>;

// "lock-changed": a project's lock changed or its view was refreshed; `synced` names the
// components a run brought up to date.
struct LockChanged {
    std::string repo_dir;
    std::vector<std::string> synced;
};

inline constexpr Event<records::TaskRecord> kTaskUpdate{"task-update"};
inline constexpr Event<TaskDismissed> kTaskDismissed{"task-dismissed"};
// The component's pipeline state, as pipeline_get answers it.
inline constexpr Event<commands::catalog::PipelineState> kPipelineUpdate{"pipeline-update"};
// None when no workspace is open.
inline constexpr Event<std::optional<commands::catalog::WorkspaceView>> kWorkspaceChanged{"workspace-changed"};
inline constexpr Event<LockChanged> kLockChanged{"lock-changed"};
inline constexpr Event<LoginProgress> kLoopsLogin{"loops-login"};
inline constexpr Event<LoopsCheckedEvent> kLoopsChecked{"loops-checked"};
inline constexpr Event<loops_wire::UsageStanding> kUsageWarning{"usage-warning"};
inline constexpr Event<std::vector<commands::catalog::AgentQuestion>> kAgentAsking{"agent-asking"};
inline constexpr Event<AgentExit> kAgentExit{"agent-exit"};
inline constexpr Event<commands::catalog::AuthStatus> kAuthChanged{"auth-changed"};
inline constexpr Event<SignInAddress> kAuthOpenUrl{"auth-open-url"};
inline constexpr Event<SignInAddress> kAuthLoginUrl{"auth-login-url"};

// Every event the program sends, in the order the page's list shows them.
inline constexpr auto kEvents =
    std::make_tuple(kTaskUpdate, kTaskDismissed, kPipelineUpdate, kWorkspaceChanged, kLockChanged, kLoopsLogin,
                    kLoopsChecked, kUsageWarning, kAgentAsking, kAgentExit, kAuthChanged, kAuthOpenUrl, kAuthLoginUrl);

// Calls `f(event)` for every event of the list, in order; `event` is an Event<P>.
template <typename F> constexpr void for_each_event(F&& f) {
    std::apply([&](const auto&... event) { (f(event), ...); }, kEvents);
}

// The payload as the page receives it; a write fault (text that is not UTF-8) as its sentence.
// Declared in ctx.hpp, whose typed emit writes with it.
template <typename P> [[nodiscard]] Result<json::Json> payload_json(const P& payload) {
    if constexpr (std::is_same_v<P, json::Json>)
        return payload;
    else
        return json::to_json(payload);
}

} // namespace tavix::studio::events

namespace tavix::json {

#define TAVIX_EVENT_PAYLOAD(Type, ...)                                                                                 \
    template <> struct Record<tavix::studio::events::Type> {                                                           \
        using T = tavix::studio::events::Type;                                                                         \
        static constexpr std::string_view name = #Type;                                                                \
        static constexpr auto fields = entries(__VA_ARGS__);                                                           \
    }

TAVIX_EVENT_PAYLOAD(TaskDismissed, field<&T::id>("id"));
TAVIX_EVENT_PAYLOAD(AgentExit, field<&T::code>("code"), field<&T::id>("id"));
TAVIX_EVENT_PAYLOAD(SignInAddress, field<&T::url>("url"));
TAVIX_EVENT_PAYLOAD(LockChanged, field<&T::repo_dir>("repoDir"), field<&T::synced>("synced"));
TAVIX_EVENT_PAYLOAD(LoopsCheckedEvent, field<&T::repo_dir>("repoDir"), flatten<&T::checked>());

#undef TAVIX_EVENT_PAYLOAD

template <> struct Record<tavix::studio::events::login::Prompted> {
    using T = tavix::studio::events::login::Prompted;
    static constexpr std::string_view name = "LoginPrompted";
    static constexpr auto fields =
        entries(field<&T::login_id>("loginId"), field<&T::prompt>("prompt"), field<&T::request_id>("requestId"));
};

template <> struct Record<tavix::studio::events::login::Stepped> {
    using T = tavix::studio::events::login::Stepped;
    static constexpr std::string_view name = "LoginStepped";
    static constexpr auto fields = entries(field<&T::login_id>("loginId"), field<&T::event>("event"));
};

template <> struct Record<tavix::studio::events::login::Ended> {
    using T = tavix::studio::events::login::Ended;
    static constexpr std::string_view name = "LoginEnded";
    static constexpr auto fields = entries(field<&T::login_id>("loginId"), field<&T::ended>("ended"),
                                           field<&T::error>("error", Absent::Default, Write::SkipNone));
};

template <> struct Words<tavix::studio::events::login::Outcome> {
    using E = tavix::studio::events::login::Outcome;
    static constexpr std::array<std::pair<std::string_view, E>, 2> words{{
        {"ok", E::Ok},
        {"error", E::Error},
    }};
};

template <> struct Untagged<tavix::studio::events::LoginProgress> {
    static constexpr std::string_view name = "LoginProgress";
};

} // namespace tavix::json
