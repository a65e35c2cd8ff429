/*
 * Saves the runs held by a trace store into one JSON document shared through a directory. The
 * persisting function takes the runs, locks the directory, reads back a document of the same
 * format and version if there is one, merges the runs into its entries and replaces the file.
 * Entries are matched by test name and run number, and those that match no run pass through
 * untouched. An earlier file that cannot be read or recognized is not an error: a new document
 * takes its place.
 */
#include "engine/oracle/validate/raw_traces.hpp"

#include "common/atomic_file.hpp"
#include "common/file_lock.hpp"
#include "common/sys.hpp"
#include "engine/io/validate_records.hpp"
#include "engine/oracle/diag/diag.hpp"

#include <fcntl.h>
#include <fmt/format.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>

namespace tavix::engine::oracle::validate {

namespace {

namespace fs = std::filesystem;

// A non-negative whole number (the JSON reader keeps integers apart from fractions).
std::optional<std::uint64_t> whole_number(const json::Json& v) {
    // Values above the signed 64-bit maximum are readable only through this unsigned branch; the
    // signed branch below accepts zero and up, so -1 and 2.0 both give none.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

// Identity of an entry in the document; a test run three times has three keys that differ only in
// the run number.
struct EntryKey {
    std::string name;
    std::uint64_t run = 1;
    bool operator==(const EntryKey&) const = default;
};
struct EntryKeyHash {
    std::size_t operator()(const EntryKey& k) const noexcept {
        // The multiplication spreads small consecutive run numbers over the whole word, so runs of
        // one test do not differ in the low bits alone.
        return std::hash<std::string>{}(k.name) ^ (std::hash<std::uint64_t>{}(k.run) * 0x9e3779b97f4a7c15ull);
    }
};

// None means the entry can never be matched: the merge then neither replaces nor drops it, and it
// is written back as it was.
std::optional<EntryKey> key_of(const json::Json& entry) {
    if (!entry.is_object()) return std::nullopt;
    auto name = entry.find("name");
    if (name == entry.end() || !name->is_string()) return std::nullopt;
    std::uint64_t run = 1;
    // A run of -3, 2.5 or "7" counts as 1 just like a missing one, so such an entry is replaced
    // when run 1 of that test is merged.
    if (auto r = entry.find("run"); r != entry.end()) run = whole_number(*r).value_or(1);
    return EntryKey{name->get<std::string>(), run};
}

json::Json entry_of(const store::TestRunSnapshot& run) {
    json::Json steps = json::Json::array();
    for (const store::LoggedStep& step : run.steps) steps.push_back(store::logged_step_to_json(step));
    json::Json entry = json::Json::object();
    entry["name"] = run.test_name;
    entry["run"] = run.run;
    entry["steps"] = std::move(steps);
    if (run.unscoped) entry["unscoped"] = store::unscoped_to_json(*run.unscoped);
    return entry;
}

// The earlier document when it is one of ours, else none (its content is then discarded).
std::optional<json::Json> earlier_document(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    // Logged values may nest deeply; a lower budget would take an earlier document of ours for
    // a foreign one and discard its runs.
    auto doc = json::parse(text, io::kValidateNestingLimit);
    if (!doc || !doc->is_object()) return std::nullopt;
    auto format = doc->find("format");
    auto version = doc->find("version");
    if (format == doc->end() || !format->is_string() || format->get<std::string>() != kRawTracesFormat)
        return std::nullopt;
    // An absent number compares unequal to the version, so a version written as "2" or 2.5 is
    // refused along with other numbers.
    if (version == doc->end() || whole_number(*version) != kRawTracesVersion) return std::nullopt;
    return std::move(*doc);
}

// The lock sits on a file of its own because the data file is replaced on each write: a lock held
// on the old file would not exclude a writer that opens the new one. `error` is set only when none
// is returned.
std::optional<FileLock> lock_directory(const fs::path& lock_path, int& error) {
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = errno;
        return std::nullopt;
    }
    auto lock = FileLock::hold_fd(sys::Fd(fd), true);
    if (!lock) error = errno;
    return lock;
}

} // namespace

void merge_raw_entries(json::Json& entries, const std::vector<store::TestRunSnapshot>& runs) {
    // The first entry per key is the one a run replaces, as a scan from the start would find.
    std::unordered_map<EntryKey, std::size_t, EntryKeyHash> first;
    first.reserve(entries.size() + runs.size());
    // emplace leaves an existing key alone, so with entries a/1, b/1, a/1 the key a/1 stays at
    // index 0 and the second a/1 is never touched.
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (auto k = key_of(entries[i])) first.emplace(std::move(*k), i);
    for (const store::TestRunSnapshot& run : runs) {
        EntryKey k{run.test_name, run.run};
        if (auto at = first.find(k); at != first.end()) {
            entries[at->second] = entry_of(run);
        } else {
            // The size is read before the append and is therefore the new entry's index; should
            // `runs` hold the same key again, the later run replaces this entry instead of adding
            // another.
            first.emplace(std::move(k), entries.size());
            entries.push_back(entry_of(run));
        }
    }
}

Status persist_raw_traces(const store::TestTraceStore& store, const fs::path& dir) {
    // The runs are copied out before the lock is taken, so runs logged while waiting for another
    // writer are left to the next call.
    std::vector<store::TestRunSnapshot> runs = store.runs();
    if (runs.empty()) return {};

    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(fmt::format("create {}: {}", dir.string(), sys::error_text(ec.value())));

    const fs::path path = dir / kRawTracesFile;
    const fs::path lock_path = dir / kRawTracesLockFile;
    int lock_error = 0;
    auto lock = lock_directory(lock_path, lock_error);
    if (!lock) return fail(fmt::format("lock {}: {}", lock_path.string(), sys::error_text(lock_error)));

    json::Json doc = json::Json::object();
    json::Json entries = json::Json::array();
    // This read has to come after the lock: a document read earlier could lack entries that
    // another writer added in between, and the write below would drop them.
    if (auto earlier = earlier_document(path)) {
        doc = std::move(*earlier);
        // A "tests" member that is not an array is overwritten below with the merged entries,
        // while the document's other members are kept.
        if (auto t = doc.find("tests"); t != doc.end() && t->is_array()) entries = std::move(*t);
    } else {
        doc["format"] = kRawTracesFormat;
        doc["version"] = kRawTracesVersion;
    }
    merge_raw_entries(entries, runs);
    doc["tests"] = std::move(entries);

    const std::string text = json::to_compact(doc);
    if (auto replaced = replace_through(path, atomic_temp_path(path), text); !replaced)
        return fail(fmt::format("write {}: {}", path.string(), sys::error_text(replaced.error().error)));
    diag::line(fmt::format("[oracle] persisted {} raw trace(s) to {}\n", runs.size(), path.string()));
    return {};
}

} // namespace tavix::engine::oracle::validate
