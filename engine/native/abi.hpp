#pragma once
// What the engine and a generated object agree on (doc/slot-tier.md, "Native code"): one C
// function per compiled action or predicate,
//
//     int tvx_f<i>(const tvx_word* cur, tvx_word* next, struct tvx_ctx* ctx);
//
// reading the current state's words and, for an action, writing the successor through the
// context's journal calls (`next`, the successor's words, is read only where an update in place
// reads the presence or length an earlier update of the same chain wrote). It answers 0 (false; for the cursor: no
// further successor), 1 (true), 2 (leave the tier: `ctx->site` and `ctx->why` say where and why, and the caller goes on
// as after a slot closure's leave) or 3 (the cursor's `emit` said stop). It never traps: every overflow, divisor, key
// and presence is checked. Texts are ids the caller gives in `ctx->texts`, one per text of the object's table (exported
// as byte arrays), so one object serves any worker's text table.
//
// The object exports: `tvx_abi` (kAbiVersion), `tvx_function_count`, `tvx_functions`,
// `tvx_text_count`, `tvx_texts` and `tvx_text_lengths`; the loader checks each against the
// source it was made from.
#include "engine/slots/program.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::engine::native {

// Bumped whenever the generated code's conventions change: part of every object's key.
inline constexpr unsigned kAbiVersion = 3;

using Word = std::uint64_t;

// Laid out as the prelude's `struct tvx_ctx`. The picker's calls are the ones the slot closures
// make (doc/slot-tier.md, "Choices"): `pick` is `pick_point(count)` (-1: no point, a count of
// 0), `plain` the position's index (-1: not a plain position), `advance` the next value (0: it
// wrapped or was given away). The successor is written through the search's journal (`write`,
// `assign`; `mark` and `rollback` for a false `actionAll` or `actionAny` alternative and the
// cursor's next value). With `emit` set the function is the successor cursor: each successor is
// handed to `emit` (1: stop here, 0: go on at the deepest point that advances).
struct Context {
    const Word* texts = nullptr;
    std::uint32_t site = 0;
    std::uint32_t why = 0;
    void* picker = nullptr;
    long long (*pick)(void* picker, unsigned long long count) = nullptr;
    long long (*plain)(void* picker, long long point) = nullptr;
    int (*advance)(void* picker, long long point) = nullptr;
    void* journal = nullptr;
    void (*write)(void* journal, unsigned int offset, Word word) = nullptr;
    void (*assign)(void* journal, unsigned int var) = nullptr;
    long long (*mark)(void* journal) = nullptr;
    void (*rollback)(void* journal, long long mark) = nullptr;
    void* emit_context = nullptr;
    int (*emit)(void* emit_context) = nullptr;
    // Whether this evaluation assigned the variable already (an update in place then starts
    // from the state's words, as a second assignment does).
    int (*assigned)(void* journal, unsigned int var) = nullptr;
    // The code's own count of its journal calls (and of `emit`s), so that a rollback to a mark
    // with nothing written since is skipped.
    unsigned long long writes = 0;
};
using Function = int (*)(const Word* cur, Word* next, Context* ctx);

// The answers as the C functions give them are slots::Answer's values.
static_assert(static_cast<int>(slots::Answer::False) == 0 && static_cast<int>(slots::Answer::True) == 1 &&
              static_cast<int>(slots::Answer::Leave) == 2);

// The text every generated file starts with: the types above in C, no header included.
std::string_view c_prelude();

// A generated file: its C text, the texts it names (by index, as `tvx_texts` lists them) and
// what each function is.
struct NativeSource {
    enum class Role : std::uint8_t { Init, Step, Invariant, Observation, Constraint };
    struct Function {
        Role role = Role::Step;
        std::size_t index = 0; // among the properties of its role
        // No construct of it leaves for want of a lowering (it may still leave on a check).
        bool complete = true;
        // An action whose cursor may go on after a successor (no binding's body false after
        // writing: the step from its top would drop those writes), as `SlotAction::resumable`.
        bool resumable = true;
        // Where it is not complete: each construct met that has no lowering, as
        // "<opcode or kind> at <IR id>" under the construct it is in (for the tests' printout).
        std::vector<std::string> uncovered;
    };
    std::string code;
    std::vector<std::string> texts;
    std::vector<Function> functions;
};

} // namespace tavix::engine::native
