#pragma once
// traces-raw.json: the persisted form of the runs the daemon's store holds, every run's steps
// as they were logged, so that a later daemon can be seeded with them and validate again
// without the tests being run again. Written at the start of a validation that names a report
// directory and on POST /flush-traces, merged with a compatible file already there.
//
// The document, compact, every object's members in byte order of their names:
//   {"format":"tavix-oracle-traces","tests":[entry...],"version":2}
//   entry: {"name":..., "run":n, "steps":[...], "unscoped":{"actions":[...],"count":n}}
// "unscoped" only for runs that received steps without a scope. An earlier document of the
// same format and version keeps its other members and its entries of runs not in the store.
//
// Several daemons may share a report directory: the read, merge and write happen under an
// exclusive advisory lock on "traces-raw.json.lock" beside the file, and the file is replaced
// atomically, so no writer loses another's runs and a reader never sees half a document.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "engine/oracle/store/test_trace_store.hpp"

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

namespace tavix::engine::oracle::validate {

inline constexpr std::string_view kRawTracesFile = "traces-raw.json";
inline constexpr std::string_view kRawTracesLockFile = "traces-raw.json.lock";
inline constexpr std::string_view kRawTracesFormat = "tavix-oracle-traces";
inline constexpr std::uint64_t kRawTracesVersion = 2;

// Merges the runs into the entries: each run replaces the first entry with its test name and
// run number (an entry without a usable "run" counts as run 1), or is appended. Entries that
// match no run keep their places. Linear in entries plus runs.
void merge_raw_entries(json::Json& entries, const std::vector<store::TestRunSnapshot>& runs);

// Writes the store's runs into `dir`/traces-raw.json (the directory is created with its
// parents). Nothing is created when the store is empty. Errors: "create {dir}: {error}",
// "lock {path}: {error}", "write {path}: {error}". On success the line "[oracle] persisted {}
// raw trace(s) to {}" goes to the diagnostics.
[[nodiscard]] Status persist_raw_traces(const store::TestTraceStore& store, const std::filesystem::path& dir);

} // namespace tavix::engine::oracle::validate
