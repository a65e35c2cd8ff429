// The second corpus: Go-back-N over lossy channels (testing/models/models.hpp).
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

namespace window {

using blind::assign;
using blind::field;
using blind::just;
using blind::keep;
using blind::range;

// Reads one field of the sender record, base or next.
TavixEx sender(B& b, const char* f) {
    return field(b, b.name("sender"), f);
}

TavixEx receiver(B& b, const char* f) {
    return field(b, b.name("receiver"), f);
}

TavixEx plus(B& b, TavixEx a, int k) {
    return b.app("iadd", {std::move(a), b.integer(k)});
}

// base is the first frame not known to be acknowledged, next the one to send, expected the one the
// receiver waits for. All three are plain counts that never wrap; only the numbers put on the
// channels go through seqOf.
TavixEx init(B& b) {
    return b.app(
        "actionAll",
        {assign(b, "sender", b.app("Rec", {b.str("base"), b.integer(0), b.str("next"), b.integer(0)})),
         assign(b, "receiver", b.app("Rec", {b.str("expected"), b.integer(0), b.str("delivered"), b.app("List", {})})),
         assign(b, "frames", b.app("List", {})), assign(b, "acks", b.app("List", {}))});
}

// The list without its element at i.
TavixEx remove_at(B& b) {
    // The end of a slice is exclusive. For a list of a, b, c and i = 1 the parts are [a] and [c].
    return b.app("concat", {b.app("slice", {b.name("l"), b.integer(0), b.name("i")}),
                            b.app("slice", {b.name("l"), plus(b, b.name("i"), 1), b.app("length", {b.name("l")})})});
}

// The one limit for both channels, frames and acks; l is the list being tested.
TavixEx room(B& b, int capacity) {
    return b.app("ilt", {b.app("length", {b.name("l")}), b.integer(capacity)});
}

// The next frame of the window, while the window and the channel have room.
TavixEx send_frame(B& b, int messages, int window) {
    // The frame carries the wrapped number, while the data is looked up by the full one. The
    // receiver sees only the wrapped number, so it can mistake one frame for another if numbers
    // repeat too soon.
    TavixEx frame = b.app("Rec", {b.str("seq"), b.app("seqOf", {b.name("k")}), b.str("data"),
                                  b.app("nth", {b.name("Input"), b.name("k")})});
    // The guard on messages keeps k inside Input. The guard on the window allows k from base up to
    // base + window - 1: with base 1 and window 2, frames 1 and 2 may go but not 3.
    return b.app("actionAll",
                 {b.app("ilt", {b.name("k"), b.integer(messages)}),
                  b.app("ilt", {b.name("k"), plus(b, sender(b, "base"), window)}), b.app("room", {b.name("frames")}),
                  assign(b, "frames", b.app("append", {b.name("frames"), std::move(frame)})),
                  assign(b, "sender", b.app("with", {b.name("sender"), b.str("next"), plus(b, b.name("k"), 1)})),
                  keep(b, "receiver"), keep(b, "acks")});
}

// Binds k to the sender's next, which send_frame uses as the frame to send and to advance from.
TavixEx send(B& b, int messages, int window) {
    return b.let(
        "k", OpQualifier::Val, [](B& b) { return sender(b, "next"); },
        [messages, window](B& b) { return send_frame(b, messages, window); });
}

// The timer runs out: the whole window is sent again.
TavixEx timeout(B& b) {
    // Sends nothing itself: next falls back to base and later send steps put the frames on the
    // channel again. Copies already there stay, so duplicates can arrive. The guard rules out a
    // timeout that would change nothing.
    return b.app("actionAll", {b.app("igt", {sender(b, "next"), sender(b, "base")}),
                               assign(b, "sender", b.app("with", {b.name("sender"), b.str("next"), sender(b, "base")})),
                               keep(b, "receiver"), keep(b, "frames"), keep(b, "acks")});
}

// Removes the element at the chosen i from one channel. The other channel is named by the caller
// because it still has to be assigned.
TavixEx lost(B& b, const char* var, const char* other) {
    return b.app("actionAll", {assign(b, var, b.app("removeAt", {b.name(var), b.name("i")})), keep(b, other),
                               keep(b, "sender"), keep(b, "receiver")});
}

// Any position may be lost, not just the oldest. An empty channel has no index to choose.
TavixEx lose(B& b, const char* var, const char* other) {
    return b.nondet(
        "i", [var](B& b) { return b.app("indices", {b.name(var)}); },
        [var, other](B& b) { return lost(b, var, other); });
}

// An ack for a, dropped when the channel back is full.
TavixEx ack_with(B& b) {
    // Keeping the list as it is lets the frame be consumed even when there is no room, with the
    // same effect as an ack lost on the way.
    return b.app("ite",
                 {b.app("room", {b.name("acks")}), b.app("append", {b.name("acks"), b.name("a")}), b.name("acks")});
}

// The oldest frame arrives: the expected one is delivered and acknowledged by the next number
// expected; any other is dropped and the number expected sent again.
TavixEx arrived(B& b) {
    // Compares wrapped numbers only. With modulus 3 and e = 3, a frame with number 0 is taken as
    // the expected one.
    TavixEx in_order = b.app("eq", {field(b, b.name("f"), "seq"), b.app("seqOf", {b.name("e")})});
    // Delivers the data and acknowledges with e + 1, so an ack names the next frame wanted and
    // covers all those before it.
    TavixEx taken =
        b.app("actionAll",
              {assign(b, "receiver",
                      b.app("Rec", {b.str("expected"), plus(b, b.name("e"), 1), b.str("delivered"),
                                    b.app("append", {receiver(b, "delivered"), field(b, b.name("f"), "data")})})),
               assign(b, "acks", b.app("ackWith", {b.app("seqOf", {plus(b, b.name("e"), 1)})}))});
    // Repeating the ack for e matters when earlier acks were lost: without it the sender would
    // resend the same window with no way to learn that it had arrived.
    TavixEx dropped =
        b.app("actionAll", {keep(b, "receiver"), assign(b, "acks", b.app("ackWith", {b.app("seqOf", {b.name("e")})}))});
    return b.app("actionAll", {b.app("ite", {std::move(in_order), std::move(taken), std::move(dropped)}),
                               assign(b, "frames", b.app("tail", {b.name("frames")})), keep(b, "sender")});
}

// Binds the oldest frame to f and the expected count to e, the names that arrived reads. The
// length guard keeps head and tail off an empty channel.
TavixEx deliver(B& b) {
    auto oldest = [](B& b) { return b.app("head", {b.name("frames")}); };
    auto expected = [](B& b) { return receiver(b, "expected"); };
    return b.app("actionAll", {b.app("igt", {b.app("length", {b.name("frames")}), b.integer(0)}),
                               b.let("f", OpQualifier::Val, oldest,
                                     [expected](B& b) { return b.let("e", OpQualifier::Val, expected, arrived); })});
}

// Tests whether candidate k has the wrapped number a carried by the ack.
TavixEx acked_by(B& b) {
    return b.app("eq", {b.app("seqOf", {b.name("k")}), b.name("a")});
}

// Folding step that keeps the larger of k and the value so far, m.
TavixEx later(B& b) {
    return b.app("ite", {b.app("igt", {b.name("k"), b.name("m")}), b.name("k"), b.name("m")});
}

// The oldest ack arrives: the window moves up to the frame it names, if one is outstanding.
TavixEx ack_arrived(B& b) {
    // Candidates for the new base run from base + 1 to next, at most window consecutive counts, so
    // no two share a wrapped number. With base 1, next 3 and modulus 3, ack 0 matches 3 and moves
    // base there; ack 1 repeats the present base and matches none.
    TavixEx outstanding = b.app("to", {plus(b, sender(b, "base"), 1), sender(b, "next")});
    TavixEx named = b.app("filter", {std::move(outstanding), b.lambda({"k"}, acked_by)});
    // Starting the fold at base leaves the window in place when nothing matches, as after a
    // timeout has made next equal to base.
    TavixEx base = b.app("fold", {std::move(named), sender(b, "base"), b.lambda({"m", "k"}, later)});
    return b.app("actionAll",
                 {assign(b, "sender", b.app("with", {b.name("sender"), b.str("base"), std::move(base)})),
                  assign(b, "acks", b.app("tail", {b.name("acks")})), keep(b, "receiver"), keep(b, "frames")});
}

// Binds the oldest ack to a for ack_arrived, which also removes it from the channel, whether or
// not it moved the window.
TavixEx take_ack(B& b) {
    auto oldest = [](B& b) { return b.app("head", {b.name("acks")}); };
    return b.app("actionAll", {b.app("igt", {b.app("length", {b.name("acks")}), b.integer(0)}),
                               b.let("a", OpQualifier::Val, oldest, ack_arrived)});
}

TavixEx step(B& b) {
    return b.app("actionAny", {b.name("send"), b.name("timeout"), b.name("deliver"), b.name("takeAck"),
                               b.name("loseFrame"), b.name("loseAck")});
}

// What was delivered must be a prefix of Input. The length is bounded first, so that the slice
// below stays within Input.
TavixEx in_order(B& b, int messages) {
    return b.app(
        "and",
        {b.app("ilte", {b.app("length", {receiver(b, "delivered")}), b.integer(messages)}),
         b.app("eq", {receiver(b, "delivered"),
                      b.app("slice", {b.name("Input"), b.integer(0), b.app("length", {receiver(b, "delivered")})})})});
}

// The last part says that the sender never counts a frame as acknowledged before the receiver has
// taken it.
TavixEx window_bounds(B& b, int window) {
    return b.app("and", {b.app("ilte", {sender(b, "base"), sender(b, "next")}),
                         b.app("ilte", {sender(b, "next"), plus(b, sender(b, "base"), window)}),
                         b.app("ilte", {sender(b, "base"), receiver(b, "expected")})});
}

} // namespace window

} // namespace

