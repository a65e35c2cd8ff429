#pragma once
// A demo server run inside the test process on a temporary host folder, and a client of it
// that collects notifications while it waits for an answer.
#include "studio/mock/loops/server.hpp"
#include "testing/fake_loops_server/line_client.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavix::studio::tavix_studio_mock::testkit {

using json::Json;

struct DemoServer {
    tavix::testing::TempDir dir;
    std::filesystem::path host;
    std::unique_ptr<loops::Running> running;

    explicit DemoServer(std::uint32_t protocol = 6, std::vector<studio::loops_wire::RunStatus> legacy = {});
    std::filesystem::path socket() const { return running->shared()->descriptor.endpoint; }
};

class Client {
public:
    explicit Client(const std::filesystem::path& socket);
    // Sends a request and waits for its answer; notifications met meanwhile are kept.
    Json call(const std::string& method, Json params = nullptr);
    void send(const Json& message);
    void notify(const std::string& method, Json params);
    // The next message, whatever it is (a kept notification first).
    Json next();
    // Waits for the answer to `id`, keeping notifications.
    Json answer_to(const std::string& id);
    // Opens the project of `repo` with its state in `out`.
    Json open(const std::filesystem::path& repo, const std::filesystem::path& out);
    // Runs a loop to its end; returns the answer and the notifications of the run.
    std::pair<Json, std::vector<Json>> run(Json command);
    std::vector<Json> notes;

private:
    tavix::testing::loops::LineClient line_;
    int counter_ = 0;
};

} // namespace tavix::studio::tavix_studio_mock::testkit
