/*
 * Reads a raw-traces document and stores its runs one by one, answering with the number of entries
 * taken. The format and version are settled before the list of tests is looked at, and each entry
 * is then checked and stored in the same pass. The first bad entry ends the request with a 400
 * that names the problem, without undoing what was stored before it.
 */
#include "engine/oracle/server/seed.hpp"

#include "engine/oracle/diag/diag.hpp"
#include "engine/oracle/server/protocol.hpp"

#include <fmt/format.h>

namespace tavix::engine::oracle::server {

namespace {

// A non-negative integer gives its low 32 bits; anything else (absent, negative, a fraction
// or exponent, another kind) is run 1.
std::uint32_t run_number(const json::Json& entry) {
    // The caller has already made sure that the entry is an object.
    const auto it = entry.find("run");
    if (it == entry.end()) return 1;
    if (it->is_number_unsigned()) return static_cast<std::uint32_t>(it->get<std::uint64_t>());
    // Covers a non-negative value held as a signed number. -3 fails here and becomes run 1, as
    // does 2.0, which is no integer to the parser.
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return static_cast<std::uint32_t>(it->get<std::int64_t>());
    return 1;
}

bool is_version(const json::Json& version) {
    if (version.is_number_unsigned()) return version.get<std::uint64_t>() == kRawTracesVersion;
    if (version.is_number_integer()) return version.get<std::int64_t>() == static_cast<std::int64_t>(kRawTracesVersion);
    return false;
}

} // namespace

http::Response handle_seed(const std::optional<std::string>& body, store::TestTraceStore& store) {
    // Text that could not be read gets a bare 400 with no message.
    if (!body) return empty_response(400);
    auto document = json::parse(*body);
    if (!document) return error_response(400, "invalid request: " + document.error().to_string());
    const json::Json& doc = *document;
    // The order matters: each test guards the next, so a member is read only from an object known
    // to have it, and as a string only once it is one.
    const bool supported = doc.is_object() && doc.contains("format") && doc["format"].is_string() &&
                           doc["format"].get_ref<const std::string&>() == kRawTracesFormat && doc.contains("version") &&
                           is_version(doc["version"]);
    if (!supported)
        return error_response(400, fmt::format("unsupported raw-traces document (expected format \"{}\" version {}); "
                                               "re-run capture to regenerate traces-raw.json",
                                               kRawTracesFormat, kRawTracesVersion));
    const auto tests = doc.find("tests");
    if (tests == doc.end() || !tests->is_array()) return error_response(400, "seed document has no `tests` list");

    std::size_t seeded = 0;
    for (const json::Json& entry : *tests) {
        if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string())
            return error_response(400, "seed entry has no `name`");
        // A reference into the parsed document, which stays alive and unchanged for the whole
        // loop.
        const std::string& name = entry["name"].get_ref<const std::string&>();
        // Read before the steps so that the refusals below can name the run.
        const std::uint32_t run = run_number(entry);
        const auto steps_member = entry.find("steps");
        if (steps_member == entry.end())
            return error_response(400, fmt::format("test '{}' (run {}): no `steps`", name, run));
        auto steps = json::from_json<std::vector<store::LoggedStep>>(*steps_member);
        if (!steps)
            return error_response(400, fmt::format("test '{}' (run {}): {}", name, run, steps.error().to_string()));
        // Unscoped events that cannot be read count as absent and do not refuse the entry, unlike
        // unreadable steps.
        std::optional<store::UnscopedEvents> unscoped;
        if (auto u = entry.find("unscoped"); u != entry.end())
            if (auto read = store::unscoped_from_json(*u)) unscoped = std::move(*read);
        // The store has its own refusals, such as run number 4294967295, and its message is passed
        // on as it is.
        if (auto put = store.seed_run(name, run, std::move(*steps), std::move(unscoped)); !put)
            return error_response(400, put.error());
        // Counts entries, not distinct runs: two entries for the same name and run add two.
        seeded += 1;
    }
    diag::line(fmt::format("[oracle] seeded {} persisted run(s) — replay-only validation\n", seeded));
    json::Json answer = json::Json::object();
    answer["seeded"] = seeded;
    return json_response(200, json::to_compact(answer));
}

} // namespace tavix::engine::oracle::server