ParsedSpec sliding_window(B& b, int messages, int window, int capacity, bool short_numbers) {
    // With window 2 the modulus is 3, or 2 for short numbers. With 2, if frames 0 and 1 arrive and
    // their acks are lost, the resent frame 0 has the number of the expected frame 2 and is
    // delivered again, which breaks inOrder.
    const int modulus = short_numbers ? window : window + 1;
    b.module("slidingWindow");
    b.var("sender");
    b.var("receiver");
    b.var("frames");
    b.var("acks");
    // One string per message, built from its index, so that a frame delivered in the wrong place
    // shows up in the comparison with Input.
    b.def("Input", OpQualifier::Val, [messages](B& b) {
        std::vector<TavixEx> data;
        for (int i = 0; i < messages; ++i) data.push_back(b.str(numbered("m", i)));
        return b.app("List", std::move(data));
    });
    b.def("seqOf", OpQualifier::Def, {"k"}, [modulus](B& b) {
        return b.app("imod", {b.name("k"), b.integer(modulus)});
    });
    b.def("room", OpQualifier::Def, {"l"}, [capacity](B& b) { return window::room(b, capacity); });
    b.def("removeAt", OpQualifier::Def, {"l", "i"}, window::remove_at);
    b.def("ackWith", OpQualifier::Def, {"a"}, window::ack_with);
    b.def("init", OpQualifier::Action, window::init);
    b.def("send", OpQualifier::Action, [messages, window](B& b) { return window::send(b, messages, window); });
    b.def("timeout", OpQualifier::Action, window::timeout);
    b.def("deliver", OpQualifier::Action, window::deliver);
    b.def("takeAck", OpQualifier::Action, window::take_ack);
    // The first name is the channel that loses an element, the second the one kept; loseAck passes
    // them the other way round.
    b.def("loseFrame", OpQualifier::Action, [](B& b) { return window::lose(b, "frames", "acks"); });
    b.def("loseAck", OpQualifier::Action, [](B& b) { return window::lose(b, "acks", "frames"); });
    b.def("step", OpQualifier::Action, window::step);
    b.def("inOrder", OpQualifier::Val, [messages](B& b) { return window::in_order(b, messages); });
    b.def("windowBounds", OpQualifier::Val, [window](B& b) { return window::window_bounds(b, window); });
    ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    spec.invariants = {b.name("inOrder"), b.name("windowBounds")};
    return spec;
}

} // namespace tavix::testing::models
