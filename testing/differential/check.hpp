#pragma once
// One model check of a specification, run in this process one way (the engine's fast paths
// all on or all off, the model checker's slot tier on or off, how many workers), and what it
// gave: the statistics, each trace file's text with the time of its making blanked, each
// finding (status, invariant, occurrences, whether its trace shows an error) and each error's
// whole text with its "#trace" ids.
#include "engine/io/model_check_records.hpp"
#include "engine/io/parsed_tavix.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace tavix::testing::differential {

struct Way {
    std::string name;
    bool fast_paths = true; // every switch of engine/runtime/fast_paths.hpp on, or every one off
    bool slot_tier = false;
    std::size_t pre_pass = 0; // the tier's pre-pass in states; 0: the engine's own
    bool split = false;       // work split off at every successor (the search's test hook)
    std::uint16_t workers = 1;
};

struct Checked {
    std::string failure; // the check's own error text, where it gave one
    engine::io::ModelCheckStatistics stats;
    std::map<std::string, std::string> traces;   // file name -> text
    std::map<std::string, std::string> findings; // file name -> finding
    std::map<std::string, std::string> errors;   // file name -> the error's JSON text
};

// The fast paths are process-wide switches: checks run one at a time. The check writes into a
// temporary folder, or into `keep` (made where missing) where given, and leaves it there.
Checked check(const engine::io::ParsedTavix& spec, const Way& way, const std::filesystem::path& keep = {});

// "workers 2, slot tier on" and the like.
std::string describe(const Way& way);

} // namespace tavix::testing::differential
