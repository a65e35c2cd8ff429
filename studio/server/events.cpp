#include "studio/server/events.hpp"

#include "common/http/sse.hpp"
#include "common/log.hpp"
#include "common/thread/name.hpp"
#include "studio/core/context/ctx.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include <fmt/format.h>

namespace tavix::studio::server::events {
namespace {

// How long the relay thread waits on the context's channel before it looks whether the
// outbox is going away.
constexpr std::chrono::milliseconds kRelayPoll{250};

} // namespace

std::string sse(const Stamped& event) {
    const std::string id = std::to_string(event.id);
    const std::string data = json::to_compact(event.payload);
    return http::sse::format({.data = data, .event = event.name, .id = id});
}

std::optional<std::uint64_t> last_event_id(const http::Request& request) {
    auto value = request.header("last-event-id");
    if (!value) return std::nullopt;
    for (char c : *value) {
        const auto b = static_cast<unsigned char>(c);
        if (b != '\t' && (b < 0x20 || b > 0x7e)) return std::nullopt;
    }
    std::string_view digits = *value;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return n;
}

std::shared_ptr<Outbox> Outbox::create() {
    return std::shared_ptr<Outbox>(new Outbox());
}

Result<std::shared_ptr<Outbox>> Outbox::start(const Ctx& ctx) {
    auto outbox = create();
    auto receiver = std::make_shared<EventChannel::Receiver>(ctx->subscribe());
    try {
        // The thread holds the outbox weakly: it ends when the outbox goes.
        outbox->relay_ = std::thread([weak = std::weak_ptr<Outbox>(outbox), receiver, stopping = outbox->stopping_] {
            thread::name_this_thread("tavix-studio-events");
            while (!stopping->load()) {
                auto got = receiver->recv_for(kRelayPoll);
                if (std::holds_alternative<rt::Closed>(got)) return;
                if (auto* lagged = std::get_if<rt::Lagged>(&got)) {
                    log_plain("[events] outbox fell {} events behind", lagged->missed);
                    continue;
                }
                auto* event = std::get_if<Event>(&got);
                if (!event) continue;
                auto self = weak.lock();
                if (!self) return;
                self->publish(std::move(event->name), std::move(event->payload));
            }
        });
    } catch (const std::system_error& e) {
        return fail(fmt::format("event outbox thread: {}", e.what()));
    }
    return outbox;
}

Outbox::~Outbox() {
    stopping_->store(true);
    if (relay_.joinable()) {
        if (relay_.get_id() == std::this_thread::get_id()) {
            relay_.detach();
        } else {
            relay_.join();
        }
    }
}

void Outbox::publish(std::string name, json::Json payload) {
    std::vector<std::shared_ptr<http::Stream>> gone;
    {
        Stamped stamped{0, std::move(name), std::move(payload)};
        std::lock_guard lock(mutex_);
        stamped.id = next_id_++;
        auto text = std::make_shared<const std::string>(sse(stamped));
        buffer_bytes_ += text->size();
        buffer_.push_back(Kept{std::move(stamped), std::move(text)});
        // The oldest go first, by count as by bytes; the newest stays whatever its size.
        while (buffer_.size() > 1 && (buffer_.size() > kReplayRoom || buffer_bytes_ > kReplayBytes)) {
            buffer_bytes_ -= buffer_.front().text->size();
            buffer_.pop_front();
        }
        const Kept& kept = buffer_.back();
        for (auto& s : subscribers_) {
            // Never twice: what the backlog sent stays sent.
            if (kept.event.id <= s.floor) continue;
            s.floor = kept.event.id;
            if (!s.stream->write_shared(kept.text)) gone.push_back(s.stream);
        }
    }
    // A stream that ended (the page went, or its connection closed at the write deadline);
    // the page reconnects with its last id and the buffer fills the gap it can.
    for (const auto& stream : gone) detach(stream.get());
}

std::vector<Stamped> Outbox::replay(std::optional<std::uint64_t> after) const {
    std::vector<Stamped> out;
    if (!after) return out;
    std::lock_guard lock(mutex_);
    for (const auto& e : buffer_)
        if (e.event.id > *after) out.push_back(e.event);
    return out;
}

void Outbox::attach(std::shared_ptr<http::Stream> stream, std::optional<std::uint64_t> after) {
    // A page that reads more slowly than events come loses its oldest ones instead of holding
    // their texts: the stream goes on, and the page sees a jump in the ids.
    stream->keep_latest(kReplayRoom, kReplayBytes,
                        [](std::size_t skipped) { log_plain("[events] a client fell {} events behind", skipped); });
    {
        std::lock_guard lock(mutex_);
        Subscriber subscriber{stream, next_id_ - 1};
        if (after) {
            for (const auto& e : buffer_) {
                if (e.event.id <= *after) continue;
                if (!stream->write_shared(e.text)) return;
            }
        }
        subscribers_.push_back(std::move(subscriber));
    }
    stream->on_end([weak = weak_from_this(), raw = stream.get()] {
        if (auto self = weak.lock()) self->detach(raw);
    });
}

void Outbox::detach(const http::Stream* stream) {
    std::lock_guard lock(mutex_);
    std::erase_if(subscribers_, [&](const Subscriber& s) { return s.stream.get() == stream; });
}

std::size_t Outbox::receivers() const {
    std::lock_guard lock(mutex_);
    return std::count_if(subscribers_.begin(), subscribers_.end(),
                         [](const Subscriber& s) { return s.stream->open(); });
}

std::string attachment(const Outbox& outbox) {
    return outbox.receivers() > 0 ? R"({"attached":true})" : R"({"attached":false})";
}

http::Headers stream_headers() {
    return {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}, {"X-Accel-Buffering", "no"}};
}

std::string keep_alive_comment() {
    return http::sse::comment("keep-alive");
}

} // namespace tavix::studio::server::events
