/*
 * Builds small specifications with IrBuilder and turns each into two JSON texts. A build function
 * declares modules and definitions, then makes the name nodes that fill a ParsedSpec;
 * fixture_texts runs it on a new builder and prints both the modules and that record. Names
 * resolve against what has been declared so far, so definitions come before their uses. Moving a
 * builder call changes the ids and with them the committed files.
 */
#include "testing/ir_builder/fixtures.hpp"

#include <nlohmann/json.hpp>

namespace tavix::testing::ir {

using engine::ir::OpQualifier;
using B = IrBuilder;

namespace {

// Ids are handed out in the order of the builder calls, so the parts are built one by one.
ParsedSpec counter(B& b) {
    b.module("counter");
    b.var("x");
    // Elements of a braced list are evaluated left to right, so x gets its id before 0, and the
    // assign node gets one after both. Plain function arguments would have no such fixed order.
    b.def("init", OpQualifier::Action, [](B& b) { return b.app("assign", {b.name("x"), b.integer(0)}); });
    b.def("step", OpQualifier::Action, [](B& b) {
        return b.app("assign", {b.name("x"), b.app("iadd", {b.name("x"), b.integer(1)})});
    });
    // The step has no upper bound, so x runs 0, 1, 2, 3, 4, 5 and this first fails after the fifth
    // step.
    b.def("inv", OpQualifier::Val, [](B& b) { return b.app("ilt", {b.name("x"), b.integer(5)}); });
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    spec.invariants.push_back(b.name("inv"));
    spec.observations.push_back(b.name("x"));
    return spec;
}

ParsedSpec choice(B& b) {
    b.module("choice");
    b.var("x");
    b.def("init", OpQualifier::Action, [](B& b) {
        return b.nondet(
            "v",
            [](B& b) {
                return b.app("Set", {b.integer(1), b.integer(2), b.integer(3)});
            },
            [](B& b) {
                return b.app("assign", {b.name("x"), b.name("v")});
            });
    });
    b.def("step", OpQualifier::Action, [](B& b) {
        return b.nondet(
            "d",
            [](B& b) {
                return b.app("to", {b.integer(1), b.integer(3)});
            },
            [](B& b) {
                return b.app("assign", {b.name("x"), b.app("iadd", {b.name("x"), b.name("d")})});
            });
    });
    // Holds in every state: the smallest start is 1 and the smallest increment is 1, so x never
    // drops below 1.
    b.def("positive", OpQualifier::Val, [](B& b) { return b.app("igt", {b.name("x"), b.integer(0)}); });
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    spec.invariants.push_back(b.name("positive"));
    return spec;
}

// The structures' init, step and invariant as functions of their own: clang-format lays out a
// lambda nested in a call again for every layout it tries for the call.
TavixEx structures_init(B& b) {
    return b.app("actionAll",
                 {b.app("assign", {b.name("r"), b.app("Rec", {b.str("a"), b.integer(1), b.str("b"), b.boolean(true)})}),
                  b.app("assign", {b.name("m"), b.app("Map", {b.app("Tup", {b.integer(1), b.str("one")})})}),
                  b.app("assign", {b.name("s"), b.app("variant", {b.str("None"), b.app("Rec", {})})})});
}

TavixEx some_incremented(B& b) {
    return b.app("variant", {b.str("Some"), b.app("incr", {b.name("v")})});
}

TavixEx some_zero(B& b) {
    return b.app("variant", {b.str("Some"), b.integer(0)});
}

// From the initial state, r.a goes 1, 2, 3; m gains key 2 in the first step and keeps the same two
// entries afterwards; s goes None, Some(0), Some(1), so both match arms are used.
TavixEx structures_step(B& b) {
    auto bump = [](B& b) {
        return b.app("with", {b.name("r"), b.str("a"), b.app("incr", {b.app("field", {b.name("r"), b.str("a")})})});
    };
    auto some = [](B& b) {
        return b.app("matchVariant", {b.name("s"), b.str("Some"), b.lambda({"v"}, some_incremented), b.str("None"),
                                      b.lambda({"_"}, some_zero)});
    };
    return b.app("actionAll", {b.app("assign", {b.name("r"), bump(b)}),
                               b.app("assign", {b.name("m"), b.app("put", {b.name("m"), b.integer(2), b.str("two")})}),
                               b.app("assign", {b.name("s"), some(b)})});
}

// The let binds a to r.a, which starts at 1: the invariant holds through nine steps (a = 10) and
// fails after the tenth (a = 11).
TavixEx structures_small(B& b) {
    auto a = [](B& b) { return b.app("field", {b.name("r"), b.str("a")}); };
    auto at_most_10 = [](B& b) { return b.app("ilte", {b.name("a"), b.integer(10)}); };
    return b.let("a", OpQualifier::Val, a, at_most_10);
}

ParsedSpec structures(B& b) {
    b.module("structures");
    b.var("r");
    b.var("m");
    b.var("s");
    // Must precede init and step: app looks its opcode up at the moment of the call and, finding
    // nothing, leaves out the table entry without failing.
    b.def("incr", OpQualifier::PureDef, {"n"}, [](B& b) { return b.app("iadd", {b.name("n"), b.integer(1)}); });
    b.def("init", OpQualifier::Action, structures_init);
    b.def("step", OpQualifier::Action, structures_step);
    b.def("small", OpQualifier::Val, structures_small);
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    spec.invariants.push_back(b.name("small"));
    spec.observations.push_back(b.name("r"));
    spec.observations.push_back(b.name("m"));
    return spec;
}

ParsedSpec instance(B& b) {
    // Runs twice, once for Counter itself and once inside instance for main, so main gets its own
    // N, x and definitions with new ids.
    auto members = [](B& b) {
        b.constant("N");
        b.var("x");
        b.def("init", OpQualifier::Action, [](B& b) { return b.app("assign", {b.name("x"), b.integer(0)}); });
        b.def("step", OpQualifier::Action, [](B& b) {
            return b.app("assign", {b.name("x"), b.app("iadd", {b.name("x"), b.name("N")})});
        });
        b.def("bounded", OpQualifier::Val, [](B& b) {
            return b.app("ilte", {b.name("x"), b.app("imul", {b.name("N"), b.integer(10)})});
        });
    };
    // Opening main first makes it the builder's main module and the first one in the output. The
    // later call with the same name returns to it.
    b.module("main");
    b.module("Counter");
    members(b);
    b.module("main");
    // With N = 3, x goes 0, 3, 6 and bounded allows up to 30, so it fails at 33, after eleven
    // steps.
    b.instance("Counter", {{"N", [](B& b) { return b.integer(3); }}}, members);
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    spec.invariants.push_back(b.name("bounded"));
    spec.observations.push_back(b.name("x"));
    return spec;
}

} // namespace

const std::vector<Fixture>& fixtures() {
    static const std::vector<Fixture> all = {
        {"counter", counter},
        {"choice", choice},
        {"structures", structures},
        {"instance", instance},
    };
    return all;
}

std::string pretty_in_order(const std::string& compact) {
    // The ordered type keeps members as parsed; the plain json type would sort them by name,
    // putting "10" before "9".
    return nlohmann::ordered_json::parse(compact).dump(2) + "\n";
}

FixtureTexts fixture_texts(const Fixture& f) {
    IrBuilder b;
    // The build has to run before either text is made. It also creates the record's name nodes,
    // whose entries go into the one table that both texts print.
    ParsedSpec spec = f.build(b);
    return FixtureTexts{pretty_in_order(b.output_json()), pretty_in_order(b.parsed_json(spec))};
}

std::filesystem::path fixtures_dir() {
    return TAVIX_IR_FIXTURES_DIR;
}

} // namespace tavix::testing::ir
