#pragma once
// What sharing decisions needs of the shared context and of the loops client: the open
// workspace's folders, the data directory, and the live connection of an open project. The
// workspace commands fill it from the context (list_commands.hpp), the tests from a socket.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/core/host/data_dir.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::studio::workspaces {

// One request on a project's connection to its model server, with its bookkeeping.
class LiveConnection {
public:
    struct ErrorReply {
        std::int64_t code = 0;
        std::string message;
        json::Json data;
    };
    enum class Finish { Answered, Malformed };

    virtual ~LiveConnection() = default;
    // Sends the request and waits for its answer under the method's deadline: the result,
    // or the error reply (also for a connection that closed before answering).
    [[nodiscard]] virtual std::expected<json::Json, ErrorReply> answer(std::string_view method,
                                                                       const json::Json& params) = 0;
    // Closes the bookkeeping of the last answered call.
    virtual void finish(Finish how) = 0;
};

struct ShareContext {
    std::vector<std::filesystem::path> open_projects; // of the open workspace; empty when none is open
    DataDir data_dir;
    // The project's live connection, reusing an open one; a failure's text otherwise.
    std::function<Result<std::shared_ptr<LiveConnection>>(const std::filesystem::path& checkout)> client;
};

} // namespace tavix::studio::workspaces
