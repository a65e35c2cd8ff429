/*
 * Writes runtime values as text in two notations, both by switching on the kind, appending to the
 * caller's string and recursing into nested values. The display form is short and lists the
 * elements of each finite set kind, so it has to enumerate lazy sets and panics when that fails.
 * The debug form, written by `DebugWriter`, names the kind of each value and shows lazy sets by
 * their parts without enumerating them. Its layout is either one line or, in the alternate form,
 * one item per indented line.
 */
#include "engine/runtime/text.hpp"

#include "engine/ir/debug_text.hpp"
#include "engine/runtime/collections.hpp"
#include "engine/runtime/lambda.hpp"
#include "engine/runtime/panic.hpp"
#include "engine/runtime/vector.hpp"

namespace tavix::engine::runtime {
namespace {

// Writes only the separators; `item` appends the element itself. An empty range adds nothing.
template <typename Range, typename Item> void display_joined(std::string& out, const Range& range, Item&& item) {
    bool first = true;
    for (const auto& x : range) {
        if (!first) out += ", ";
        first = false;
        item(x);
    }
}

// The debug notation: name(fields), [items], {items}, {key: value}; the alternate variant
// writes one item per line, each followed by a comma.
class DebugWriter {
public:
    // Keeps a reference to `out`, so the string must outlive the writer.
    DebugWriter(std::string& out, bool alternate) : out_(out), alt_(alternate) {}

    // Fields are callables that write themselves when given a level, not values. In the alternate
    // form Int(5) becomes "Int(", then "5," indented by four spaces, then ")". With no fields,
    // even the parentheses are left out.
    template <typename... Fields> void tuple(std::string_view name, int level, Fields&&... fields) {
        out_ += name;
        if constexpr (sizeof...(Fields) > 0) {
            out_ += '(';
            bool first = true;
            // Called through a comma fold, which runs left to right, so fields come out in
            // argument order and `first` is right for each. The compact form passes the level on
            // unchanged, as it never pads.
            auto one = [&](auto& field) {
                if (alt_) {
                    out_ += '\n';
                    pad(level + 1);
                    field(level + 1);
                    out_ += ',';
                } else {
                    if (!first) out_ += ", ";
                    field(level);
                }
                first = false;
            };
            (one(fields), ...);
            if (alt_) {
                out_ += '\n';
                pad(level);
            }
            out_ += ')';
        }
    }

    // Unlike `tuple`, an empty range stays on one line in the alternate form too: `any` is still
    // false, so the brackets close at once, as in "[]".
    template <typename Range, typename Item>
    void seq(char open, char close, int level, const Range& range, Item&& item) {
        out_ += open;
        bool any = false;
        for (const auto& x : range) {
            if (alt_) {
                out_ += '\n';
                pad(level + 1);
                item(x, level + 1);
                out_ += ',';
            } else {
                if (any) out_ += ", ";
                item(x, level);
            }
            any = true;
        }
        if (alt_ && any) {
            out_ += '\n';
            pad(level);
        }
        out_ += close;
    }

    void value(const Value& v, int level);

    std::string& out() { return out_; }

private:
    void pad(int level) { out_.append(static_cast<std::size_t>(4 * level), ' '); }

