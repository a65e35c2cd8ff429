// Prints the compiled specification record ("parsed" of a model-check request) of one of the
// benchmark models, built as the compiler would:
//   counters K M       K counters modulo M, one incremented per step (M^K states)
//   mutex N [sym]      N processes with a lock; "sym" declares the process ids symmetric
//   philosophers N     N dining philosophers, left fork first
// bench/model_check_vs_spin writes the same models in Promela.
#include "testing/ir_builder/ir_builder.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using tavix::engine::ir::OpQualifier;
using tavix::engine::ir::TavixEx;
using B = tavix::testing::ir::IrBuilder;
using tavix::testing::ir::ParsedSpec;

std::string num(int i) {
    return std::to_string(i);
}

ParsedSpec counters(B& b, int k, int m) {
    b.module("counters");
    for (int i = 0; i < k; ++i) b.var("x" + num(i));
    b.def("init", OpQualifier::Action, [k](B& b) {
        std::vector<TavixEx> parts;
        for (int i = 0; i < k; ++i) parts.push_back(b.app("assign", {b.name("x" + num(i)), b.integer(0)}));
        return b.app("actionAll", std::move(parts));
    });
    b.def("step", OpQualifier::Action, [k, m](B& b) {
        std::vector<TavixEx> alts;
        for (int i = 0; i < k; ++i) {
            std::vector<TavixEx> parts;
            for (int j = 0; j < k; ++j) {
                TavixEx v = j == i ? b.app("imod", {b.app("iadd", {b.name("x" + num(j)), b.integer(1)}), b.integer(m)})
                                   : b.name("x" + num(j));
                parts.push_back(b.app("assign", {b.name("x" + num(j)), std::move(v)}));
            }
            alts.push_back(b.app("actionAll", std::move(parts)));
        }
        return b.app("actionAny", std::move(alts));
    });
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    return spec;
}

TavixEx proc(B& b, int i) {
    return b.app("variant", {b.str("P" + num(i)), b.app("Tup", {})});
}

TavixEx procs(B& b, int n) {
    std::vector<TavixEx> all;
    for (int i = 0; i < n; ++i) all.push_back(proc(b, i));
    return b.app("Set", std::move(all));
}

// pc: process -> 0 idle, 1 waiting, 2 critical; lock: the set of holders.
ParsedSpec mutex(B& b, int n, bool sym) {
    b.module("mutex");
    b.var("pc");
    b.var("lock");
    b.def("init", OpQualifier::Action, [n](B& b) {
        std::vector<TavixEx> entries;
        for (int i = 0; i < n; ++i) entries.push_back(b.app("Tup", {proc(b, i), b.integer(0)}));
        return b.app("actionAll", {b.app("assign", {b.name("pc"), b.app("Map", std::move(entries))}),
                                   b.app("assign", {b.name("lock"), b.app("Set", {})})});
    });
    b.def("step", OpQualifier::Action, [n](B& b) {
        return b.nondet(
            "p", [n](B& b) { return procs(b, n); },
            [](B& b) {
                auto at = [&b](int v) {
                    return b.app("eq", {b.app("get", {b.name("pc"), b.name("p")}), b.integer(v)});
                };
                auto set_pc = [&b](int v) {
                    return b.app("assign", {b.name("pc"), b.app("put", {b.name("pc"), b.name("p"), b.integer(v)})});
                };
                return b.app(
                    "actionAny",
                    {b.app("actionAll", {at(0), set_pc(1), b.app("assign", {b.name("lock"), b.name("lock")})}),
                     b.app("actionAll", {at(1), b.app("eq", {b.name("lock"), b.app("Set", {})}), set_pc(2),
                                         b.app("assign", {b.name("lock"), b.app("Set", {b.name("p")})})}),
                     b.app("actionAll", {at(2), set_pc(0), b.app("assign", {b.name("lock"), b.app("Set", {})})})});
            });
    });
    b.def("exclusive", OpQualifier::Val, [](B& b) {
        return b.app("ilte", {b.app("size", {b.name("lock")}), b.integer(1)});
    });
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    spec.invariants.push_back(b.name("exclusive"));
    if (sym) spec.symmetry.push_back(b.app("permutations", {procs(b, n)}));
    return spec;
}

// phil i: 0 thinking, 1 holding the left fork, 2 eating; fork i: held or not.
ParsedSpec philosophers(B& b, int n) {
    b.module("philosophers");
    for (int i = 0; i < n; ++i) {
        b.var("ph" + num(i));
        b.var("fork" + num(i));
    }
    b.def("init", OpQualifier::Action, [n](B& b) {
        std::vector<TavixEx> parts;
        for (int i = 0; i < n; ++i) {
            parts.push_back(b.app("assign", {b.name("ph" + num(i)), b.integer(0)}));
            parts.push_back(b.app("assign", {b.name("fork" + num(i)), b.boolean(false)}));
        }
        return b.app("actionAll", std::move(parts));
    });
    b.def("step", OpQualifier::Action, [n](B& b) {
        std::vector<TavixEx> alts;
        for (int i = 0; i < n; ++i) {
            const int left = i, right = (i + 1) % n;
            auto keep_all_but = [&](std::vector<TavixEx> parts, std::vector<std::string> changed) {
                for (int j = 0; j < n; ++j)
                    for (const std::string& v : {"ph" + num(j), "fork" + num(j)})
                        if (std::find(changed.begin(), changed.end(), v) == changed.end())
                            parts.push_back(b.app("assign", {b.name(v), b.name(v)}));
                return b.app("actionAll", std::move(parts));
            };
            const std::string ph = "ph" + num(i), fl = "fork" + num(left), fr = "fork" + num(right);
            alts.push_back(keep_all_but({b.app("eq", {b.name(ph), b.integer(0)}), b.app("not", {b.name(fl)}),
                                         b.app("assign", {b.name(ph), b.integer(1)}),
                                         b.app("assign", {b.name(fl), b.boolean(true)})},
                                        {ph, fl}));
            alts.push_back(keep_all_but({b.app("eq", {b.name(ph), b.integer(1)}), b.app("not", {b.name(fr)}),
                                         b.app("assign", {b.name(ph), b.integer(2)}),
                                         b.app("assign", {b.name(fr), b.boolean(true)})},
                                        {ph, fr}));
            alts.push_back(keep_all_but(
                {b.app("eq", {b.name(ph), b.integer(2)}), b.app("assign", {b.name(ph), b.integer(0)}),
                 b.app("assign", {b.name(fl), b.boolean(false)}), b.app("assign", {b.name(fr), b.boolean(false)})},
                {ph, fl, fr}));
        }
        return b.app("actionAny", std::move(alts));
    });
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    return spec;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    B b;
    ParsedSpec spec;
    if (args.size() == 3 && args[0] == "counters") {
        spec = counters(b, std::atoi(args[1].c_str()), std::atoi(args[2].c_str()));
    } else if ((args.size() == 2 || args.size() == 3) && args[0] == "mutex") {
        spec = mutex(b, std::atoi(args[1].c_str()), args.size() == 3 && args[2] == "sym");
    } else if (args.size() == 2 && args[0] == "philosophers") {
        spec = philosophers(b, std::atoi(args[1].c_str()));
    } else {
        std::fprintf(stderr, "usage: model_check_models counters K M | mutex N [sym] | philosophers N\n");
        return 2;
    }
    const std::string text = b.parsed_json(spec);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
