// Actions: `assign` writes the successor's words through the journal (a value the target node
// cannot hold leaves as a misfit), `actionAll` rolls every write of the conjunction back when a
// conjunct is false, `ite` of actions takes one branch, `or` and `and` of actions go in order
// and roll nothing back (as their general closures do).
#include "engine/slots/compiler.hpp"

#include "engine/slots/codec.hpp"

#include <algorithm>
#include <tuple>

namespace tavix::engine::slots::detail {

namespace {

// How a value of shape `from` goes into the words of node `to`, checked when the assignment is
// compiled; at run time only capacities and element lists are checked.
bool storable(const Layout& layout, const Shape& from, NodeId to) {
    const Node& node = layout.node(to);
    switch (from.kind) {
    case Sk::Int:
        return node.kind == NodeKind::Int;
    case Sk::Bool:
        return node.kind == NodeKind::Bool;
    case Sk::Text:
        return node.kind == NodeKind::Text;
    case Sk::Element:
        return node.kind == NodeKind::Int;
    case Sk::Record:
        if (node.kind != NodeKind::Record || node.fields != from.fields) return false;
        break;
    case Sk::Tuple:
        if (node.kind != NodeKind::Tuple || node.children.size() != from.children.size()) return false;
        break;
    case Sk::List:
        if (node.kind != NodeKind::List) return false;
        // An empty list's items have no shape: it fits any list.
        if (from.capacity == 0) return true;
        break;
    case Sk::Set:
        return node.kind == NodeKind::Set;
    case Sk::Map:
        if (node.kind != NodeKind::Map || node.list != from.list) return false;
        break;
    case Sk::Range:
    case Sk::General:
        return false;
    }
    for (std::size_t i = 0; i < from.children.size(); ++i) {
        const NodeId child = from.kind == Sk::Map || from.kind == Sk::List ? node.children[0] : node.children[i];
        if (!storable(layout, *from.children[i], child)) return false;
        if (has_general(*shape_of(layout, child))) return false;
    }
    return true;
}

struct Store {
    Ctx& c;
    std::uint32_t variable;

    bool misfit(NodeId node, MisfitWhy why, std::uint32_t needed) {
        c.frame->leave = Leave{LeaveWhy::Misfit, 0, Misfit{variable, node, why, needed}};
        return false;
    }
    void put(std::uint32_t at, Word w) { c.frame->journal->write(*c.frame->next, at, w); }
    void empty(std::uint32_t at, std::uint32_t words) {
        for (std::uint32_t i = 0; i < words; ++i) put(at + i, 0);
    }

