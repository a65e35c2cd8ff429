#pragma once
// The depth-first model check: every state the specification's init and step actions can
// reach, explored on worker threads that share one fingerprint set and steal untried choices
// from each other; evidence becomes counterexample traces in "traces" of the output
// directory, and the summed counts are the result.
#include "engine/checker/error.hpp"
#include "engine/checker/search/statistics.hpp"
#include "engine/checker/search/undo_codes.hpp"
#include "engine/io/parsed_tavix.hpp"
#include "engine/slots/inference.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace tavix::engine::checker::search {

// When the slot tier answers state checks by the words they read and by their parts: tried once
// a worker has visited enough states and kept where its trial gains (`Tried`); tests only: tried
// from the first state for a few states (`Soon`), tried from the first state and kept whatever
// it finds (`Always`), or so from the first count flushed in the search's middle (`Later`, after
// 4,096 states seen); never (`Never`, the checks carried by variables or not at all).
enum class CheckParts : std::uint8_t { Tried, Soon, Always, Later, Never };

// When the slot search takes a successor's New/Present answer late, the set's line fetched
// meanwhile: once the set is large (checked ahead, or entered while few of the set's answers are
// Present), at every successor the recent fingerprints do not hold (checked ahead where its checks
// allow, else entered), never, or at every such successor once it has entered its level
// (`Entered`, never checked ahead).
enum class LateAnswers : std::uint8_t { Weighed, Always, Never, Entered };

inline constexpr std::uint64_t kDefaultSetBytes = std::uint64_t{8} << 30;

struct ModelCheckConfig {
    std::string source;
    io::ParsedTavix parsed;
    std::filesystem::path output_dir;
    std::chrono::nanoseconds metrics_interval{0}; // zero: no reporter
    std::uint64_t set_bytes = kDefaultSetBytes;
    std::uint16_t workers = 1;
    // The distinct old values each worker's undo log names by code: no request sets it; tests
    // lower it to fill the table on a short path.
    std::size_t undo_codes = UndoCodes::kCapacity;
    // Tests only, no request sets it: each worker splits its work at every successor where a
    // split gives some, as if a thief had asked, and hands it to the next thief that asks or
    // runs it itself after its unit, so that work changes hands at every place it can.
    bool split_at_every_successor = false;
    // The slot tier (doc/slot-tier.md), on by default: each worker holds its states in a fixed
    // layout of words and runs the compiled slot form where it has one, today's closures
    // elsewhere, with the same results. A specification it does not serve (doc/slot-tier.md,
    // "What runs without the tier") runs today's search whatever this says; false runs today's
    // search for every specification (the reference the tier is checked against).
    bool slot_tier = true;
    // With the slot tier: the step as native code where it is covered (doc/native-code.md), off
    // by default (it needs a C compiler at run time); no compiler runs the closures, said once
    // on standard error.
    bool native_code = false;
    // Tests only, no request sets it: the most states the slot tier's pre-pass explores to learn
    // the layout, lowered so that a short run widens its layout as it goes.
    std::size_t slot_pre_pass = slots::kPrePassStates;
    // Tests only, no request sets it: when the state checks are answered by words and parts.
    CheckParts slot_check_parts = CheckParts::Tried;
    // Tests only, no request sets it: when a successor's answer is taken once it is entered.
    LateAnswers slot_late_answers = LateAnswers::Weighed;
    // Tests only, no request sets it: where not null, the successors the slot tier's workers
    // answered by their words (seen lately, no fingerprint made) are added here.
    std::atomic<std::uint64_t>* slot_words_held = nullptr;
};

// Runs on the calling thread until the search and the report are done. The temporary work
// directory ".tmpXXXXXX" inside output_dir is gone when it returns, on every path.
[[nodiscard]] Outcome<Statistics> model_check(ModelCheckConfig config);

} // namespace tavix::engine::checker::search
