/*
 * Runs one client connection to a model server. A reader coroutine turns newline-terminated JSON
 * into messages, and dispatch hands each to the reply, run or login waiting under its id. Requests
 * go the other way: a route and a ledger entry are made first, then the text is written under the
 * writer's lock. Routes, ledger and close reason sit in one locked Routing shared by reader and
 * callers, so hooks and writes are kept until that lock is released. When the stream ends,
 * close_routes gives every remaining waiter its last answer.
 */
#include "studio/core/loops/client.hpp"
#include "studio/core/rt/caller.hpp"
#include "studio/core/rt/rt.hpp"

#include "common/log.hpp"
#include "studio/core/loops/client_internal.hpp"
#include "studio/core/loops/rpc/chunks.hpp"
#include "studio/core/loops/rpc/hooks.hpp"
#include "studio/core/loops/server_end.hpp"
#include "studio/wire/loops_wire/limits.hpp"
#include "studio/wire/loops_wire/methods.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <sys/un.h>

#include <cstring>

namespace tavix::studio::loops {

using boost::system::error_code;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kReadBuffer = 64u << 10;
constexpr auto kEndLookupLimit = 2s; // how long a lost connection waits for its server's end to be known
constexpr auto kEndLookupPause = 25ms;
constexpr auto kPartingLimit = 1s; // the cut notice is a courtesy; never wait long for it

// Moves the value out and erases its entry in one step, so an id is served once and a second taker
// gets nothing. The value then belongs to the caller, who can destroy it after the lock is gone.
template <typename Map> auto take(Map& map, const std::string& key) {
    std::optional<typename Map::mapped_type> out;
    if (auto it = map.find(key); it != map.end()) {
        out.emplace(std::move(it->second));
        map.erase(it);
    }
    return out;
}

// Gives null both for a missing key and for a value that is no object, so a caller need only test
// the type of the result.
Json member_or_null(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? Json() : *it;
}

// The run error of a final "run" reply that is an error.
RunError run_error_of(const ErrorTriple& error, std::uint8_t outcome) {
    // The order decides the case: the cancel code first, then the two limit shapes of the data,
    // then the class in the outcome, and plain Failed last. A cancel whose data does not parse is
    // still Cancelled, only without a "by".
    if (error.code == lw::error_code::kRequestCancelled) {
        auto data = json::from_json<lw::cancel::CancelledData>(error.data);
        return run_error::Cancelled{data ? std::optional(data->by) : std::nullopt};
    }
    if (auto usage = json::from_json<lw::UsageLimitData>(error.data)) return run_error::Limited{usage->standing};
    if (json::from_json<lw::ProviderLimitData>(error.data)) return run_error::Quota{error.message};
    if (auto klass = rpc::class_of_outcome(outcome)) return run_error::Classed{error.message, *klass};
    return run_error::Failed{error.message};
}

// Takes calls already moved out of the ledger, so the hooks run without the routing lock.
void report_all(const std::vector<rpc::Call>& calls, const rpc::hooks::CallHooks& hooks) {
    for (const auto& c : calls) c.report(hooks);
}

// The channel serves as a mutex: a completed send holds it, and the receive in Release lets the
// next writer in. The strand alone would not do, because a coroutine waiting in async_write leaves
// the strand free for another, whose bytes could land in the middle of this message. Writer and
// buffer are taken by value so that both live in the coroutine frame until the write ends.
rt::Task<std::expected<void, rpc::LoopsFailure>> locked_write(std::shared_ptr<Writer> writer, std::string buffer) {
    co_await writer->lock.async_send(error_code{}, asio::use_awaitable);
    struct Release {
        Writer& w;
        ~Release() {
            (void)w.lock.try_receive([](error_code) {});
        }
    } release{*writer};
    // async_write reports success only once the whole buffer is out, so the error code alone
    // decides and the count is not needed.
    auto [ec, written] =
        co_await asio::async_write(writer->socket, asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    (void)written;
    if (ec)
        co_return std::unexpected(rpc::LoopsFailure{
            "write to Studio's background process: " + sys::error_text(ec.value()), false, FailureClass::Unavailable});
    co_return std::expected<void, rpc::LoopsFailure>{};
}

} // namespace

// A close code can also be an outcome code, since read_loop stores the outcome of a cut sent by
// the server. That mapping is therefore tried before the codes of the connection itself, and a
// code neither step knows counts as Unavailable.
FailureClass class_of_close(std::uint8_t code) {
    if (auto c = rpc::class_of_outcome(code)) return *c;
    switch (code) {
    case kCloseMalformed:
        return FailureClass::Malformed;
    case kCloseOversized:
        return FailureClass::Oversized;
    case kCloseOutOfMemory:
        return FailureClass::ToolFailed;
    default:
        return FailureClass::Unavailable;
    }
}

// JSON null stands for "no data" in an ErrorTriple and is passed on as an absent value.
std::optional<FailureClass> named_failure(const Json& data) {
    return lw::failure_class_of(data.is_null() ? std::optional<Json>() : std::optional<Json>(data));
}

Json request(std::string_view id, std::string_view method, Json params) {
    return lw::request_message(id, method, std::move(params));
}

namespace {
std::string debug_quoted(std::string_view text) {
    std::string out;
    json::append_quoted(out, text);
    return out;
}
// Changes only a first letter from a to z: "user" becomes "User", while "" and "?" stay as they
// are.
std::string capitalised(std::string_view word) {
    std::string out(word);
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}
} // namespace

// Each alternative has its own overload, so a new RunError alternative does not compile until it
// gets a text here. A Cancelled whose "by" serialises as "user" gives Cancelled(Some(User)); one
// without gives Cancelled(None).
std::string debug_text(const RunError& error) {
    struct V {
        std::string operator()(const run_error::Cancelled& c) const {
            if (!c.by) return "Cancelled(None)";
            auto word = json::to_json(*c.by);
            return fmt::format("Cancelled(Some({}))", capitalised(word ? word->get<std::string>() : "?"));
        }
        std::string operator()(const run_error::Limited& l) const {
            auto standing = json::to_json(l.standing);
            return fmt::format("Limited({})", standing ? json::to_compact(*standing) : std::string("?"));
        }
        std::string operator()(const run_error::Quota& q) const {
            return fmt::format("Quota({})", debug_quoted(q.message));
        }
        std::string operator()(const run_error::OutOfMemory& o) const {
            return fmt::format("OutOfMemory({})", debug_quoted(o.text));
        }
        std::string operator()(const run_error::Failed& f) const {
            return fmt::format("Failed({})", debug_quoted(f.text));
        }
        std::string operator()(const run_error::Classed& c) const {
            // The doubled braces are fmt's escape and print as single ones.
            return fmt::format("Classed {{ message: {}, class: {} }}", debug_quoted(c.message), lw::word(c.klass));
        }
    };
    return std::visit(V{}, error);
}

// ---- writing ----------------------------------------------------------------------------------

rt::Task<std::expected<void, rpc::LoopsFailure>> write_message(std::shared_ptr<Writer> writer, const Json& message,
                                                               bool shielded) {
    // One message may become several lines. They are joined into one buffer and written under one
    // hold of the lock, so lines of another message cannot come between them. Lines of 10 and 5
    // bytes reserve 17, a newline each. If splitting fails, nothing has been written yet.
    auto lines = rpc::lines_of(message);
    if (!lines) co_return std::unexpected(std::move(lines.error()));
    std::size_t total = 0;
    for (const auto& l : *lines) total += l.size() + 1;
    std::string buffer;
    buffer.reserve(total);
    for (const auto& l : *lines) {
        buffer += l;
        buffer += '\n';
    }
    // Frees the separate lines before the write suspends, so their text is not held twice while
    // the socket is slow.
    lines->clear();
    // Copied first because the calls below move writer away, and argument order does not promise
    // that writer->strand would be read before that.
    auto strand = writer->strand;
    // The empty cancellation slot hides the caller's cancellation from the write, so a shielded
    // message is not stopped halfway through a line. An unshielded write can be cancelled together
    // with its caller.
    if (shielded)
        co_return co_await asio::co_spawn(strand, locked_write(std::move(writer), std::move(buffer)),
                                          asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
    co_return co_await asio::co_spawn(strand, locked_write(std::move(writer), std::move(buffer)), asio::use_awaitable);
}

// ---- dispatch ---------------------------------------------------------------------------------

Dispatched dispatch(Routing& routing, Json message, std::uint64_t size) {
    // Collects what has to happen after the lock: calls to report and a reply to write. A message
    // that cannot be classified, or whose parameters do not parse, leaves it empty and is dropped.
    Dispatched out;
    auto kind = lw::classify(message);
    // Ids of this protocol are text: a message with another id is a notification, never invalid.
    if (!kind || std::holds_alternative<lw::InvalidRequest>(*kind)) return out;
    // Held until return, so finding a route, sending to it and removing it are one step to other
    // threads. Nothing below may await.
    auto routes = routing.lock();
    Routes& r = *routes;

    if (auto* n = std::get_if<lw::Notification>(&*kind)) {
        if (n->method == lw::method::kRunStarted) {
            auto p = json::from_json<lw::RunStartedParams>(n->params);
            if (!p) return out;
            // A notification for a run that has already ended finds no route and is ignored.
            if (auto it = r.runs.find(p->id); it != r.runs.end()) it->second.send(run_event::Started{p->run_id});
        } else if (n->method == lw::method::kRunStep) {
            auto p = json::from_json<lw::RunStepParams>(n->params);
            if (!p) return out;
            if (auto it = r.runs.find(p->id); it != r.runs.end()) it->second.send(run_event::Step{std::move(p->step)});
        } else if (n->method == lw::method::kAuthEvent) {
            auto p = json::from_json<lw::AuthEventParams>(n->params);
            if (!p) return out;
            if (auto it = r.logins.find(p->login_id); it != r.logins.end())
                it->second.send(login_event::Event{std::move(p->event)});
        } else if (n->method == lw::method::kCancelRequest) {
            auto p = json::from_json<lw::cancel::CancelParams>(n->params);
            if (!p) return out;
            // The withdrawal names the question, not the run, so asked leads from one to the
            // other. Taking the entry makes a repeated withdrawal a no-op.
            auto run = take(r.asked, p->id);
            if (!run) return out;
            if (auto it = r.runs.find(*run); it != r.runs.end()) it->second.send(run_event::Withdrawn{p->id});
        }
        return out;
    }

    if (auto* q = std::get_if<lw::Request>(&*kind)) {
        if (q->method == lw::method::kRunPermission) {
            auto p = json::from_json<lw::RunPermissionParams>(q->params);
            // Stays false for bad parameters, an unknown run and a run whose receiver no longer
            // accepts events. Each of these is answered at once below, so the server is not left
            // waiting for a decision nobody will make.
            bool routed = false;
            if (p) {
                if (auto it = r.runs.find(p->id); it != r.runs.end()) {
                    routed = it->second.send(run_event::Permission{q->id, std::move(p->question)});
                    // Recorded only for a question that was delivered; a later cancel request uses
                    // it to find the run.
                    if (routed) r.asked[q->id] = p->id;
                }
            }
            if (!routed) out.reply = lw::unknown_run_answer(q->id);
        } else if (q->method == lw::method::kAuthPrompt) {
            auto p = json::from_json<lw::AuthPromptParams>(q->params);
            if (p) {
                if (auto it = r.logins.find(p->login_id); it != r.logins.end())
                    (void)it->second.send(login_event::Prompt{q->id, std::move(p->prompt)});
            }
        }
        return out;
    }

    auto& answer = std::get<lw::Answer>(*kind);
    Reply reply;
    std::uint8_t outcome = rpc::kSucceeded;
    if (!answer.ok()) {
        auto& e = std::get<lw::RpcError>(answer.outcome);
        ErrorTriple triple{e.code, std::move(e.message), e.data ? std::move(*e.data) : Json()};
        // A cancelled request keeps kSucceeded, so the ledger does not book it as a failure. The
        // class is read here, before the triple is moved into reply.
        if (triple.code != lw::error_code::kRequestCancelled) outcome = rpc::outcome_of(named_failure(triple.data));
        reply = std::move(triple);
    } else {
        reply = std::move(std::get<Json>(answer.outcome));
    }
    const std::string& id = answer.id;
    // Closes the ledger entry but only collects the call, as its hooks must not run under the
    // lock. An id without an open entry adds nothing.
    auto close_entry = [&] {
        if (auto call = r.ledger.answered_at(id, size, outcome, rpc::Clock::now()))
            out.calls.push_back(std::move(*call));
    };

    if (auto sender = take(r.replies, id)) {
        // Read before the send, which moves reply away.
        const bool result = std::holds_alternative<Json>(reply);
        const bool delivered = rpc::OneShot<Reply>::Sender::send(std::move(*sender), std::move(reply));
        // A result that reached its caller leaves the entry open: arrived notes the size, and
        // LoopsClient::finish later supplies the outcome. An error, or a result whose receiver is
        // gone, has nobody to do that and is closed here. So a 900-byte result calls arrived(id,
        // 900) if delivered and close_entry if not.
        if (delivered && result)
            r.ledger.arrived(id, size);
        else
            close_entry();
        return out;
    }
    if (auto run = take(r.runs, id)) {
        close_entry();
        // Forgets the questions of the ended run, so that a late withdrawal finds no entry.
        std::erase_if(r.asked, [&](const auto& entry) { return entry.second == id; });
        if (auto* result = std::get_if<Json>(&reply)) {
            run->send(run_event::Ended{std::move(*result)});
        } else {
            auto& error = std::get<ErrorTriple>(reply);
            // Sent before Ended, because the route has been taken and Ended is the last event the
            // run gets.
            auto unanswered = member_or_null(error.data, "unanswered");
            if (unanswered.is_array()) {
                auto list = json::from_json<std::vector<lw::Unanswered>>(unanswered);
                if (list && !list->empty()) run->send(run_event::Unanswered{std::move(*list)});
            }
            run->send(run_event::Ended{run_error_of(error, outcome)});
        }
        return out;
    }
    if (auto login = take(r.logins, id)) {
        close_entry();
        if (std::holds_alternative<Json>(reply))
            login->send(login_event::Ended{std::nullopt});
        else
            login->send(login_event::Ended{std::get<ErrorTriple>(reply).message});
        return out;
    }
    // A reply whose route is already gone still closes its ledger entry.
    close_entry();
    return out;
}

// The reason is set and the routes are emptied under one lock, so nobody sees a closed connection
// that still has waiters. Calls still open in the ledger are returned for reporting after the
// lock.
std::vector<rpc::Call> close_routes(Routing& routing, const CloseReason& reason) {
    auto routes = routing.lock();
    Routes& r = *routes;
    r.close = reason;
    r.asked.clear();
    auto calls = r.ledger.lost(class_of_close(reason.code));
    for (auto& [id, sender] : r.replies)
        rpc::OneShot<Reply>::Sender::send(std::move(sender), ErrorTriple{lw::error_code::kFailed, reason.text, Json()});
    r.replies.clear();
    for (auto& [id, run] : r.runs) {
        // Running out of memory is kept apart for runs; waiting replies and logins get only the
        // text.
        RunError error = reason.code == kCloseOutOfMemory ? RunError(run_error::OutOfMemory{reason.text})
                                                          : RunError(run_error::Failed{reason.text});
        run.send(run_event::Ended{std::move(error)});
    }
    r.runs.clear();
    for (auto& [id, login] : r.logins) login.send(login_event::Ended{reason.text});
    r.logins.clear();
    return calls;
}

// ---- the reader -------------------------------------------------------------------------------

rt::Task<void> read_loop(std::shared_ptr<Writer> writer, std::shared_ptr<Routing> routes,
                         std::shared_ptr<const rpc::hooks::CallHooks> hooks,
                         std::shared_ptr<asio::cancellation_signal> abort) {
    (void)abort; // kept alive for as long as the reader runs
    // Bytes from start up to end have been read but not used yet, so one read can serve several
    // lines and one line can span reads. If a read brings {}, a newline and [1, end is 5: the
    // first line takes 2 bytes, start moves to 3, and [1 begins the next line, which the next read
    // continues.
    std::vector<char> buffer(kReadBuffer);
    std::size_t start = 0;
    std::size_t end = 0;
    std::string line;
    rpc::Joiner joiner;
    // Adds up the lines of one message, without newlines, and is reset only when the message is
    // complete. Chunks of 100 and 40 bytes count as 140.
    std::uint64_t counted = 0;
    std::optional<CloseReason> reason; // none: the stream ended or failed

    for (;;) {
        line.clear();
        bool have_line = false;
        while (!have_line) {
            if (start == end) {
                auto [ec, n] =
                    co_await writer->socket.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
                if (ec == asio::error::operation_aborted) co_return; // the client went: no end is run
                // Leaves reason empty, which sends control to the lookup of the server's end after
                // the loop. An unfinished line is discarded.
                if (ec || n == 0) break;
                start = 0;
                end = n;
            }
            const char* from = buffer.data() + start;
            const void* nl = std::memchr(from, '\n', end - start);
            std::size_t take_n = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - from) : end - start;
            // Tested before appending, so line never grows past the limit, even when no newline
            // ever comes. A line of exactly kMaxLineBytes is accepted.
            if (line.size() + take_n > rpc::kMaxLineBytes) {
                reason = CloseReason{std::string(kLineTooLongText), kCloseOversized};
                break;
            }
            line.append(from, take_n);
            start += take_n;
            if (nl) {
                ++start;
                have_line = true;
            }
        }
        if (!have_line) break;
        counted += line.size();
        auto parsed = json::parse(line);
        if (!parsed) {
            reason = CloseReason{std::string(kInvalidJsonText), kCloseMalformed};
            break;
        }
        auto pushed = joiner.push(std::move(*parsed));
        if (!pushed) {
            reason = CloseReason{pushed.error().message,
                                 pushed.error().klass == FailureClass::Oversized ? kCloseOversized : kCloseMalformed};
            break;
        }
        // More chunks are to come; counted keeps its value for them.
        if (std::holds_alternative<rpc::NothingYet>(*pushed)) continue;
        Json message = std::move(std::get<Json>(*pushed));
        // The server's own notice that it is ending the connection. Its class is stored as an
        // outcome code, which class_of_close turns back into the class.
        if (auto cut = rpc::cut_by(message)) {
            reason = CloseReason{std::move(cut->second), rpc::outcome_of(cut->first)};
            break;
        }
        const std::uint64_t size = std::exchange(counted, 0);
        auto dispatched = dispatch(*routes, std::move(message), size);
        report_all(dispatched.calls, *hooks);
        // The next line is not read until this reply has been written or has failed.
        if (dispatched.reply) (void)co_await write_message(writer, *dispatched.reply);
    }

    // The socket may close before the way the process ended is known, so the lookup is repeated
    // every 25 ms for up to 2 s, about 80 tries. Unknown ends the wait at once, and the plain
    // "lost" text then stands. Without a pid, which open sets after the hello, there is nothing to
    // look up.
    if (!reason) {
        auto pid = routes->with([](Routes& r) { return r.server_pid; });
        reason = CloseReason{std::string(kLostText), kCloseLost};
        if (pid) {
            const auto deadline = std::chrono::steady_clock::now() + kEndLookupLimit;
            for (;;) {
                auto found = server_end::lookup(*pid);
                if (auto* e = std::get_if<ServerEnd>(&found)) {
                    reason = CloseReason{server_end::explain(*e),
                                         server_end::out_of_memory(*e) ? kCloseOutOfMemory : kCloseLost};
                    break;
                }
                if (std::holds_alternative<server_end::Unknown>(found)) break;
                if (std::chrono::steady_clock::now() >= deadline) break;
                asio::steady_timer pause(writer->strand, kEndLookupPause);
                auto [ec] = co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
                if (ec == asio::error::operation_aborted) co_return;
            }
        }
    }

    // Comes before the parting notice, so waiting callers do not have to sit through that write.
    report_all(close_routes(*routes, *reason), *hooks);

    // Only a stream given up for its content or its size gets a notice; on a lost connection there
    // is no one to tell.
    if (reason->code == kCloseMalformed || reason->code == kCloseOversized) {
        using namespace asio::experimental::awaitable_operators;
        Json notice = rpc::cut_notice(class_of_close(reason->code), reason->text);
        // The || operator cancels whichever side is still going when the other finishes. The
        // notice is written unshielded so that the timer can really stop it; a shielded write
        // would hold the reader past the limit.
        asio::steady_timer limit(writer->strand, kPartingLimit);
        (void)co_await (write_message(writer, notice, false) || limit.async_wait(asio::as_tuple(asio::use_awaitable)));
    }
}

// ---- the client core --------------------------------------------------------------------------

LoopsClient::LoopsClient(std::shared_ptr<Writer> writer, std::shared_ptr<Routing> routes, rpc::MethodTable table,
                         std::shared_ptr<const rpc::hooks::CallHooks> hooks)
    : writer_(std::move(writer)), routes_(std::move(routes)), table_(table), hooks_(std::move(hooks)) {}

// The reader shares ownership of writer and routes and so may outlive the client. The signal is
// emitted on the reader's strand because it must not race with the coroutine it cancels, and the
// lambda keeps it alive until then.
LoopsClient::~LoopsClient() {
    if (auto signal = std::static_pointer_cast<asio::cancellation_signal>(reader_))
        asio::post(writer_->strand, [signal] { signal->emit(asio::cancellation_type::terminal); });
}

rt::Task<std::expected<LoopsClient::Ptr, rpc::LoopsFailure>> LoopsClient::open(sys::Fd stream, ClientOptions options) {
    std::shared_ptr<Writer> writer;
    try {
        writer = std::make_shared<Writer>(std::move(stream));
    } catch (const boost::system::system_error& e) {
        co_return std::unexpected(rpc::LoopsFailure{std::string(kLostText) + " (" + e.code().message() + ")", false,
                                                    FailureClass::Unavailable});
    }
    // The reader has to run before the hello is sent, since the hello's reply arrives through it
    // like any other.
    auto routes = std::make_shared<Routing>("route", PoisonPolicy::Abort, options.table);
    auto abort = std::make_shared<asio::cancellation_signal>();
    auto hooks = std::make_shared<const rpc::hooks::CallHooks>(std::move(options.hooks));
    Ptr client(new LoopsClient(writer, routes, options.table, hooks));
    // Set before the first await, so that every early return below stops the reader through the
    // destructor.
    client->reader_ = abort;
    asio::co_spawn(writer->strand, read_loop(writer, routes, hooks, abort),
                   asio::bind_cancellation_slot(abort->slot(), [](std::exception_ptr error) {
                       // A normal end and a cancelled reader are silent; other exceptions are
                       // logged here, as no one awaits this coroutine.
                       if (!error) return;
                       try {
                           std::rethrow_exception(error);
                       } catch (const boost::system::system_error& e) {
                           if (e.code() != asio::error::operation_aborted)
                               log("loops", "the reader stopped: {}", e.what());
                       } catch (const std::exception& e) {
                           log("loops", "the reader stopped: {}", e.what());
                       }
                   }));

    auto hello = co_await client->call_classed<lw::HelloResult>(std::string(lw::method::kHello), Json::object());
    if (!hello) co_return std::unexpected(std::move(hello.error()));
    client->hello_ = *hello;
    std::optional<rpc::LoopsFailure> closed;
    {
        // The connection can close right after the hello's reply. Checking close and setting
        // server_pid under one lock leaves no gap between the two. failure_of is called only after
        // this block, because it takes the same lock.
        auto r = routes->lock();
        if (r->close)
            closed = rpc::LoopsFailure{r->close->text, false, std::nullopt};
        else
            r->server_pid = hello->pid;
    }
    if (closed) co_return std::unexpected(client->failure_of(std::move(closed->message), Json()));
    co_return client;
}

std::string LoopsClient::new_id() {
    return lw::client_request_id(next_id_.fetch_add(1));
}

namespace {
// Reports a late call but does not end it: the caller goes on waiting. Shared ownership of routes
// and hooks lets the timer outlast the client.
rt::Task<void> deadline_timer(std::shared_ptr<Routing> routes, std::shared_ptr<const rpc::hooks::CallHooks> hooks,
                              std::string id, std::chrono::nanoseconds deadline) {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    co_await timer.async_wait(asio::use_awaitable);
    std::optional<std::pair<std::string, std::chrono::nanoseconds>> hit;
    {
        auto r = routes->lock();
        // Gives nothing when the call no longer counts as overdue, for instance because it was
        // answered in time; the timer itself is not cancelled by a reply.
        hit = r->ledger.overdue(id);
    }
    if (!hit) co_return;
    log("loops", "{}: timed_out: no answer after {}, past the {} the method is held to", hit->first,
        rpc::duration_text(hit->second), rpc::duration_text(deadline));
    if (hooks->timed_out) hooks->timed_out(hit->first);
}
} // namespace

// A method without a row or a deadline is not timed. The timer runs detached, so the request does
// not wait for it.
void LoopsClient::watch(const std::string& id, const std::string& method) {
    const auto* row = rpc::find_method(table_, method);
    if (!row || !row->deadline) return;
    asio::co_spawn(rt::io(), deadline_timer(routes_, hooks_, id, *row->deadline), asio::detached);
}

rt::Task<std::expected<void, rpc::LoopsFailure>> LoopsClient::send_request(std::string id, std::string method,
                                                                           Json params) {
    (void)route([&](Routes& r) { r.ledger.sent(id, method); });
    // The ledger entry comes first, as the reader may handle the reply before write_message
    // returns. The timer starts before the write, so a slow write counts towards the deadline.
    watch(id, method);
    Json message = request(id, method, std::move(params));
    auto written = co_await write_message(writer_, message);
    if (!written) {
        // Closes the entry with size 0. If the connection closed meanwhile, close_routes has
        // already taken the call and nothing is reported twice.
        auto call = route([&](Routes& r) { return r.ledger.answered(id, 0, rpc::outcome_of(written.error().klass)); });
        if (call && *call) (*call)->report(*hooks_);
        co_return std::unexpected(std::move(written.error()));
    }
    co_return std::expected<void, rpc::LoopsFailure>{};
}

// Returns the id with the reply because the caller needs it to close the ledger entry through
// finish.
rt::Task<std::pair<std::string, Reply>> LoopsClient::answer(std::string method, Json params) {
    std::string id = new_id();
    Reply reply = co_await answer_to(id, std::move(method), std::move(params));
    co_return std::pair{std::move(id), std::move(reply)};
}

rt::Task<Reply> LoopsClient::answer_to(std::string id, std::string method, Json params) {
    const auto caller = co_await rt::current_caller();
    // A read whose client went before it asked asks nothing.
    if (caller && caller->may_stop())
        co_return ErrorTriple{lw::error_code::kFailed, std::string(kCallerLeftText), Json()};
    auto [sender, receiver] = rpc::OneShot<Reply>::create();
    // The route must exist before the request is written, or a quick reply would find no one
    // waiting. It is refused with a text when the route cannot be added, and nothing is sent then.
    auto registered = route([&](Routes& r) {
        auto previous = take(r.replies, id);
        r.replies.insert_or_assign(id, std::move(sender));
        return previous;
    });
    if (!registered) co_return ErrorTriple{lw::error_code::kFailed, std::move(registered.error()), Json()};
    // Destroys a sender displaced by a reused id now, outside the lock, instead of when this reply
    // has come.
    registered->reset();
    auto written = co_await send_request(id, std::move(method), std::move(params));
    if (!written) {
        // The removed sender is dropped here, after the lock.
        (void)route([&](Routes& r) { return take(r.replies, id); });
        // ErrorTriple has no field for a class, so it travels in the data; a write failure without
        // one counts as Unavailable.
        Json data{{"failureClass", lw::word(written.error().klass.value_or(FailureClass::Unavailable))}};
        co_return ErrorTriple{lw::error_code::kFailed, std::move(written.error().message), std::move(data)};
    }
    // A read whose client has gone stops waiting here: nothing of its command is left to do
    // with the answer. Its route stays until the reply comes (the reader then closes the
    // call's ledger entry) or the connection ends; nothing is sent to the server.
    struct Woken {
        // Unsubscribes on every way out, cancellation included. It is declared after receiver and
        // so destroyed before it, which keeps the caller from waking a receiver that no longer
        // exists.
        std::shared_ptr<rt::Caller> caller;
        std::uint64_t subscription = 0;
        ~Woken() {
            if (caller) caller->forget(subscription);
        }
    } woken{caller, caller ? caller->on_leave(receiver.waker()) : 0};
    auto got = co_await receiver.recv_unless([&caller] { return caller && caller->may_stop(); });
    // An empty result has two causes: the caller left, or the sender was dropped without a reply.
    // A reply that did arrive is returned even if the caller may stop.
    if (!got && caller && caller->may_stop())
        co_return ErrorTriple{lw::error_code::kFailed, std::string(kCallerLeftText), Json()};
    if (!got) co_return ErrorTriple{lw::error_code::kFailed, std::string(kLostText), Json()};
    co_return std::move(*got);
}

// Second half of what dispatch began with arrived: the caller has looked at the result and now
// says how the call went. An id without an open entry reports nothing.
void LoopsClient::finish(const std::string& id, std::uint8_t outcome) {
    std::optional<rpc::Call> call;
    {
        auto r = routes_->lock();
        call = r->ledger.finish(id, outcome);
    }
    if (call) call->report(*hooks_);
}

std::optional<std::uint8_t> LoopsClient::closed() const {
    auto r = routes_->lock();
    if (!r->close) return std::nullopt;
    return r->close->code;
}

std::optional<CloseReason> LoopsClient::close_reason() const {
    auto r = routes_->lock();
    return r->close;
}

rpc::LoopsFailure LoopsClient::failure_of(std::string message, const Json& data) const {
    // A class named in the reply's data wins over the state of the connection. Only then does a
    // close reason supply one, and on an open connection the failure stays without a class.
    if (auto klass = named_failure(data)) return rpc::LoopsFailure{std::move(message), false, klass};
    if (auto code = closed()) {
        // Depends on the numeric order of the codes: a new close code below kCloseMalformed would
        // count as broken too.
        const bool broke = *code <= kCloseMalformed; // a class named by the server's cut, or a malformed stream
        return rpc::LoopsFailure{std::move(message), broke, class_of_close(*code)};
    }
    return rpc::LoopsFailure{std::move(message), false, std::nullopt};
}

rt::Task<std::expected<void, rpc::LoopsFailure>> LoopsClient::send_classed(Json message) {
    co_return co_await write_message(writer_, message);
}

// Keeps only the message of the failure; use send_classed where the class matters.
rt::Task<Status> LoopsClient::send(Json message) {
    auto sent = co_await send_classed(std::move(message));
    if (!sent) co_return fail(std::move(sent.error().message));
    co_return Status{};
}

rt::Task<std::optional<sys::Fd>> connect_socket(std::filesystem::path path) {
    // Every failure gives an empty result, so callers cannot tell a missing socket from a refused
    // one. The length test uses >= to leave room for the closing zero byte: with the 108 bytes of
    // sun_path on Linux, the longest path is 107.
    asio::local::stream_protocol::socket socket(co_await asio::this_coro::executor);
    // A path too long for a socket address is no endpoint at all.
    if (path.native().size() >= sizeof(sockaddr_un::sun_path)) co_return std::nullopt;
    auto [ec] = co_await socket.async_connect(asio::local::stream_protocol::endpoint(path.string()),
                                              asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::nullopt;
    error_code release_ec;
    // Takes the descriptor away from the asio socket, whose destructor would otherwise close it;
    // the returned Fd owns it from here.
    int fd = socket.release(release_ec);
    if (release_ec) co_return std::nullopt;
    co_return sys::Fd(fd);
}

} // namespace tavix::studio::loops
