#pragma once
// The evidence report of a model check: groups every worker's evidence records by finding,
// keeps the record with the shortest path of each, replays its choices against a fresh copy
// of the specification and writes one KTF trace per finding into "traces" of the output
// directory (00001.ktf.json, ...): violations by invariant, then errors by code and message.
#include "engine/checker/error.hpp"
#include "engine/checker/store/store.hpp"
#include "engine/io/parsed_tavix.hpp"
#include "engine/runtime/bounds.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tavix::engine::checker::search {

using SpecProvider = std::function<io::ParsedTavix()>;

// Stores in worker order, each worker's errors before its violations. Trace files written
// before a failure stay.
[[nodiscard]] std::expected<void, ReportError> report(const std::string& source,
                                                      const std::vector<store::Store>& stores,
                                                      const std::filesystem::path& output_dir,
                                                      const SpecProvider& provider);

// The compact JSON of choices: a small index [position, bound], a big one [[bytes], [bytes]]
// (little-endian), a composite the list of its children.
std::string choices_json(const std::vector<runtime::Indexes>& choices);

} // namespace tavix::engine::checker::search
