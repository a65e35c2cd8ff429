#pragma once
// Attaching to a model server published in a folder (a project's store folder or an
// instance's host folder): the hello check against its descriptor, what to do with a server
// this instance did not start, retiring a server of an older protocol, waiting for a server
// just started, and the one error of all connect work.
#include "studio/core/loops/client.hpp"
#include "studio/wire/loops_wire/open_failure.hpp"
#include "studio/wire/loops_wire/server_location.hpp"
#include "studio/wire/loops_wire/status.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace tavix::studio::loops {

enum class ConnectCause : std::uint8_t {
    HeldElsewhere,
    OlderServer,
    ForeignServer,
    NotStarted,
    OpenFailed,
    GitUnavailable,
    GitError,
    SqliteTooOld,
    DatabaseFailed,
    ProtocolMismatch,
    NoAnswer,
    NotAsPublished,
    BadHello,
    Setup,
    Other,
};

struct ConnectError {
    std::optional<lw::OpenFailureData> data; // the refusal of "project.open", set only by of_tool
    std::string message;                     // what the user sees; the error displays as this alone
    std::optional<FailureClass> klass;
    ConnectCause cause = ConnectCause::Other;

    static ConnectError make(ConnectCause cause, std::string text) {
        return ConnectError{std::nullopt, std::move(text), std::nullopt, cause};
    }
    static ConnectError of_tool(lw::OpenFailureData data, std::string server_message,
                                std::optional<FailureClass> klass);
    // A plain error text (cause Other).
    static ConnectError from_text(std::string text) { return make(ConnectCause::Other, std::move(text)); }
    const std::string& text() const { return message; }
};

inline constexpr std::uint32_t kProtocol = 6;
inline constexpr std::string_view kQuitOtherHint = "If another Studio window is open, quit it, then retry.";

ConnectError protocol_error(const lw::ServerDescriptor& descriptor);
std::string older_server_error(const lw::StatusResult& status);
ConnectError not_the_published_server();

// The waits of connect work; tests shorten them.
struct ConnectLimits {
    std::chrono::nanoseconds connect = std::chrono::seconds(15); // another instance letting go, -32010 retries
    std::chrono::nanoseconds start = std::chrono::seconds(15);   // this instance's own server coming up
    std::chrono::nanoseconds poll = std::chrono::milliseconds(25);
    std::chrono::nanoseconds hello = std::chrono::seconds(2);
    std::chrono::nanoseconds retire = std::chrono::seconds(2);
    // Bounds on replies the flow waits for (the method table's deadlines of these methods).
    std::chrono::nanoseconds open_reply = std::chrono::seconds(300);
    std::chrono::nanoseconds status_reply = std::chrono::seconds(30);
};

namespace publication {
struct Current {
    LoopsClient::Ptr client;
};
struct Older {
    lw::ServerDescriptor descriptor;
    LoopsClient::Ptr client;
};
} // namespace publication
using Publication = std::variant<publication::Current, publication::Older>;

using Attached = std::expected<std::optional<Publication>, ConnectError>;
using Deadline = std::chrono::steady_clock::time_point;

// The server published in the folder, when it answers as its descriptor says.
rt::Task<Attached> connect_published(lw::ServerPaths paths, ConnectLimits limits = {});

// connect_published, and for a current server this instance did not start: wait while
// another live instance hosts it (with a waiting callback, until *deadline), or stop it when
// nobody does. *deadline moves on when a stopped server has exited.
rt::Task<Attached> connect_own(std::chrono::nanoseconds retry, lw::ServerPaths paths, Deadline* deadline,
                               std::optional<std::filesystem::path> instances,
                               std::shared_ptr<std::function<void()>> waiting, ConnectLimits limits = {});

// Reads an older server's status, lets go of it and gives it `limits.retire` to leave.
rt::Task<std::expected<void, ConnectError>> retired(LoopsClient::Ptr client, lw::ServerPaths paths,
                                                    lw::ServerDescriptor old, ConnectLimits limits = {});

// Polls until the server just started answers, is known to have ended, or the deadline passes.
rt::Task<std::expected<LoopsClient::Ptr, ConnectError>>
wait_for_server(std::optional<std::uint32_t> pid, Deadline deadline, lw::ServerPaths paths, ConnectLimits limits = {});

} // namespace tavix::studio::loops
