// The second corpus: A readers-writers lock that admits in order of arrival (testing/models/models.hpp).
#include "testing/models/models.hpp"

#include "testing/models/corpus_blind.hpp"

#include <string>
#include <utility>
#include <vector>

namespace tavix::testing::models {

using engine::ir::OpQualifier;
using engine::ir::TavixEx;
using ir::numbered;
using B = IrBuilder;

namespace {

namespace rwlock {

using blind::assign;
using blind::field;
using blind::just;
using blind::keep;
using blind::range;

// Writes the whole pc map back with p's entry replaced, so the other processes keep their labels.
// An action that calls this has thereby assigned pc and must not assign it again.
TavixEx become(B& b, const char* p, const char* label) {
    return assign(b, "pc", b.app("set", {b.name("pc"), b.name(p), b.str(label)}));
}

// A writer of 0 means that nobody writes. Procs starts at 1, so 0 never clashes with a process.
TavixEx init(B& b) {
    return b.app(
        "actionAll",
        {assign(b, "pc", b.app("mapBy", {b.name("Procs"), b.lambda({"p"}, [](B& b) { return b.str("idle"); })})),
         assign(b, "queue", b.app("List", {})), assign(b, "readers", b.app("Set", {})),
         assign(b, "writer", b.integer(0))});
}

// Process p asks for the lock, to read or to write, and joins the queue.
TavixEx request(B& b) {
    // The idle guard keeps a process from asking again while it waits or holds the lock, so it has
    // at most one entry in the queue. That entry is the pair (process, kind), which admission
    // reads back as items 1 and 2.
    return b.app("actionAll",
                 {b.app("at", {b.name("p"), b.str("idle")}), become(b, "p", "waiting"),
                  assign(b, "queue", b.app("append", {b.name("queue"), b.app("Tup", {b.name("p"), b.name("kind")})})),
                  keep(b, "readers"), keep(b, "writer")});
}

// The oldest request is admitted when the lock allows it: a reader while no one writes, a
// writer while no one reads or writes. The faulty lock lets a writer in past the readers.
TavixEx admitted(B& b, bool past_readers) {
    // Uses the names h and p that admit binds. Both branches assign pc, readers and writer; the
    // queue is assigned once, outside the choice.
    TavixEx reader =
        b.app("actionAll", {assign(b, "readers", b.app("union", {b.name("readers"), just(b, b.name("p"))})),
                            become(b, "p", "reading"), keep(b, "writer")});
    // Collected in a vector because the first part, the guard on readers, is optional.
    std::vector<TavixEx> writer_parts;
    // Without this guard process 2 can become the writer while readers is {1}, a state that
    // exclusion rejects.
    if (!past_readers) writer_parts.push_back(b.app("eq", {b.name("readers"), b.app("Set", {})}));
    writer_parts.push_back(assign(b, "writer", b.name("p")));
    writer_parts.push_back(become(b, "p", "writing"));
    writer_parts.push_back(keep(b, "readers"));
    // The test for no writer applies to both kinds. If the oldest request cannot be admitted, the
    // action is disabled and those behind it wait too: a reader queued after a blocked writer does
    // not overtake it.
    return b.app("actionAll", {b.app("eq", {b.name("writer"), b.integer(0)}),
                               b.app("ite", {b.app("eq", {b.app("item", {b.name("h"), b.integer(2)}), b.str("read")}),
                                             std::move(reader), b.app("actionAll", std::move(writer_parts))}),
                               assign(b, "queue", b.app("tail", {b.name("queue")}))});
}

// The length guard stands ahead of head, so that the oldest entry is taken from a queue that has
// one. h is bound before p because p is read out of h.
TavixEx admit(B& b, bool past_readers) {
    auto oldest = [](B& b) { return b.app("head", {b.name("queue")}); };
    auto who = [](B& b) { return b.app("item", {b.name("h"), b.integer(1)}); };
    return b.app("actionAll", {b.app("igt", {b.app("length", {b.name("queue")}), b.integer(0)}),
                               b.let("h", OpQualifier::Val, oldest, [who, past_readers](B& b) {
                                   return b.let("p", OpQualifier::Val, who,
                                                [past_readers](B& b) { return admitted(b, past_readers); });
                               })});
}

// Gives up whichever hold p has, judged by its pc label. Each alternative assigns both readers and
// writer, so the state is complete whichever one applies.
TavixEx release(B& b) {
    TavixEx read_done =
        b.app("actionAll",
              {b.app("at", {b.name("p"), b.str("reading")}),
               assign(b, "readers", b.app("exclude", {b.name("readers"), just(b, b.name("p"))})), keep(b, "writer")});
    TavixEx write_done = b.app("actionAll", {b.app("at", {b.name("p"), b.str("writing")}),
                                             assign(b, "writer", b.integer(0)), keep(b, "readers")});
    // pc holds one label per process, so at most one alternative can be true; for an idle or
    // waiting p neither is, and the release is disabled.
    return b.app("actionAll", {b.app("or", {std::move(read_done), std::move(write_done)}), become(b, "p", "idle"),
                               keep(b, "queue")});
}

// Expects p to be bound by the caller, which step does with its choice from Procs.
TavixEx process_moves(B& b) {
    return b.app("actionAny", {b.app("request", {b.name("p"), b.str("read")}),
                               b.app("request", {b.name("p"), b.str("write")}), b.app("release", {b.name("p")})});
}

// Admission stands outside the choice of p, since it takes its process from the head of the queue.
TavixEx step(B& b) {
    return b.app("actionAny", {b.name("admit"), b.nondet(
                                                    "p", [](B& b) { return b.name("Procs"); }, process_moves)});
}

// Two writers at once need no check here, because writer holds a single number; holdersMatch
// compares that number with the pc labels.
TavixEx exclusion(B& b) {
    return b.app("or",
                 {b.app("eq", {b.name("writer"), b.integer(0)}), b.app("eq", {b.name("readers"), b.app("Set", {})})});
}

// The set of processes whose pc is the given label. The invariants use it to compare pc with the
// other variables, which record the same facts separately.
TavixEx procs_at(B& b, const char* label) {
    return b.app("filter", {b.name("Procs"), b.lambda({"p"}, [label](B& b) {
                                return b.app("at", {b.name("p"), b.str(label)});
                            })});
}

// A folding step: s is the set so far and e a queue entry, whose first item is the process.
TavixEx add_proc(B& b) {
    return b.app("union", {b.name("s"), just(b, b.app("item", {b.name("e"), b.integer(1)}))});
}

// Each waiting process is queued once, and only they are.
TavixEx queue_matches(B& b) {
    // Folds the queue into the set of processes in it, dropping the kind of each request.
    auto queued = [](B& b) {
        return b.app("foldl", {b.name("queue"), b.app("Set", {}), b.lambda({"s", "e"}, add_proc)});
    };
    return b.let("queued", OpQualifier::Val, queued, [](B& b) {
        // The sizes are compared because a set hides duplicates: a queue of (1, read) and (1,
        // write) gives {1}, of size 1 against a length of 2, and fails even if process 1 is
        // waiting.
        return b.app("and", {b.app("eq", {b.app("size", {b.name("queued")}), b.app("length", {b.name("queue")})}),
                             b.app("eq", {b.name("queued"), procs_at(b, "waiting")})});
    });
}

// Turns writer into a set, empty for 0, so that it can be compared with the processes labelled as
// writing. A second process with that label would make the sets differ.
TavixEx holders_match(B& b) {
    TavixEx writers =
        b.app("ite", {b.app("eq", {b.name("writer"), b.integer(0)}), b.app("Set", {}), just(b, b.name("writer"))});
    return b.app("and", {b.app("eq", {b.name("readers"), procs_at(b, "reading")}),
                         b.app("eq", {std::move(writers), procs_at(b, "writing")})});
}

} // namespace rwlock

} // namespace

// Builds the spec for processes 1 to n. The past_readers flag reaches only admit; the other
// definitions and the invariants are the same for both locks.
ParsedSpec readers_writers(B& b, int n, bool past_readers) {
    b.module("readersWriters");
    b.var("pc");
    b.var("queue");
    b.var("readers");
    b.var("writer");
    b.def("Procs", OpQualifier::Val, [n](B& b) { return blind::range(b, 1, n); });
    // Shared by the guards of request and release and by the invariants, so they all read pc in
    // the same way.
    b.def("at", OpQualifier::Def, {"p", "label"}, [](B& b) {
        return b.app("eq", {b.app("get", {b.name("pc"), b.name("p")}), b.name("label")});
    });
    b.def("init", OpQualifier::Action, rwlock::init);
    b.def("request", OpQualifier::Action, {"p", "kind"}, rwlock::request);
    b.def("admit", OpQualifier::Action, [past_readers](B& b) { return rwlock::admit(b, past_readers); });
    b.def("release", OpQualifier::Action, {"p"}, rwlock::release);
    b.def("step", OpQualifier::Action, rwlock::step);
    b.def("exclusion", OpQualifier::Val, rwlock::exclusion);
    b.def("queueMatches", OpQualifier::Val, rwlock::queue_matches);
    b.def("holdersMatch", OpQualifier::Val, rwlock::holders_match);
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    spec.invariants = {b.name("exclusion"), b.name("queueMatches"), b.name("holdersMatch")};
    return spec;
}

} // namespace tavix::testing::models
