/*
 * Routes an OAuth answer to the one attempt that waits for it. The loopback route and the pasted
 * address both split their query with form_pairs and go through CallbackState::deliver, which
 * checks the state value before end passes the outcome to an OutcomeChannel; a cancel calls end
 * directly. The waiting side blocks in wait_for until a value, a close or its limit. g_pending
 * shares the current CallbackState with the paste and cancel calls, while the listener's route is
 * handed its own reference.
 */
#include "studio/core/auth/redirect.hpp"

#include "common/unicode_text.hpp"

#include <vector>

namespace tavix::studio::auth::redirect {
namespace {

std::mutex g_pending_mutex;
std::shared_ptr<CallbackState> g_pending;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string form_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            // "%41" gives 4 * 16 + 1 = 65, which is "A". The skip of 2 plus the loop's own step
            // passes the whole escape, so decoded text is not decoded again: "%2541" ends as
            // "%41".
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

tavix::http::Response page(bool success) {
    tavix::http::Response response;
    response.status = 200;
    response.body = std::string(success ? kSuccessPage : kFailurePage);
    response.headers.push_back({"Content-Type", "text/html; charset=utf-8"});
    return response;
}

} // namespace

void OutcomeChannel::put(Outcome outcome) {
    std::lock_guard lock(mutex_);
    // The first outcome wins, and one that arrives after close is dropped.
    if (value_ || closed_) return;
    value_ = std::move(outcome);
    cv_.notify_all();
}

void OutcomeChannel::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    cv_.notify_all();
}

OutcomeChannel::Wait OutcomeChannel::wait_for(std::chrono::milliseconds limit, Outcome& out) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, limit, [&] { return value_.has_value() || closed_; })) return Wait::TimedOut;
    // The value is looked at before closed_, so an outcome put just ahead of a close still reaches
    // the waiter. `out` is written only for Wait::Value.
    if (!value_) return Wait::Closed;
    out = std::move(*value_);
    return Wait::Value;
}

CallbackState::~CallbackState() {
    // An attempt dropped without an outcome wakes its waiter with Closed instead of leaving it to
    // sit out the limit. After end, sender_ is empty and there is nothing to close.
    if (sender_) sender_->close();
}

Status CallbackState::end(Outcome outcome) {
    std::shared_ptr<OutcomeChannel> sender;
    {
        std::lock_guard lock(sender_mutex_);
        // Taking the sender under the lock lets one of several racing callers win; the others find
        // null. The put runs after the lock is released, so the two mutexes are not held together.
        sender = std::move(sender_);
        sender_.reset();
    }
    if (!sender) return std::unexpected(std::string(kNothingWaiting));
    sender->put(std::move(outcome));
    return {};
}

Status CallbackState::deliver(const std::optional<std::string>& state, Outcome outcome) {
    if (!state || *state != expected_) return std::unexpected(std::string(kOtherAttempt));
    return end(std::move(outcome));
}

void set_pending(std::shared_ptr<CallbackState> state) {
    // Declared before the lock and so destroyed after it is released: if this was the last
    // reference, ~CallbackState closes the old channel without holding g_pending_mutex.
    std::shared_ptr<CallbackState> old;
    std::lock_guard lock(g_pending_mutex);
    old = std::exchange(g_pending, std::move(state));
}

void clear_pending() {
    std::shared_ptr<CallbackState> old;
    std::lock_guard lock(g_pending_mutex);
    old = std::exchange(g_pending, nullptr);
}

std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t start = 0;
    // Pieces are split before they are decoded, so "a=1%262&b" yields ("a", "1&2") and ("b", "").
    // Empty pieces, as in "a=1&&", are skipped.
    while (start <= query.size()) {
        auto end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        std::string_view piece = query.substr(start, end - start);
        if (!piece.empty()) {
            auto eq = piece.find('=');
            if (eq == std::string_view::npos) {
                pairs.emplace_back(form_decode(piece), "");
            } else {
                pairs.emplace_back(form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1)));
            }
        }
        start = end + 1;
    }
    return pairs;
}

tavix::http::Response oauth_callback(CallbackState& state, const tavix::http::Request& request) {
    std::optional<std::string> code;
    std::optional<std::string> given_state;
    std::optional<std::string> error;
    for (auto& [key, value] : form_pairs(request.query())) {
        std::optional<std::string>* slot = key == "code"    ? &code
                                           : key == "state" ? &given_state
                                           : key == "error" ? &error
                                                            : nullptr;
        if (!slot) continue;
        if (slot->has_value())
            return tavix::http::Response::text(400, "the redirect names " + key + " more than once\n");
        *slot = std::move(value);
    }
    // An error outranks a code that came with it. Whether this is a code must be read before the
    // move into deliver.
    Outcome outcome = error   ? Outcome(std::unexpected(*error))
                      : !code ? Outcome(std::unexpected(std::string(kNoCode)))
                              : Outcome(*code);
    const bool is_code = outcome.has_value();
    const bool delivered = state.deliver(given_state, std::move(outcome)).has_value();
    return page(is_code && delivered);
}

Status complete_pending(std::string_view text) {
    std::shared_ptr<CallbackState> waiting;
    {
        std::lock_guard lock(g_pending_mutex);
        // The copy keeps the attempt alive once the lock is gone, even if clear_pending runs
        // meanwhile.
        waiting = g_pending;
    }
    if (!waiting) return std::unexpected(std::string(kNothingWaiting));
    const std::string trimmed = trim_unicode_space(text);
    std::string_view query = trimmed;
    if (auto q = query.find('?'); q != std::string_view::npos) query = query.substr(q + 1);
    if (auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
    std::optional<std::string> code;
    std::optional<std::string> state;
    std::optional<std::string> error;
    for (auto& [key, value] : form_pairs(query)) {
        // The last of repeated keys wins here, where the listener's route answers 400.
        if (key == "code") code = std::move(value);
        if (key == "state") state = std::move(value);
        if (key == "error") error = std::move(value);
    }
    if (!state) return std::unexpected(std::string(kPasteWhole));
    if (error) return waiting->deliver(state, std::unexpected(*error));
    if (!code) return std::unexpected(std::string(kPasteWhole));
    return waiting->deliver(state, *code);
}

void cancel_pending() {
    std::lock_guard lock(g_pending_mutex);
    if (g_pending) (void)g_pending->end(std::unexpected(std::string("cancelled")));
}

} // namespace tavix::studio::auth::redirect