    std::string& out_;
    bool alt_;
};

void DebugWriter::value(const Value& v, int level) {
    // `raw` owns its text because it is mostly handed temporaries from std::to_string. `val` and
    // `quoted` only refer to theirs, so what they are given must last until `tuple` returns.
    auto raw = [this](std::string text) { return [this, text = std::move(text)](int) { out_ += text; }; };
    auto val = [this](const Value& x) { return [this, &x](int l) { value(x, l); }; };
    auto quoted = [this](std::string_view s) { return [this, s](int) { ir::append_quoted(out_, s); }; };
    auto each = [this](const Value& x, int l) { value(x, l); };
    switch (v.kind()) {
    case Kind::Int:
        tuple("Int", level, raw(std::to_string(v.int_value())));
        return;
    case Kind::Bool:
        tuple("Bool", level, raw(v.bool_value() ? "true" : "false"));
        return;
    case Kind::Str:
        tuple("Str", level, quoted(v.text().view()));
        return;
    case Kind::Set:
        // The level l comes from `tuple`, already one deeper in the alternate form, so the braces
        // indent under the name. A set of 1 and 2 reads Set({Int(1), Int(2)}) in the compact form.
        tuple("Set", level, [&](int l) { seq('{', '}', l, v.elements(), each); });
        return;
    case Kind::Tuple:
    case Kind::List:
        tuple(v.is(Kind::Tuple) ? "Tuple" : "List", level, [&](int l) { seq('[', ']', l, v.items(), each); });
        return;
    case Kind::Record:
        tuple("Record", level, [&](int l) {
            seq('{', '}', l, v.fields(), [this](const RecordMap::Entry& f, int fl) {
                // Field names are quoted and escaped like strings here, while the display form
                // writes them bare.
                ir::append_quoted(out_, f.name.view());
                out_ += ": ";
                value(f.value, fl);
            });
        });
        return;
    case Kind::Map:
        tuple("Map", level, [&](int l) {
            seq('{', '}', l, v.entries(), [this](const ValueMap::Entry& e, int el) {
                value(e.key, el);
                out_ += ": ";
                value(e.value, el);
            });
        });
        return;
    case Kind::Lambda: {
        const auto& params = v.lambda_payload().params;
        tuple(
            "Lambda", level,
            [&](int l) {
                seq('[', ']', l, params, [this](const ParamRegisterRef& reg, int rl) {
                    // A parameter has three states: no register, a register holding a value, and
                    // one holding an error. The reference must be tested before `slot` is read
                    // through it.
                    if (!reg) {
                        out_ += "<unset>";
                    } else if (reg->slot) {
                        tuple("Ok", rl, [&](int il) { value(*reg->slot, il); });
                    } else {
                        const std::string err = reg->slot.error().debug();
                        // The error's text goes in as it is; its own lines, if it has several, are
                        // not indented to this level.
                        tuple("Err", rl, [&](int) { out_ += err; });
                    }
                });
            },
            raw("<CompiledExpr>"));
        return;
    }
    case Kind::Variant:
        tuple("Variant", level, quoted(v.variant_payload().tag.view()), val(v.variant_payload().payload));
        return;
    case Kind::Interval:
        // The bounds are written as bare numbers, as in Interval(1, 2), without the Int(...) that
        // `value` would put around them.
        tuple("Interval", level, raw(std::to_string(v.low())), raw(std::to_string(v.high())));
        return;
    case Kind::CrossProduct:
        tuple("CrossProduct", level, [&](int l) { seq('[', ']', l, v.components(), each); });
        return;
    case Kind::PowerSet:
        tuple("PowerSet", level, val(v.base()));
        return;
    case Kind::Permutations:
        tuple("Permutations", level, val(v.base()));
        return;
    case Kind::MapSet:
        tuple("MapSet", level, val(v.map_set_payload().domain), val(v.map_set_payload().codomain));
        return;
    case Kind::InfiniteInt:
        // No fields, so only the name is written.
        tuple("InfiniteInt", level);
        return;
    case Kind::InfiniteNat:
        tuple("InfiniteNat", level);
        return;
    }
}

} // namespace

void display_to(std::string& out, const Value& v) {
    switch (v.kind()) {
    case Kind::Int:
        out += std::to_string(v.int_value());
        return;
    case Kind::Bool:
        out += v.bool_value() ? "true" : "false";
        return;
    case Kind::Str:
        ir::append_quoted(out, v.text().view());
        return;
    case Kind::Tuple:
        out += '(';
        display_joined(out, v.items(), [&](const Value& x) { display_to(out, x); });
        out += ')';
        return;
    case Kind::List:
        out += "List(";
        display_joined(out, v.items(), [&](const Value& x) { display_to(out, x); });
        out += ')';
        return;
    // The braces carry their own spaces, so an empty record comes out with two spaces between
    // them.
    case Kind::Record:
        out += "{ ";
        display_joined(out, v.fields(), [&](const RecordMap::Entry& f) {
            out += f.name.view();
            out += ": ";
            display_to(out, f.value);
        });
        out += " }";
        return;
    case Kind::Map:
        out += "Map(";
        display_joined(out, v.entries(), [&](const ValueMap::Entry& e) {
            // Each entry is written as a pair, so a map from 1 to true reads Map(Tup(1, true)).
            out += "Tup(";
            display_to(out, e.key);
            out += ", ";
            display_to(out, e.value);
            out += ')';
        });
        out += ')';
        return;
    case Kind::Lambda:
        out += "<lambda>";
        return;
    case Kind::Variant: {
        const auto& p = v.variant_payload();
        out += p.tag.view();
        // A variant holding the empty tuple shows only its tag, the same as a unit variant, which
        // equals it. Any other payload gets parentheses of its own, so a tuple payload shows two
        // pairs: A((1, 2)).
        if (p.payload.is(Kind::Tuple) && p.payload.items().empty()) return;
        out += '(';
        display_to(out, p.payload);
        out += ')';
        return;
    }
    case Kind::InfiniteInt:
        out += "Int";
        return;
    case Kind::InfiniteNat:
        out += "Nat";
        return;
    case Kind::Set:
    case Kind::Interval:
    case Kind::CrossProduct:
    case Kind::PowerSet:
    case Kind::MapSet:
    case Kind::Permutations: {
        // A lazy set is displayed like a plain one, through its elements, so the text grows with
        // the set and not with its description: the power set of 10 elements lists 1024 sets.
        auto elements = v.as_set();
        // Inside a nested value, `out` already holds the text of the outer levels when this
        // panics.
        if (!elements) panic("can't enumerate set for display: " + elements.error().debug());
        out += "Set(";
        display_joined(out, *elements, [&](const Value& x) { display_to(out, x); });
        out += ')';
        return;
    }
    }
}

std::string display_text(const Value& v) {
    std::string out;
    display_to(out, v);
    return out;
}

void debug_to(std::string& out, const Value& v, bool alternate) {
    // The writer is a temporary that lives for this one call. Level 0 puts the closing bracket at
    // the left margin, and no newline follows it.
    DebugWriter(out, alternate).value(v, 0);
}

std::string debug_text(const Value& v, bool alternate) {
    std::string out;
    debug_to(out, v, alternate);
    return out;
}

} // namespace tavix::engine::runtime
