#pragma once
// The kinds of loop task; a kind's lower-case name is what the task shows as its stage.
#include <cstdint>
#include <string_view>

namespace tavix::studio {

enum class TaskKind : std::uint8_t {
    Generate,
    Ready,
    Verify,
    Triage,
    Survey,
    Discovery,
    Coverage,
    Testing,
    Fixing,
    Proof,
    Remodel,
};

constexpr std::string_view kind_name(TaskKind kind) {
    constexpr std::string_view names[] = {"generate", "ready",   "verify", "triage", "survey", "discovery",
                                          "coverage", "testing", "fixing", "proof",  "remodel"};
    return names[static_cast<std::uint8_t>(kind)];
}

} // namespace tavix::studio
