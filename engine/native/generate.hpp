#pragma once
// The C generator over one slot layout version (doc/slot-tier.md, "Native code"): `init`,
// `step`, the invariants, observations and state constraints as C functions of abi.hpp's form.
// The text is made from the IR's structure only: generated identifiers (`tvx_f<i>`, `t<i>`),
// integers as literals, and texts as indexes into the object's table of byte arrays; nothing of
// the user's text becomes code.
//
// The first subset: integers, Booleans and texts in words; `iadd isub imul` by the compiler's
// checked builtins, `idiv imod ipow iuminus` with their checks; `ilt ilte igt igte eq neq`;
// `and or not implies iff ite`; `let` and user operators (inlined, a definition kept once
// computed); record fields and tuple items of a state variable's words; `get` of a map over its
// key list, the key's slot and presence checked; `size` of a set node by popcount and `length`
// of a list node's length word; actions made of guards, `actionAll`/`and`, `ite`, `let`, user
// actions, `assign` of a scalar or of a variable's own words, `actionAny` and bindings over a
// range, their choices asked of the picker as the slot closures ask them. Anything
// else answers "leave the tier" where it is reached, as the slot closures' uncovered constructs
// do.
#include "engine/io/parsed_tavix.hpp"
#include "engine/native/abi.hpp"
#include "engine/slots/layout.hpp"

namespace tavix::engine::native {

// The functions of `parsed` that the subset reaches at all (a function whose top is not covered
// is left out: the closures run it), in the order init, step, invariants, observations,
// constraints. Interns the texts it compares into the layout's text table, as the slot compiler
// does.
NativeSource generate(const io::ParsedTavix& parsed, const slots::Layout& layout);

// The C text's identifiers and literals only; for tests: one expression as a predicate
// function's body (`role` Invariant, index 0).
NativeSource generate_predicate(const io::ParsedTavix& parsed, const slots::Layout& layout, const ir::TavixEx& e);

} // namespace tavix::engine::native
