/*
 * Sends questions to the client as JSON-RPC requests and blocks the asking thread until an answer
 * is there. Both functions open a slot in the prompts table before they write the request, so even
 * an immediate answer has a slot to go to. A reply or a lost connection ends the wait.
 */
#include "studio/mock/loops/asking.hpp"
#include "studio/mock/loops/written.hpp"

#include "common/json/codec.hpp"
#include "studio/wire/loops_wire/message.hpp"
#include "studio/wire/loops_wire/methods.hpp"

namespace tavix::studio::tavix_studio_mock::loops::asking {

namespace {
constexpr auto kSlice = std::chrono::milliseconds(10);
constexpr std::string_view kDisconnected = "Loops client disconnected";
} // namespace

QuestionOutcome ask_permission(const Run& run, const wire::PermissionQuestion& question, const StopCheck& stop) {
    auto [id, slot] = run.prompts->open();
    write(run.writer, wire::request_message(jsonrpc::Id(id), wire::method::kRunPermission,
                                            written_or_null(wire::RunPermissionParams{run.request_id, question})));
    std::unique_lock lock(slot->mutex);
    for (;;) {
        // The wait is cut into slices because stop is a plain function that has to be polled. A
        // reply is looked at before abandoned, so an answer that arrived before the connection was
        // lost still counts.
        if (slot->cv.wait_for(lock, kSlice, [&] { return slot->reply.has_value() || slot->abandoned; })) {
            if (slot->reply) {
                if (*slot->reply) return Answered{**slot->reply};
                return Refused{slot->reply->error()};
            }
            return Refused{std::string(kDisconnected)};
        }
        // stop runs without the slot's lock, so a slow check does not hold back a reply. The next
        // wait tests its predicate first and sees a reply that landed meanwhile.
        lock.unlock();
        if (stop()) {
            run.prompts->remove(id);
            notify(run.writer, wire::method::kCancelRequest, Json{{"id", id}});
            return Withdrawn{};
        }
        lock.lock();
    }
}

void login(std::shared_ptr<const Behaviour> behaviour, const std::string& request_id, const std::string& provider,
           const WriterRef& writer, const PromptsRef& prompts) {
    auto prompt = [&](const wire::AuthPrompt& p) -> Result<std::string> {
        auto [id, slot] = prompts->open();
        write(writer, wire::request_message(jsonrpc::Id(id), wire::method::kAuthPrompt,
                                            Json{{"loginId", request_id}, {"prompt", written_or_null(p)}}));
        std::unique_lock lock(slot->mutex);
        // There is no stop check here: a sign-in waits for as long as the client stays connected
        // and silent.
        slot->cv.wait(lock, [&] { return slot->reply.has_value() || slot->abandoned; });
        if (slot->reply) return *slot->reply;
        return fail(std::string(kDisconnected));
    };
    auto event = [&](const wire::AuthEvent& e) {
        notify(writer, wire::method::kAuthEvent, Json{{"loginId", request_id}, {"event", written_or_null(e)}});
    };
    // Both lambdas refer to this call's locals, so they must not be kept once behaviour->login has
    // returned.
    auto done = behaviour->login(provider, prompt, event);
    write(writer, done ? success(request_id, nullptr) : failure(request_id, wire::error_code::kFailed, done.error()));
}

} // namespace tavix::studio::tavix_studio_mock::loops::asking
