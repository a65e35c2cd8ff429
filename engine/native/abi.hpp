#pragma once
// What the engine and a generated object agree on (doc/slot-tier.md, "Native code"): one C
// function per compiled action or predicate,
//
//     int tvx_f<i>(const tvx_word* cur, tvx_word* next, struct tvx_ctx* ctx);
//
// reading the current state's words and, for an action, writing the successor's into `next` (a
// copy of `cur` when called) and each assigned variable's bit into `ctx->assigned`. It answers
// 0 (false), 1 (true) or 2 (leave the tier: `ctx->site` and `ctx->why` say where and why, and
// the caller goes on as after a slot closure's leave). It never traps: every overflow, divisor,
// key and presence is checked. Texts are ids the caller gives in `ctx->texts`, one per text of
// the object's table (exported as byte arrays), so one object serves any worker's text table.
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
inline constexpr unsigned kAbiVersion = 1;

using Word = std::uint64_t;

// Laid out as the prelude's `struct tvx_ctx`. The picker's calls are the ones the slot closures
// make (doc/slot-tier.md, "Choices"): `pick` is `pick_point(count)` (-1: no point, a count of
// 0), `plain` the position's index (-1: not a plain position), `advance` the next value (0: it
// wrapped or was given away). Every write of `next` and of `assigned` is logged, (offset, old
// word) with the top bit of the offset set for an `assigned` word, so that a false `actionAll`
// or `actionAny` alternative rolls back to a mark; a full log leaves.
struct Context {
    const Word* texts = nullptr;
    Word* assigned = nullptr;
    std::uint32_t site = 0;
    std::uint32_t why = 0;
    void* picker = nullptr;
    long long (*pick)(void* picker, unsigned long long count) = nullptr;
    long long (*plain)(void* picker, long long point) = nullptr;
    int (*advance)(void* picker, long long point) = nullptr;
    Word* log = nullptr;
    std::uint32_t log_len = 0;
    std::uint32_t log_cap = 0;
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
    };
    std::string code;
    std::vector<std::string> texts;
    std::vector<Function> functions;
};

} // namespace tavix::engine::native
