/*
 * Keeps a JSON file of setup states in a checkout's store and converts between its text and
 * Unfinished. A change goes through set, which loads the whole file, alters one component's entry
 * and writes everything back while holding WRITES; read takes no lock and hands out just the
 * entries under the checkout's own worktree key. Both get the file and the key from location, so
 * even a read may lay out the store. On the JSON side, decode and to_json are the two directions
 * of one format, joined by the Codec, and have to change together.
 */
#include "studio/core/store/setup_record.hpp"

#include "common/json/codec.hpp"
#include "common/log.hpp"
#include "common/sys.hpp"
#include "studio/core/host/host.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/store/project_store.hpp"
#include "studio/core/store/studio_state.hpp"

#include <array>
#include <cerrno>

#include <fmt/format.h>

namespace tavix::studio::store::setup_record {
namespace {

// Serves only the error for an unknown word; the words themselves are matched in word_state, so a
// new state has to be added in both places.
constexpr std::array<std::string_view, 4> kStateWords = {"running", "stopped", "failed", "paused"};

[[nodiscard]] std::expected<Unfinished, json::Error> word_state(std::string_view word) {
    if (word == "running") return Unfinished::running();
    if (word == "stopped") return Unfinished::stopped();
    if (word == "failed") return Unfinished::failed();
    if (word == "paused") return std::unexpected(json::custom_error("a paused setup needs its cause"));
    return std::unexpected(json::unknown_variant(word, kStateWords));
}

// Takes a bare word or an object with one member: "failed" and {"failed": null} give the same
// state, {"failed": 1} is refused, and a pause is accepted only as {"paused": cause}. to_json
// writes the bare form for the three plain words.
[[nodiscard]] std::expected<Unfinished, json::Error> decode(const json::Json& value) {
    if (value.is_string()) return word_state(value.get_ref<const std::string&>());
    if (!value.is_object() || value.size() != 1)
        return std::unexpected(json::custom_error("an unfinished setup is a word or an object with one member"));
    auto member = value.begin();
    if (member.key() == "paused") {
        auto cause = pause_cause_from_json(member.value());
        if (!cause) return std::unexpected(json::custom_error("unknown pause cause"));
        return Unfinished::paused(*cause);
    }
    if (!member.value().is_null()) return std::unexpected(json::custom_error("a setup state word carries no value"));
    return word_state(member.key());
}

} // namespace
} // namespace tavix::studio::store::setup_record

namespace tavix::json {

// Stands ahead of the functions that convert Records, because a specialisation must be declared
// before a use that would instantiate the template implicitly.
template <> struct Codec<studio::store::setup_record::Unfinished> {
    template <typename S> [[nodiscard]] static Step read(S& s, studio::store::setup_record::Unfinished& out) {
        Json value;
        TAVIX_TRY_VOID(s.json(value));
        auto state = studio::store::setup_record::decode(value);
        if (!state) return std::unexpected(std::move(state).error());
        out = *state;
        return {};
    }
    [[nodiscard]] static Status write(const studio::store::setup_record::Unfinished& state, Json& out) {
        out = studio::store::setup_record::to_json(state);
        return {};
    }
};

} // namespace tavix::json

namespace tavix::studio::store::setup_record {

std::mutex WRITES;

namespace fs = std::filesystem;
using json::Json;

namespace {

// Worktree key to component to state.
using Records = std::map<std::string, std::map<std::string, Unfinished>>;

// The records on disk for a write: none for a missing file, an error for a file that is
// there but cannot be read as records, whose content the write must not replace.
[[nodiscard]] Result<Records> for_writing(const fs::path& file) {
    auto text = sys::read_file(file.string());
    if (!text) {
        if (text.error() == ENOENT) return Records{};
        return fail(
            fmt::format("{} cannot be read ({}); it stays as it is", paths::text(file), sys::error_text(text.error())));
    }
    auto records = json::from_text<Records>(*text);
    if (!records)
        return fail(fmt::format("{} does not hold setup records ({}); it stays as it is", paths::text(file),
                                records.error().to_string()));
    return std::move(*records);
}

} // namespace

Json to_json(const Unfinished& state) {
    switch (state.kind) {
    case Unfinished::Kind::Running:
        return "running";
    case Unfinished::Kind::Stopped:
        return "stopped";
    case Unfinished::Kind::Failed:
        return "failed";
    case Unfinished::Kind::Paused:
        return Json{{"paused", to_json(state.cause)}};
    }
    // Reached only when kind holds a number outside the enumerators; decode refuses the null.
    return nullptr;
}

std::optional<Unfinished> unfinished_from_json(const Json& value) {
    auto state = decode(value);
    if (!state) return std::nullopt;
    return *state;
}

Result<Location> location(const Host& host, const fs::path& folder) {
    const fs::path data_dir = TAVIX_TRY(host.app_data_dir());
    const store::ProjectStore store = TAVIX_TRY(store::layout(data_dir, folder));
    return Location{store.dir / kUnfinishedFile, store.worktree_key};
}

void set(const Host& host, const fs::path& folder, std::string_view component, std::optional<Unfinished> state) {
    auto where = location(host, folder);
    if (!where) return;
    // Held from the load to the write, so two threads that set different components cannot each
    // write back a map lacking the other's change.
    std::lock_guard guard(WRITES);
    auto records = for_writing(where->file);
    if (!records) {
        log("setup", "could not record the setup of {}: {}", component, records.error());
        return;
    }
    // Creates an empty map for a key not yet recorded, even when the call only clears a state; the
    // check below drops it again.
    auto& inner = (*records)[where->worktree_key];
    if (state)
        inner.insert_or_assign(std::string(component), *state);
    else
        inner.erase(std::string(component));
    // With {"w1": {"a": "failed"}}, clearing "a" for w1 leaves {} and not {"w1": {}}. The
    // reference inner is dangling after the erase.
    if (inner.empty()) records->erase(where->worktree_key);
    // The lambda gives TAVIX_TRY a Status to return into, so a failed conversion and a failed
    // write both end in the one log line below.
    Status written = [&]() -> Status {
        Json value = TAVIX_TRY(json::to_json(*records));
        return store::write_json_atomic(where->file, value);
    }();
    if (!written) log("setup", "could not record the setup of {}: {}", component, written.error());
}

std::map<std::string, Unfinished> read(const Host& host, const fs::path& folder) {
    auto where = location(host, folder);
    if (!where) return {};
    // Falling back to no records is acceptable here, unlike in for_writing, since nothing is
    // written back over the file.
    auto records = store::read_json_or_default<Records>(
        where->file, [](const Json& value) { return json::from_json<Records>(value); });
    auto inner = records.find(where->worktree_key);
    if (inner == records.end()) return {};
    return std::move(inner->second);
}

} // namespace tavix::studio::store::setup_record