    // Writes the value of shape `from` at `src` into node `to` at word `at` of the successor.
    bool store(const Shape& from, const Word* src, NodeId to, std::uint32_t at) {
        const Layout& layout = *c.layout;
        const Node& node = layout.node(to);
        switch (from.kind) {
        case Sk::Int:
        case Sk::Bool:
        case Sk::Text:
            put(at, *src);
            return true;
        case Sk::Element: {
            const runtime::Value& e = layout.elements().value(static_cast<std::uint32_t>(*src));
            if (!e.is(runtime::Kind::Int)) return misfit(to, MisfitWhy::Kind, 0);
            put(at, static_cast<Word>(e.int_value()));
            return true;
        }
        case Sk::Record:
        case Sk::Tuple: {
            std::uint32_t into = at;
            for (std::size_t i = 0; i < from.children.size(); ++i) {
                if (!store(*from.children[i], src + from.offsets[i], node.children[i], into)) return false;
                into += layout.node(node.children[i]).words;
            }
            return true;
        }
        case Sk::List: {
            const Word length = src[0];
            if (length > node.capacity) return misfit(to, MisfitWhy::Capacity, static_cast<std::uint32_t>(length));
            put(at, length);
            const Shape& item = *from.children[0];
            const std::uint32_t words = layout.node(node.children[0]).words;
            for (std::uint32_t i = 0; i < node.capacity; ++i) {
                const std::uint32_t into = at + 1 + i * words;
                if (i < length) {
                    if (!store(item, src + from.offsets[0] + i * item.words, node.children[0], into)) return false;
                } else {
                    empty(into, words);
                }
            }
            return true;
        }
        case Sk::Set: {
            const std::uint32_t words = node.capacity / 64;
            for (std::uint32_t w = 0; w < from.words; ++w) {
                Word bits = src[w];
                if (w >= words && bits != 0) {
                    const std::uint32_t id = w * 64 + static_cast<std::uint32_t>(std::countr_zero(bits));
                    return misfit(to, MisfitWhy::Capacity, (id / 64 + 1) * 64);
                }
                if (from.list != node.list)
                    for (; bits != 0; bits &= bits - 1) {
                        const std::uint32_t id = w * 64 + static_cast<std::uint32_t>(std::countr_zero(bits));
                        if (!node.list->position(id)) return misfit(to, MisfitWhy::NewElement, 0);
                    }
            }
            for (std::uint32_t w = 0; w < words; ++w) put(at + w, w < from.words ? src[w] : 0);
            return true;
        }
        case Sk::Map: {
            const std::uint32_t presence = (node.capacity + 63) / 64;
            // The slots are the list's positions in both; a key past the node's slots does not fit.
            for (std::uint32_t j = node.capacity; j < from.capacity; ++j)
                if (((src[j / 64] >> (j % 64)) & 1) != 0) return misfit(to, MisfitWhy::Capacity, j + 1);
            for (std::uint32_t w = 0; w < presence; ++w) {
                Word bits = 0;
                for (std::uint32_t j = w * 64; j < std::min(node.capacity, (w + 1) * 64); ++j)
                    if (j < from.capacity && ((src[j / 64] >> (j % 64)) & 1) != 0) bits |= Word{1} << (j % 64);
                put(at + w, bits);
            }
            const Shape& value = *from.children[0];
            const std::uint32_t words = layout.node(node.children[0]).words;
            for (std::uint32_t j = 0; j < node.capacity; ++j) {
                const std::uint32_t into = at + presence + j * words;
                if (j < from.capacity && ((src[j / 64] >> (j % 64)) & 1) != 0) {
                    if (!store(value, src + from.offsets[0] + j * value.words, node.children[0], into)) return false;
                } else {
                    empty(into, words);
                }
            }
            return true;
        }
        case Sk::Range:
        case Sk::General:
            break;
        }
        return false;
    }
};

// A variable's words copied from the state read, its general words by value.
struct Copy {
    std::uint32_t from;
    std::uint32_t to;
    std::uint32_t words;
    std::vector<bool> general; // per word
};

// The conjuncts from `i` on, for the cursor: each walked with the ones after it as its rest; a
// conjunct that is false itself makes the conjunction false (`failed`, and `Fail` up through the
// conjuncts before it, which do not retry for it).
Flow conjoin(Ctx& c, const std::vector<ActRef>& parts, std::size_t i, const Cont& k, bool& failed) {
    if (i == parts.size()) return k(c);
    struct Rest {
        const std::vector<ActRef>* parts;
        std::size_t next;
        const Cont* k;
        bool* failed;
    };
    const Rest rest{&parts, i + 1, &k, &failed};
    const Cont after{[](const void* self, Ctx& x) {
                         const Rest& r = *static_cast<const Rest*>(self);
                         return conjoin(x, *r.parts, r.next, *r.k, *r.failed);
                     },
                     &rest};
    const Flow f = parts[i]->walk(c, after);
    if (f == Flow::False) {
        failed = true;
        return Flow::Fail;
    }
    return f;
}

} // namespace

std::optional<ActRef> Compiler::action_app(const TavixApp& app) {
    const std::string_view op = app.opcode.view();
    if (op == "assign") {
        if (app.args.size() != 2) return unsupported_action(app.id);
        std::optional<std::uint32_t> var = assigned_variable(*this, app.args[0]);
        Operand v = value(app.args[1]);
        if (!var) return unsupported_action(app.id);
        note_choice();
        const Variable& target = layout.variables()[*var];
        const std::uint32_t at = target.offset + (target.optional ? 1 : 0);
        const std::int64_t presence = target.optional ? std::int64_t{target.offset} : std::int64_t{-1};
        // The same node's words read in place from the state: copied, general words by value.
        if (v.from == Operand::From::Current && v.shape->node == target.root) {
            Copy copy{v.offset, at, v.shape->words, std::vector<bool>(v.shape->words, false)};
            for (std::uint32_t g : layout.general_words())
                if (g >= v.offset && g < v.offset + v.shape->words) copy.general[g - v.offset] = true;
            const std::uint32_t check = v.presence;
            return make_leaf(app.id, true, true,
                             [copy = std::move(copy), presence, check, var = *var, site = app.id](Ctx& c) {
                                 if (check != UINT32_MAX && c.cur[check] == 0) {
                                     leave(c, LeaveWhy::Error, site);
                                     return Answer::Leave;
                                 }
                                 Journal& j = *c.frame->journal;
                                 SlotState& next = *c.frame->next;
                                 j.assigned(var);
                                 if (presence >= 0) j.write(next, static_cast<std::uint32_t>(presence), 1);
                                 for (std::uint32_t i = 0; i < copy.words; ++i) {
                                     if (copy.general[i])
                                         j.write_general(next, copy.to + i, c.frame->current->general(copy.from + i));
                                     else
                                         j.write(next, copy.to + i, c.cur[copy.from + i]);
                                 }
                                 return Answer::True;
                             });
        }
        if (v.shape->kind == Sk::Element && layout.node(target.root).kind != NodeKind::Int) {
            // An element's value (a constant map, a record holding a set) encoded as the codec
            // encodes a state's, then written through the journal.
            auto scratch = std::make_shared<std::optional<SlotState>>();
            return make_leaf(
                app.id, true, true,
                [v = std::move(v), scratch, var = *var, first = target.offset, words = target.words](Ctx& c) {
                    Word id;
                    if (!v.word(c, id)) return Answer::Leave;
                    if (!*scratch) scratch->emplace(c.frame->next->layout_ref());
                    SlotState& tmp = **scratch;
                    if (std::optional<Misfit> m =
                            encode(tmp, var, c.layout->elements().value(static_cast<std::uint32_t>(id)))) {
                        c.frame->leave = Leave{LeaveWhy::Misfit, v.site, *m};
                        return Answer::Leave;
                    }
                    Journal& j = *c.frame->journal;
                    SlotState& next = *c.frame->next;
                    j.assigned(var);
                    for (std::uint32_t i = first; i < first + words; ++i) {
                        if (c.layout->general_index(i) != Layout::kNotGeneral)
                            j.write_general(next, i, tmp.general(i));
                        else
                            j.write(next, i, tmp.words()[i]);
                    }
                    return Answer::True;
                });
        }
        if (!storable(layout, *v.shape, target.root)) return unsupported_action(app.id);
        return make_leaf(app.id, true, true, [v = std::move(v), root = target.root, at, presence, var = *var](Ctx& c) {
            const Word* w = v.get(c);
            if (w == nullptr) return Answer::Leave;
            Store s{c, var};
            c.frame->journal->assigned(var);
            if (presence >= 0) s.put(static_cast<std::uint32_t>(presence), 1);
            if (!s.store(*v.shape, w, root, at)) return Answer::Leave;
            return Answer::True;
        });
    }
    if (op == "actionAll" || op == "and") {
        // `and` of actions: the same walk, nothing rolled back.
        const bool all = op == "actionAll";
        std::vector<ActRef> parts;
        bool writes = false;
        for (const TavixEx& a : app.args) {
            parts.push_back(action(a));
            writes = writes || parts.back()->writes;
        }
        auto shared = std::make_shared<const std::vector<ActRef>>(std::move(parts));
        return make_act(
            app.id, writes, all || !writes,
            [shared, all](Ctx& c) {
                Journal& journal = *c.frame->journal;
                const Journal::Mark mark = journal.mark();
                for (const ActRef& p : *shared) {
                    const Answer r = p->run(c);
                    if (r == Answer::True) continue;
                    if (r == Answer::False && all) journal.rollback(*c.frame->next, mark);
                    return r;
                }
                return Answer::True;
            },
            [shared, all](Ctx& c, const Cont& k) {
                Journal& journal = *c.frame->journal;
                const Journal::Mark mark = journal.mark();
                bool failed = false;
                const Flow f = conjoin(c, *shared, 0, k, failed);
                if (failed && f == Flow::Fail) {
                    if (all) journal.rollback(*c.frame->next, mark);
                    return Flow::False;
                }
                return f;
            });
    }
    if (op == "ite") {
        if (app.args.size() != 3) return unsupported_action(app.id);
        std::optional<Operand> cond = as_bool(value(app.args[0]));
        ActRef yes = action(app.args[1]);
        ActRef no = action(app.args[2]);
        if (!cond) return unsupported_action(app.id);
        const bool writes = yes->writes || no->writes, rolls_back = yes->rolls_back && no->rolls_back;
        auto shared = std::make_shared<const std::tuple<Operand, ActRef, ActRef>>(std::move(*cond), std::move(yes),
                                                                                  std::move(no));
        return make_act(
            app.id, writes, rolls_back,
            [shared](Ctx& c) {
                Word w;
                if (!std::get<0>(*shared).word(c, w)) return Answer::Leave;
                return (w != 0 ? std::get<1>(*shared) : std::get<2>(*shared))->run(c);
            },
            [shared](Ctx& c, const Cont& k) {
                Word w;
                if (!std::get<0>(*shared).word(c, w)) return Flow::Leave;
                return (w != 0 ? std::get<1>(*shared) : std::get<2>(*shared))->walk(c, k);
            });
    }
    if (op == "or") {
        std::vector<ActRef> parts;
        bool writes = false, rolls_back = true;
        for (const TavixEx& a : app.args) {
            parts.push_back(action(a));
            writes = writes || parts.back()->writes;
            rolls_back = rolls_back && parts.back()->rolls_back;
        }
        auto shared = std::make_shared<const std::vector<ActRef>>(std::move(parts));
        return make_act(
            app.id, writes, rolls_back,
            [shared](Ctx& c) {
                for (const ActRef& p : *shared) {
                    const Answer r = p->run(c);
                    if (r != Answer::False) return r;
                }
                return Answer::False;
            },
            [shared](Ctx& c, const Cont& k) {
                for (const ActRef& p : *shared) {
                    const Flow f = p->walk(c, k);
                    if (f != Flow::False) return f;
                }
                return Flow::False;
            });
    }
    return std::nullopt;
}

} // namespace tavix::engine::slots::detail
