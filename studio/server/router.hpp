#pragma once
// The served router: POST /api/invoke/<command>, GET /api/events, GET /api/attached, and the
// user-interface files for every other path, all behind the access-token filter.
#include "common/http/server.hpp"
#include "studio/core/commands/command_table.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/server/events.hpp"
#include "studio/server/statics.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tavix::studio::server {

// The HTTP server of common/http, not the studio's HTTP client (studio/core/http).
namespace http = ::tavix::http;

// What the routes need; set once the context and the outbox exist.
struct App {
    Ctx ctx;
    std::shared_ptr<events::Outbox> outbox;
    std::shared_ptr<const commands::CommandTable> table;
    statics::Options files;
};

// Where the routes find the App: the listener is bound before the context exists, so a
// request that comes before it answers 503.
class AppSlot {
public:
    void set(std::shared_ptr<const App> app) { app_.store(std::move(app)); }
    std::shared_ptr<const App> get() const { return app_.load(); }

private:
    std::atomic<std::shared_ptr<const App>> app_;
};

http::Handler routes(std::shared_ptr<AppSlot> slot, std::optional<std::string> token, std::uint16_t port);

} // namespace tavix::studio::server
