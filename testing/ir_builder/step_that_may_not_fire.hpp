#pragma once
// The model of a step that may not fire, for the tests that hold every driver of the evaluator
// (samples, replays, mutants, the behaviour comparison) to leaving none of its writes behind.
#include "testing/ir_builder/ir_builder.hpp"

namespace tavix::testing::ir {

// Module `w`: `y` from 0, `x` never assigned by the init. The step draws 0 or 1; on 0 it writes
// `x` and then cannot fire, on 1 it takes `other`, which leaves `x` unassigned. A drawn value
// rather than a nondeterministic binding, which would try the other alternative when the first
// is false.
inline void define_step_that_may_not_fire(IrBuilder& b, engine::ir::TavixEx (*other)(IrBuilder&)) {
    b.module("w");
    b.var("x");
    b.var("y");
    b.def("init", engine::ir::OpQualifier::Action, [](IrBuilder& b) {
        return b.app("assign", {b.name("y"), b.integer(0)});
    });
    b.def("step", engine::ir::OpQualifier::Action, [other](IrBuilder& b) {
        engine::ir::TavixEx drawn = b.app("oneOf", {b.app("Set", {b.integer(0), b.integer(1)})});
        engine::ir::TavixEx stuck = b.app("and", {b.app("assign", {b.name("x"), b.integer(1)}), b.boolean(false)});
        engine::ir::TavixEx alternative = other(b);
        return b.app("ite", {b.app("eq", {std::move(drawn), b.integer(0)}), std::move(stuck), std::move(alternative)});
    });
}

// The alternative that counts `y` up.
inline engine::ir::TavixEx count_y(IrBuilder& b) {
    return b.app("assign", {b.name("y"), b.app("iadd", {b.name("y"), b.integer(1)})});
}

} // namespace tavix::testing::ir
