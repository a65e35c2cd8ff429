#pragma once
// The C generator over one slot layout version (doc/slot-tier.md, "Native code"): `init`,
// `step`, the invariants, observations and state constraints as C functions of abi.hpp's form.
// The text is made from the IR's structure only: generated identifiers (`tvx_f<i>`, `t<i>`),
// integers as literals, and texts as indexes into the object's table of byte arrays; nothing of
// the user's text becomes code.
//
// Covered (doc/native-code.md has the table): integers, Booleans and texts in words;
// `iadd isub imul` by the compiler's checked builtins, `idiv imod ipow iuminus` with their
// checks; `ilt ilte igt igte eq neq`; `and or not implies iff ite`; `let` and user operators
// (inlined, a definition kept once computed); record fields and tuple items in place; `get` of a
// map over its key list; `nth`, `head`, `length` of lists; `size`, `contains` of sets as masks;
// `forall`, `exists`, `fold`, `foldl`, `size(filter(...))` over closed sets of integers, masks
// and lists; actions made of guards, `actionAll`/`and`, `ite`, `let`, user actions, `actionAny`
// and bindings over ranges, closed sets and masks, their choices asked of the picker as the slot
// closures ask them; assignments of scalars, of a variable's own words, of update chains in place
// (`replaceAt`, `set`, `put`) and of values stored whole (`append`, `tail`, `with`, `Rec`, one
// element's `union`/`exclude`). Anything else answers "leave the tier" where it is reached, as
// the slot closures' uncovered constructs do.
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
