/*
 * Gives telemetry tests two separate helpers joined only through process-wide state: Analytics
 * redirects uploads with environment variables, and World arms the queue. A test that inspects
 * only the queue can use World alone.
 */
#pragma once
// A queue armed on a temporary data directory with the consent on, and an analytics service
// on loopback that the uploads reach.
#include "common/json/json.hpp"
#include "studio/core/telemetry/consent.hpp"
#include "studio/core/telemetry/queue.hpp"
#include "testing/fake_http.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

#include <functional>
#include <string>
#include <vector>

namespace tavix::studio::telemetry::testing {

inline constexpr const char* kTestKey = "phc_test0000000000000000000000000000000000000000";

// Member order matters: the server's handler calls answer through this, and host needs the address
// of a server that already exists. The captured this also means the object must stay where it was
// built.
struct Analytics {
    std::function<tavix::testing::HttpReply(const tavix::testing::HttpRequest&)> answer = [](const auto&) {
        return tavix::testing::HttpReply{200, "OK", {}, "{}", false};
    };
    tavix::testing::FakeHttpServer server{[this](const tavix::testing::HttpRequest& r) { return answer(r); }};
    tavix::testing::ScopedEnv host{"TAVIX_STUDIO_ANALYTICS_HOST", server.base_url()};
    tavix::testing::ScopedEnv key{"TAVIX_STUDIO_ANALYTICS_KEY", kTestKey};

    // The events of every batch received, batch by batch.
    std::vector<std::vector<json::Json>> batches() const {
        std::vector<std::vector<json::Json>> out;
        for (const auto& request : server.requests()) {
            auto body = json::parse(request.body);
            // Unparsable bodies are skipped, so the result can hold fewer entries than
            // server.requests().
            if (!body) continue;
            out.push_back((*body)["batch"].get<std::vector<json::Json>>());
        }
        return out;
    }
};

struct World {
    tavix::testing::TempDir dir;
    explicit World(bool memory_only = false) {
        consent::learn_default(true);
        arm(true, dir.path(), memory_only);
    }
    // An unreadable line fails the test at value(); queued_lines gives the raw text instead.
    std::vector<json::Json> queued() const {
        std::vector<json::Json> out;
        for (const auto& line : queued_lines()) out.push_back(json::parse(line).value());
        return out;
    }
};

} // namespace tavix::studio::telemetry::testing
