#pragma once
// The differential audit of one random model (testing/random_models): checked once the
// reference way (every fast path off, the slot tier off, one worker), then each other way on
// each worker count; every difference from the reference is a mismatch. On one worker the
// traces must be the same text; on more, the statistics and findings the same. A mismatch's
// report holds the seed, the way, the differences, the model as text and as IR JSON, and the
// smallest reduction of it found that still mismatches.
#include "testing/differential/check.hpp"
#include "testing/random_models/generator.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tavix::testing::differential {

struct AuditOptions {
    std::vector<std::uint16_t> workers = {1, 2, 8};
    bool general = true;    // the reference way itself on several workers
    bool fast_paths = true; // the fast paths on against off
    bool slot_tier = true;  // the slot tier on against off
    bool widening = true;   // the slot tier on with a pre-pass of a few states, so its layout widens
    bool split = false;     // the ways above on several workers with work split at every successor
    random_models::Options model;
};

struct Mismatch {
    Way way;
    std::vector<std::string> differences;
};

struct Audit {
    std::uint64_t seed = 0;
    random_models::Generated generated;
    Checked reference;
    std::vector<Mismatch> mismatches;
};

// The reference way and the ways compared with it, for a seed (the widening's pre-pass
// length is drawn from it).
Way reference_way();
std::vector<Way> ways(const AuditOptions& options, std::uint64_t seed);

engine::io::ParsedTavix parsed(const random_models::Built& built);

Audit audit(std::uint64_t seed, const AuditOptions& options);
// The same for a model given whole (read back from its text, say).
Audit audit(random_models::Generated generated, const AuditOptions& options);

// True where `model` checked `way` still differs from the reference (on several workers,
// in any of `runs` checks).
bool mismatches(const random_models::Model& model, const Way& way, int runs = 3);

// The report of an audit with mismatches: the seed, each way's differences, the model as text
// and as IR JSON, and (where `shrink_tries` > 0) the smallest model found that still
// mismatches the first way, also as text and IR JSON.
std::string report(const Audit& audit, int shrink_tries);

} // namespace tavix::testing::differential
