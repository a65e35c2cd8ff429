/*
 * Starts a mock server inside the test process and talks to it over one connection, a message per
 * line. Requests take their ids from a counter, and the wait for an answer sets aside whatever
 * else arrives in the notes. Reading the next message hands those out first, so they keep their
 * order of arrival.
 */
#include "studio/mock/tests/mock_client.hpp"

#include <cstdlib>

namespace tavix::studio::tavix_studio_mock::testkit {

// The beat must be 0 before serving starts, and it replaces a value the test set earlier. If
// serving fails, running stays null and socket() cannot be used.
DemoServer::DemoServer(std::uint32_t protocol, std::vector<studio::loops_wire::RunStatus> legacy) {
    ::setenv("TAVIX_STUDIO_DEMO_BEAT_MS", "0", 1);
    host = dir.path() / "host";
    auto r = loops::serve_each(host, loops::demo_project, protocol, std::move(legacy));
    if (!r)
        ADD_FAILURE() << r.error();
    else
        running = std::move(*r);
}

namespace {
tavix::testing::loops::LineClient connect_or_die(const std::filesystem::path& socket) {
    auto c = tavix::testing::loops::LineClient::connect(socket);
    if (!c) {
        ADD_FAILURE() << c.error();
        // Without a connection there is no LineClient to return, and the Client cannot be built
        // without one.
        std::abort();
    }
    return std::move(*c);
}
} // namespace

Client::Client(const std::filesystem::path& socket) : line_(connect_or_die(socket)) {}

void Client::send(const Json& message) {
    auto s = line_.send(message);
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error());
}

void Client::notify(const std::string& method, Json params) {
    send(Json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
}

Json Client::next() {
    if (!notes.empty()) {
        Json n = notes.front();
        notes.erase(notes.begin());
        return n;
    }
    auto m = line_.next();
    EXPECT_TRUE(m.has_value()) << (m ? "" : m.error());
    return m ? *m : Json();
}

Json Client::answer_to(const std::string& id) {
    for (;;) {
        // This reads the line directly: next() would return the kept messages again and the loop
        // would not get to the socket.
        auto m = line_.next();
        if (!m) {
            ADD_FAILURE() << "no answer to " << id << ": " << m.error();
            return Json();
        }
        // A message with a method is a request or notification, not an answer, even if its id
        // matches.
        if (m->contains("id") && (*m)["id"] == id && !m->contains("method")) return *m;
        notes.push_back(*m);
    }
}

Json Client::call(const std::string& method, Json params) {
    const std::string id = "t:" + std::to_string(++counter_);
    send(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
    return answer_to(id);
}

Json Client::open(const std::filesystem::path& repo, const std::filesystem::path& out) {
    return call("project.open", Json{{"repo", repo.string()}, {"out", out.string()}});
}

std::pair<Json, std::vector<Json>> Client::run(Json command) {
    // Messages kept from earlier calls would otherwise count as steps of this run.
    notes.clear();
    Json answer = call("run", std::move(command));
    std::vector<Json> steps = std::move(notes);
    // A moved-from vector has unspecified contents, so it is emptied explicitly.
    notes.clear();
    return {answer, steps};
}

} // namespace tavix::studio::tavix_studio_mock::testkit
