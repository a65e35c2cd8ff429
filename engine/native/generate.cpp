#include "engine/native/generate.hpp"

#include "engine/evaluator/analyses.hpp"
#include "engine/ir/records.hpp"
#include "engine/runtime/collections.hpp"
#include "engine/runtime/hash_feed.hpp"
#include "engine/runtime/value.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace tavix::engine::native {

namespace {

using ir::IrId;
using ir::TavixApp;
using ir::TavixEx;
using slots::Layout;
using slots::LeaveWhy;
using slots::Node;
using slots::NodeId;
using slots::NodeKind;

// How deep user operators may be inlined in one another: past it (a recursive operator) the
// expression leaves, as the slot compiler's does.
constexpr std::size_t kMaxInlining = 64;

// What a value's C text means: a scalar word (`tvx_int`), or a node's words in the current state
// from offset `at` (a C expression), or nothing (the code before it left already).
// `Elem`: an element of a set node's list by its id (a binding's candidate that is no scalar),
// one of `members`.
// `Mask`: a set computed into temporaries (a fold's set accumulator), its words over every
// element id the table held when it was made.
enum class Vk : std::uint8_t { Int, Bool, Text, Node, Elem, Mask, Dead };

struct Val {
    Vk kind = Vk::Dead;
    std::string c; // a scalar's value, or a node's first word, or an element's id
    NodeId node = slots::kNoNode;
    std::shared_ptr<const std::vector<std::uint32_t>> members; // `Elem`
    std::vector<std::string> words;                            // `Mask`

    Val() = default;
    Val(Vk k, std::string code, NodeId n = slots::kNoNode,
        std::shared_ptr<const std::vector<std::uint32_t>> elements = nullptr)
        : kind(k), c(std::move(code)), node(n), members(std::move(elements)) {}
};

bool scalar(Vk k) {
    return k == Vk::Int || k == Vk::Bool || k == Vk::Text;
}

std::string int_literal(std::int64_t v) {
    if (v == std::numeric_limits<std::int64_t>::min()) return "(-9223372036854775807LL - 1)";
    return fmt::format("{}LL", v);
}

bool through_instance(const std::optional<ir::ImportedFrom>& from) {
    return from && std::holds_alternative<ir::InstanceOrigin>(from->kind);
}

const ir::OpDef* opdef_of(const ir::LookupDefinition& entry) {
    const ir::TavixDeclaration* d = entry.definition();
    return d != nullptr ? d->as<ir::OpDef>() : nullptr;
}

bool is_binding(const ir::OpDef& def) {
    const auto* app = def.expr.as<TavixApp>();
    return def.qualifier == ir::OpQualifier::Nondet && app != nullptr && app->opcode == "oneOf" && !app->args.empty();
}

class Gen {
public:
    Gen(const io::ParsedTavix& parsed, const Layout& layout, NativeSource& out)
        : table_(parsed.table), layout_(layout), out_(out) {
        const auto vars = layout.variables();
        for (std::uint32_t i = 0; i < vars.size(); ++i) variables_.emplace(vars[i].key, i);
        for (std::size_t i = 0; i < out.texts.size(); ++i) text_index_.emplace(out.texts[i], i);
    }

    // One C function, `tvx_f<n>`, of an action or a predicate.
    void function(NativeSource::Role role, std::size_t index, const TavixEx& e, bool is_action) {
        body_.clear();
        decls_.clear();
        temps_ = 0;
        labels_ = 0;
        complete_ = true;
        bound_.clear();
        lazies_.clear();
        resumes_.clear();
        resumable_ = true;
        uncovered_.clear();
        if (is_action) {
            const std::string no = label();
            act(e, no);
            // From the top (no `emit`): this combination's answer. The cursor: the successor to
            // `emit`, then the deepest point asked that advances.
            emit("if (!ctx->emit) return 1;");
            // The search's `emit` may touch the journal: a rollback after it is never skipped.
            emit("if (ctx->emit(ctx->emit_context)) return 3;");
            emit("ctx->writes++;");
            emit("tvx_resume:;");
            emit("if (tvx_rsp == 0) return 0;");
            emit("switch (tvx_rs[tvx_rsp - 1]) {");
            for (std::size_t i = 0; i < resumes_.size(); ++i) emit(fmt::format("case {}: goto {};", i, resumes_[i]));
            emit("}");
            emit("return 0;");
            place(no);
            emit("return 0;");
            decls_ += fmt::format("    int tvx_rs[{}]; int tvx_rsp = 0;\n", std::max<std::size_t>(resumes_.size(), 1));
        } else {
            const Val v = ex(e);
            if (v.kind == Vk::Bool)
                emit("return " + v.c + " ? 1 : 0;");
            else if (v.kind != Vk::Dead)
                unsupported(e.id());
            emit("return 2;");
        }
        const std::size_t n = out_.functions.size();
        out_.functions.push_back(NativeSource::Function{role, index, complete_, is_action && resumable_, uncovered_});
        code_ += fmt::format("static int tvx_f{}(const tvx_word* cur, tvx_word* next, struct tvx_ctx* ctx) {{\n", n);
        code_ += "    const tvx_word* tx = ctx->texts;\n    (void)tx; (void)next; (void)cur;\n";
        code_ += decls_;
        code_ += body_;
        code_ += "}\n\n";
    }

    std::string finish() {
        std::string text(c_prelude());
        text += "\n";
        if (uses_ranks_) {
            text += "static const unsigned int tvx_rank[] = {";
            for (const std::uint32_t r : *ranks_) text += fmt::format("{}u, ", r);
            text += "};\n\n";
        }
        text += code_;
        const std::size_t n = out_.functions.size(), k = out_.texts.size();
        for (std::size_t i = 0; i < k; ++i) {
            text += fmt::format("static const unsigned char tvx_t{}[] = {{", i);
            for (const unsigned char ch : out_.texts[i]) text += fmt::format("0x{:02x}, ", ch);
            text += "0};\n";
        }
        text += "TVX_EXPORT const unsigned char* const tvx_texts[] = {";
        for (std::size_t i = 0; i < k; ++i) text += fmt::format("tvx_t{}, ", i);
        text += k == 0 ? "0};\n" : "};\n";
        text += "TVX_EXPORT const unsigned int tvx_text_lengths[] = {";
        for (std::size_t i = 0; i < k; ++i) text += fmt::format("{}u, ", out_.texts[i].size());
        text += k == 0 ? "0};\n" : "};\n";
        text += fmt::format("TVX_EXPORT const unsigned int tvx_text_count = {}u;\n", k);
        text += fmt::format("TVX_EXPORT const unsigned int tvx_abi = {}u;\n", kAbiVersion);
        text += fmt::format("TVX_EXPORT const unsigned int tvx_function_count = {}u;\n", n);
        text += "TVX_EXPORT int (*const tvx_functions[])(const tvx_word*, tvx_word*, struct tvx_ctx*) = {";
        for (std::size_t i = 0; i < n; ++i) text += fmt::format("tvx_f{}, ", i);
        text += n == 0 ? "0};\n" : "};\n";
        return text;
    }

private:
    // ---- emission ----
    void emit(const std::string& line) {
        body_ += "    ";
        body_ += line;
        body_ += '\n';
    }
    std::string temp() {
        const std::string t = fmt::format("t{}", temps_++);
        decls_ += "    tvx_int " + t + " = 0;\n";
        return t;
    }
    // The statements `f` emits, taken out of the body.
    template <typename F> auto captured(std::string& into, F f) {
        std::string saved = std::move(body_);
        body_.clear();
        auto r = f();
        into = std::move(body_);
        body_ = std::move(saved);
        return r;
    }
    void leave(IrId site, LeaveWhy why) {
        emit(fmt::format("{{ ctx->site = {}u; ctx->why = {}u; return 2; }}", site, static_cast<unsigned>(why)));
    }
    Val unsupported(IrId site) {
        complete_ = false;
        std::string where;
        for (std::size_t i = trail_.size() > 3 ? trail_.size() - 3 : 0; i < trail_.size(); ++i)
            where += (where.empty() ? "" : " > ") + trail_[i];
        uncovered_.push_back(fmt::format("{} (site {})", where, site));
        leave(site, LeaveWhy::Unsupported);
        return Val{};
    }
    std::size_t text(const std::string& bytes) {
        auto [it, fresh] = text_index_.try_emplace(bytes, out_.texts.size());
        if (fresh) out_.texts.push_back(bytes);
        return it->second;
    }
    Val scalar_val(Vk kind, std::string c) {
        const std::string t = temp();
        emit(t + " = " + c + ";");
        return Val{kind, t, slots::kNoNode};
    }

    // A node's words at `at` in the current state: a scalar's word read, an aggregate kept in place.
    Val read(const std::string& at, NodeId id) {
        const Node& n = layout_.node(id);
        const std::string word = "(tvx_int)cur[" + at + "]";
        switch (n.kind) {
        case NodeKind::Int:
            return scalar_val(Vk::Int, word);
        case NodeKind::Bool:
            return scalar_val(Vk::Bool, word);
        case NodeKind::Text:
            return scalar_val(Vk::Text, word);
        default:
            return Val{Vk::Node, at, id};
        }
    }

    // The constructs being generated, innermost last (for `uncovered`).
    struct Trail {
        Gen& g;
        Trail(Gen& gen, const TavixEx& e, bool action) : g(gen) {
            const auto* a = e.as<TavixApp>();
            g.trail_.push_back(
                fmt::format("{}{}", action ? "act " : "", a != nullptr ? a->opcode.view() : kind_name(e.kind())));
        }
        ~Trail() { g.trail_.pop_back(); }
        static std::string_view kind_name(ir::ExprKind k) {
            switch (k) {
            case ir::ExprKind::Let:
                return "let";
            case ir::ExprKind::Name:
                return "name";
            case ir::ExprKind::Lambda:
                return "lambda";
            default:
                return "literal";
            }
        }
    };

    // ---- values ----
    Val ex(const TavixEx& e) {
        const Trail trail(*this, e, false);
        switch (e.kind()) {
        case ir::ExprKind::Bool:
            return Val{Vk::Bool, e.as<ir::TavixBool>()->value ? "1" : "0", slots::kNoNode};
        case ir::ExprKind::Int:
            return Val{Vk::Int, int_literal(e.as<ir::TavixInt>()->value), slots::kNoNode};
        case ir::ExprKind::Str: {
            // The closures intern literals too: the ids agree whichever form reads them.
            if (!layout_.texts().intern(runtime::Value::str(e.as<ir::TavixStr>()->value))) return unsupported(e.id());
            return scalar_val(Vk::Text, fmt::format("(tvx_int)tx[{}]", text(e.as<ir::TavixStr>()->value.str())));
        }
        case ir::ExprKind::Name:
            return name(*e.as<ir::TavixName>());
        case ir::ExprKind::App:
            return app(*e.as<TavixApp>());
        case ir::ExprKind::Let: {
            const ir::TavixLet& l = *e.as<ir::TavixLet>();
            if (is_binding(*l.opdef)) return unsupported(l.id);
            auto saved = bind_lazy(l.opdef->id, &l.opdef->expr);
            Val v = ex(*l.expr);
            restore_lazy(l.opdef->id, std::move(saved));
            return v;
        }
        case ir::ExprKind::Lambda:
            break;
        }
        return unsupported(e.id());
    }

    // A definition or a `let`, computed where it is first read and kept for the evaluation.
    struct Lazy {
        const TavixEx* expr = nullptr;
        std::string flag; // set once computed
        bool generated = false;
        bool generating = false;
        std::string block;
        Val value;
    };
    using LazyRef = std::shared_ptr<Lazy>;
    std::optional<LazyRef> bind_lazy(IrId id, const TavixEx* expr) {
        std::optional<LazyRef> saved;
        if (auto it = lazies_.find(id); it != lazies_.end()) saved = it->second;
        auto l = std::make_shared<Lazy>();
        l->expr = expr;
        // Computed again each time the `let` is passed (a candidate's body, the cursor's next value).
        l->flag = temp();
        emit(l->flag + " = 0;");
        lazies_[id] = l;
        return saved;
    }
    void restore_lazy(IrId id, std::optional<LazyRef> saved) {
        if (saved)
            lazies_[id] = std::move(*saved);
        else
            lazies_.erase(id);
    }
    Val read_lazy(Lazy& l, IrId site) {
        if (l.generating) return unsupported(site);
        if (!l.generated) {
            l.generating = true;
            std::string block;
            Val v = captured(block, [&] { return ex(*l.expr); });
            l.generating = false;
            l.generated = true;
            if (scalar(v.kind)) {
                if (l.flag.empty()) l.flag = temp();
                const std::string& flag = l.flag;
                const std::string kept = temp();
                l.block = "if (!" + flag + ") {\n" + block + "    " + kept + " = " + v.c + "; " + flag + " = 1; }\n";
                l.value = Val{v.kind, kept, slots::kNoNode};
            } else {
                l.block = std::move(block);
                l.value = v;
            }
        }
        body_ += l.block;
        return l.value;
    }

    Val name(const ir::TavixName& n) {
        const ir::LookupDefinition* entry = table_.find(n.id);
        if (entry == nullptr) {
            if (n.name == "true") return Val{Vk::Bool, "1", slots::kNoNode};
            if (n.name == "false") return Val{Vk::Bool, "0", slots::kNoNode};
            return unsupported(n.id);
        }
        if (const ir::TavixLambdaParameter* p = entry->param()) {
            auto it = bound_.find(p->id);
            if (it == bound_.end()) return unsupported(n.id);
            return it->second;
        }
        const ir::TavixDeclaration& d = *entry->definition();
        if (const ir::TavixVar* var = d.as<ir::TavixVar>()) {
            if (through_instance(var->imported_from)) return unsupported(n.id);
            auto it = variables_.find(evaluator::var_with_namespaces(var->id, {}));
            if (it == variables_.end()) return unsupported(n.id);
            const slots::Variable& v = layout_.variables()[it->second];
            // Unset: the general read names the variable.
            if (v.optional)
                emit(fmt::format("if (cur[{}] == 0) {{ ctx->site = {}u; ctx->why = {}u; return 2; }}", v.offset, n.id,
                                 static_cast<unsigned>(LeaveWhy::Error)));
            return read(std::to_string(v.offset + (v.optional ? 1 : 0)), v.root);
        }
        const ir::OpDef* def = d.as<ir::OpDef>();
        if (def == nullptr) return unsupported(n.id);
        // A binding's candidate.
        if (auto it = bound_.find(def->id); it != bound_.end()) return it->second;
        if (auto it = lazies_.find(def->id); it != lazies_.end()) return read_lazy(*it->second, n.id);
        if (def->expr.kind() == ir::ExprKind::Lambda || def->qualifier == ir::OpQualifier::Action ||
            def->qualifier == ir::OpQualifier::Nondet || through_instance(def->imported_from))
            return unsupported(n.id);
        // A definition reads no names of the place it is named from: one per function.
        auto l = std::make_shared<Lazy>();
        l->expr = &def->expr;
        lazies_.emplace(def->id, l);
        return read_lazy(*l, n.id);
    }

    struct Inlining {
        Gen& g;
        IrId def;
        bool entered;
        Inlining(Gen& gen, IrId id)
            : g(gen), def(id), entered(g.inlining_.size() < kMaxInlining && g.inlining_.insert(id).second) {}
        ~Inlining() {
            if (entered) g.inlining_.erase(def);
        }
    };

    // Binds a user operator's parameters to its arguments, evaluated first and in order, and
    // generates the body with `f`; the names in scope are put back after.
    template <typename F> auto with_call(const TavixApp& a, const ir::TavixLambda& lambda, F f) {
        std::vector<Val> args;
        for (const TavixEx& arg : a.args) args.push_back(ex(arg));
        return with_params(lambda, args, std::move(f));
    }

    const ir::TavixLambda* callable(const TavixApp& a, const ir::LookupDefinition& entry, const ir::OpDef*& def) {
        def = opdef_of(entry);
        const auto* lambda = def != nullptr ? def->expr.as<ir::TavixLambda>() : nullptr;
        if (lambda == nullptr || lambda->params.size() != a.args.size() || through_instance(def->imported_from))
            return nullptr;
        return lambda;
    }

    Val call(const TavixApp& a, const ir::LookupDefinition& entry) {
        const ir::OpDef* def = nullptr;
        const ir::TavixLambda* lambda = callable(a, entry, def);
        if (lambda == nullptr || def->qualifier == ir::OpQualifier::Action) return unsupported(a.id);
        Inlining in(*this, def->id);
        if (!in.entered) return unsupported(a.id);
        return with_call(a, *lambda, [&] { return ex(*lambda->expr); });
    }

    Val want(const TavixEx& e, Vk kind) {
        Val v = ex(e);
        if (v.kind == kind || v.kind == Vk::Dead) return v;
        return unsupported(e.id());
    }

    Val junction(const TavixApp& a, bool conjunction) {
        const std::string t = temp();
        emit(fmt::format("{} = {}; do {{", t, conjunction ? 0 : 1));
        for (const TavixEx& arg : a.args) {
            const Val v = want(arg, Vk::Bool);
            if (v.kind == Vk::Dead) continue;
            emit(fmt::format("if ({}({})) break;", conjunction ? "!" : "", v.c));
        }
        emit(fmt::format("{} = {}; }} while (0);", t, conjunction ? 1 : 0));
        return Val{Vk::Bool, t, slots::kNoNode};
    }

    // Whether two nodes' words mean the same word for word, with no general word among them.
    bool plain_same(NodeId x, NodeId y) const {
        const Node& a = layout_.node(x);
        const Node& b = layout_.node(y);
        if (a.kind != b.kind) return false;
        switch (a.kind) {
        case NodeKind::Int:
        case NodeKind::Bool:
        case NodeKind::Text:
            return true;
        case NodeKind::Record:
            if (a.fields != b.fields) return false;
            [[fallthrough]];
        case NodeKind::Tuple:
            if (a.children.size() != b.children.size()) return false;
            for (std::size_t i = 0; i < a.children.size(); ++i)
                if (!plain_same(a.children[i], b.children[i])) return false;
            return true;
        default:
            return false;
        }
    }

    static bool empty_set(const TavixEx& e, const ir::LookupTable& table) {
        const auto* s = e.as<TavixApp>();
        return s != nullptr && s->opcode == "Set" && s->args.empty() && table.find(s->id) == nullptr;
    }

    // A set built by an expression (not read in place): `Set`, `filter`, `union`, `exclude`, and
    // an `ite` with one of them as a branch.
    bool set_expression(const TavixEx& e) const {
        const auto* x = e.as<TavixApp>();
        if (x == nullptr || table_.find(x->id) != nullptr) return false;
        const std::string_view op = x->opcode.view();
        if (op == "ite" && x->args.size() == 3) return set_expression(x->args[1]) || set_expression(x->args[2]);
        return op == "Set" || op == "filter" || op == "union" || op == "exclude";
    }
    // Two sets compared mask by mask: a set node's words against an expression's, or two
    // expressions over every element id the table held when generated.
    std::optional<Val> set_equality(const TavixApp& a, bool equal) {
        const bool left = set_expression(a.args[0]), right = set_expression(a.args[1]);
        if (!left && !right) return std::nullopt;
        if (left && right && empty_set(a.args[0], table_) && empty_set(a.args[1], table_))
            return Val{Vk::Bool, equal ? "1" : "0"};
        const Node* n = nullptr;
        std::optional<std::vector<std::string>> x, y;
        bool dead = false;
        if (left != right) {
            const Val v = ex(a.args[left ? 1 : 0]);
            if (v.kind == Vk::Dead) return Val{Vk::Bool, "0"};
            if (v.kind == Vk::Mask) {
                const std::optional<std::vector<std::string>> other =
                    mask_words(a.args[left ? 0 : 1], every_element(), dead);
                if (dead) return Val{Vk::Bool, "0"};
                if (!other) return unsupported(a.id);
                const std::string same = same_masks(v.words, *other);
                return scalar_val(Vk::Bool, equal ? same : "!" + same);
            }
            if (v.kind != Vk::Node || layout_.node(v.node).kind != NodeKind::Set || !layout_.node(v.node).list ||
                !plain_words(v.node))
                return unsupported(a.id);
            n = &layout_.node(v.node);
            x = in_place(v.c, n->words);
            y = mask_words(a.args[left ? 0 : 1], *n, dead);
        } else {
            n = &every_element();
            x = mask_words(a.args[0], *n, dead);
            if (!dead && x) y = mask_words(a.args[1], *n, dead);
        }
        if (dead) return Val{Vk::Bool, "0"};
        if (!x || !y) return unsupported(a.id);
        std::string same = "1";
        for (std::uint32_t w = 0; w < n->words; ++w) same += fmt::format(" && ({}) == ({})", (*x)[w], (*y)[w]);
        return scalar_val(Vk::Bool, equal ? "(" + same + ")" : "!(" + same + ")");
    }

    // A set node of no variable over every element id the table holds now: a mask of
    // expressions, compared with another or kept in temporaries.
    const Node& every_element() {
        auto every = std::make_shared<slots::ElementList>();
        for (std::uint32_t id = 0; id < layout_.elements().size(); ++id) every->ids.push_back(id);
        Node& all = synthetic_.emplace_back();
        all.kind = NodeKind::Set;
        all.capacity = std::max<std::uint32_t>(64, (layout_.elements().size() + 63) / 64 * 64);
        all.words = all.capacity / 64;
        all.list = every;
        return all;
    }
    // Two masks' words equal, the shorter one's missing words none.
    static std::string same_masks(const std::vector<std::string>& x, const std::vector<std::string>& y) {
        std::string same = "1";
        for (std::size_t w = 0; w < std::max(x.size(), y.size()); ++w)
            same += fmt::format(" && ({}) == ({})", w < x.size() ? x[w] : "0ULL", w < y.size() ? y[w] : "0ULL");
        return "(" + same + ")";
    }

    // A run of a list's items for a comparison: a `List` node's (items of one scalar word) or a
    // closed list's of literals, from `from` to `to` (C expressions), `slice` of either too.
    struct ListRun {
        bool ok = false, dead = false;
        Vk items = Vk::Dead; // the items' kind (Dead: none can be held: the list is always empty)
        std::string from, to;
        std::string item; // `{}` for the index
    };
    static bool closed_list_syntax(const TavixEx& e) {
        const auto* a = e.as<TavixApp>();
        return a != nullptr && (a->opcode == "slice" || a->opcode == "List");
    }
    ListRun list_run(const TavixEx& e) {
        ListRun r;
        const TavixApp* a = e.as<TavixApp>();
        const bool slice = a != nullptr && a->opcode == "slice" && a->args.size() == 3 && table_.find(a->id) == nullptr;
        const TavixEx& whole = slice ? a->args[0] : e;
        std::optional<std::vector<std::int64_t>> items = const_int_list(whole);
        const bool texts = !items && (items = const_text_list(whole));
        if (!items && whole.as<TavixApp>() != nullptr && whole.as<TavixApp>()->opcode == "List" &&
            whole.as<TavixApp>()->args.empty() && table_.find(whole.id()) == nullptr)
            items.emplace();
        std::string length;
        if (items) {
            r.items = items->empty() ? Vk::Dead : texts ? Vk::Text : Vk::Int;
            const std::string table = int_table(*items);
            r.item = texts ? "(tvx_int)tx[" + table + "[{}]]" : table + "[{}]";
            length = std::to_string(items->size());
        } else {
            const Val l = ex(whole);
            if (l.kind == Vk::Dead) {
                r.dead = true;
                return r;
            }
            if (l.kind != Vk::Node || layout_.node(l.node).kind != NodeKind::List) return r;
            const Node& n = layout_.node(l.node);
            const NodeKind k = layout_.node(n.children.at(0)).kind;
            r.items = k == NodeKind::Int      ? Vk::Int
                      : k == NodeKind::Bool   ? Vk::Bool
                      : k == NodeKind::Text   ? Vk::Text
                      : k == NodeKind::Unseen ? Vk::Dead
                                              : Vk::Node;
            if (r.items == Vk::Node) return r;
            r.item = fmt::format("(tvx_int)cur[{} + {} + ({{}})]", l.c, n.offsets.at(0));
            length = fmt::format("(tvx_int)cur[{}]", l.c);
        }
        r.from = temp();
        r.to = temp();
        if (!slice) {
            emit(fmt::format("{} = 0; {} = {};", r.from, r.to, length));
            r.ok = true;
            return r;
        }
        const Val x = want(a->args[1], Vk::Int);
        const Val y = x.kind == Vk::Dead ? x : want(a->args[2], Vk::Int);
        if (x.kind == Vk::Dead || y.kind == Vk::Dead) {
            r.dead = true;
            return r;
        }
        emit(fmt::format("{} = {}; {} = {};", r.from, x.c, r.to, y.c));
        emit(fmt::format("if ({0} < 0 || {0} > {1} || {1} > {2}) TVX_LEAVE({3}u, {4}u);", r.from, r.to, length, a->id,
                         static_cast<unsigned>(LeaveWhy::Error)));
        r.ok = true;
        return r;
    }
    // Two lists compared item by item where one of them is a closed list or a slice.
    std::optional<Val> list_equality(const TavixApp& a, bool equal) {
        if (!closed_list_syntax(a.args[0]) && !closed_list_syntax(a.args[1])) return std::nullopt;
        const ListRun x = list_run(a.args[0]);
        if (x.dead) return Val{Vk::Bool, "0"};
        if (!x.ok) return std::nullopt;
        const ListRun y = list_run(a.args[1]);
        if (y.dead) return Val{Vk::Bool, "0"};
        if (!y.ok) return std::nullopt;
        const std::string t = temp(), k = temp();
        emit(fmt::format("{} = {} - {} == {} - {};", t, x.to, x.from, y.to, y.from));
        if (x.items != y.items) {
            // Items of different kinds: equal only where both are empty.
            emit(fmt::format("if ({} && {} != {}) {} = 0;", t, x.to, x.from, t));
        } else if (x.items != Vk::Dead) {
            emit(fmt::format("for ({0} = 0; {1} && {0} < {2} - {3}; ++{0}) if ({4} != {5}) {1} = 0;", k, t, x.to,
                             x.from, fmt::format(fmt::runtime(x.item), x.from + " + " + k),
                             fmt::format(fmt::runtime(y.item), y.from + " + " + k)));
        }
        return scalar_val(Vk::Bool, equal ? t : "!" + t);
    }

    Val equality(const TavixApp& a, bool equal) {
        if (std::optional<Val> sets = set_equality(a, equal)) return *sets;
        if (std::optional<Val> lists = list_equality(a, equal)) return *lists;
        const Val l = ex(a.args[0]);
        const Val r = ex(a.args[1]);
        if (l.kind == Vk::Dead || r.kind == Vk::Dead) return Val{Vk::Bool, "0", slots::kNoNode};
        if (l.kind == Vk::Elem && r.kind == Vk::Elem)
            return scalar_val(Vk::Bool, fmt::format("{} {} {}", l.c, equal ? "==" : "!=", r.c));
        if (l.kind == Vk::Mask || r.kind == Vk::Mask) {
            const auto words = [&](const Val& v) -> std::optional<std::vector<std::string>> {
                if (v.kind == Vk::Mask) return v.words;
                if (v.kind == Vk::Node && layout_.node(v.node).kind == NodeKind::Set && plain_words(v.node))
                    return in_place(v.c, layout_.node(v.node).words);
                return std::nullopt;
            };
            const auto x = words(l), y = words(r);
            if (!x || !y) return unsupported(a.id);
            const std::string same = same_masks(*x, *y);
            return scalar_val(Vk::Bool, equal ? same : "!" + same);
        }
        if (scalar(l.kind) && scalar(r.kind)) {
            if (l.kind != r.kind) return Val{Vk::Bool, equal ? "0" : "1", slots::kNoNode};
            return scalar_val(Vk::Bool, fmt::format("{} {} {}", l.c, equal ? "==" : "!=", r.c));
        }
        if (l.kind != Vk::Node || r.kind != Vk::Node || !plain_same(l.node, r.node)) return unsupported(a.id);
        std::string same = "1";
        for (std::uint32_t i = 0; i < layout_.node(l.node).words; ++i)
            same += fmt::format(" && cur[{} + {}] == cur[{} + {}]", l.c, i, r.c, i);
        return scalar_val(Vk::Bool, equal ? "(" + same + ")" : "!(" + same + ")");
    }

    Val arithmetic(const TavixApp& a, std::string_view op) {
        const bool unary = op == "iuminus";
        if (a.args.size() != (unary ? 1u : 2u)) return unsupported(a.id);
        const Val x = want(a.args[0], Vk::Int);
        if (x.kind == Vk::Dead) return Val{Vk::Int, "0", slots::kNoNode};
        const std::string t = temp();
        const auto fail = [&](LeaveWhy why) {
            return fmt::format("{{ ctx->site = {}u; ctx->why = {}u; return 2; }}", a.id, static_cast<unsigned>(why));
        };
        const std::string kMin = int_literal(std::numeric_limits<std::int64_t>::min());
        if (unary) {
            emit(fmt::format("if ({} == {}) {}", x.c, kMin, fail(LeaveWhy::Overflow)));
            emit(fmt::format("{} = -{};", t, x.c));
            return Val{Vk::Int, t, slots::kNoNode};
        }
        const Val y = want(a.args[1], Vk::Int);
        if (y.kind == Vk::Dead) return Val{Vk::Int, "0", slots::kNoNode};
        if (op == "iadd" || op == "isub" || op == "imul") {
            const std::string_view b = op == "iadd" ? "add" : op == "isub" ? "sub" : "mul";
            emit(fmt::format("if (__builtin_{}_overflow({}, {}, &{})) {}", b, x.c, y.c, t, fail(LeaveWhy::Overflow)));
        } else if (op == "idiv" || op == "imod") {
            // Truncated toward zero, as C divides; the minimum by -1 overflows.
            emit(fmt::format("if ({1} == 0 || ({0} == {2} && {1} == -1)) {3}", x.c, y.c, kMin,
                             fail(op == "idiv" ? LeaveWhy::Error : LeaveWhy::Overflow)));
            emit(fmt::format("{} = {} {} {};", t, x.c, op == "idiv" ? "/" : "%", y.c));
        } else {
            // ipow: a negative exponent and 0^0 are errors; by squaring, every product checked.
            emit(fmt::format("if ({1} < 0 || ({0} == 0 && {1} == 0)) {2}", x.c, y.c, fail(LeaveWhy::Error)));
            const std::string base = temp(), e = temp();
            emit(fmt::format("{} = {}; {} = {}; {} = 1;", base, x.c, e, y.c, t));
            emit(fmt::format("while ({} > 0) {{", e));
            emit(fmt::format("if (({} & 1) && __builtin_mul_overflow({}, {}, &{})) {}", e, t, base, t,
                             fail(LeaveWhy::Error)));
            emit(fmt::format("{} >>= 1; if ({} == 0) break;", e, e));
            emit(fmt::format("if (__builtin_mul_overflow({}, {}, &{})) {}", base, base, base, fail(LeaveWhy::Error)));
            emit("}");
        }
        return Val{Vk::Int, t, slots::kNoNode};
    }

    Val order(const TavixApp& a, std::string_view op) {
        if (a.args.size() != 2) return unsupported(a.id);
        const Val x = want(a.args[0], Vk::Int);
        const Val y = want(a.args[1], Vk::Int);
        if (x.kind == Vk::Dead || y.kind == Vk::Dead) return Val{Vk::Bool, "0", slots::kNoNode};
        const std::string_view c = op == "ilt" ? "<" : op == "ilte" ? "<=" : op == "igt" ? ">" : ">=";
        return scalar_val(Vk::Bool, fmt::format("{} {} {}", x.c, c, y.c));
    }

    Val ite(const TavixApp& a) {
        if (a.args.size() != 3) return unsupported(a.id);
        const Val cond = want(a.args[0], Vk::Bool);
        if (cond.kind == Vk::Dead) return Val{};
        std::string yes_code, no_code;
        const Val yes = captured(yes_code, [&] { return ex(a.args[1]); });
        const Val no = captured(no_code, [&] { return ex(a.args[2]); });
        Vk kind = yes.kind == Vk::Dead ? no.kind : yes.kind;
        if (!scalar(kind) || (no.kind != Vk::Dead && no.kind != kind) || (yes.kind != Vk::Dead && yes.kind != kind))
            return unsupported(a.id);
        const std::string t = temp();
        emit("if (" + cond.c + ") {");
        body_ += yes_code;
        if (yes.kind != Vk::Dead) emit(t + " = " + yes.c + ";");
        emit("} else {");
        body_ += no_code;
        if (no.kind != Vk::Dead) emit(t + " = " + no.c + ";");
        emit("}");
        return Val{kind, t, slots::kNoNode};
    }

    std::optional<std::uint32_t> field_text(const TavixEx& e) {
        const auto* s = e.as<ir::TavixStr>();
        if (s == nullptr) return std::nullopt;
        return layout_.texts().intern(runtime::Value::str(s->value));
    }

    // A part of an element by its id: each member's part a scalar of one kind, chosen by id.
    Val element_part(const TavixApp& a, const Val& whole) {
        std::optional<Vk> kind;
        std::vector<std::pair<std::uint32_t, std::string>> arms;
        const auto* name = a.opcode == "field" ? a.args[1].as<ir::TavixStr>() : nullptr;
        const auto* index = a.args[1].as<ir::TavixInt>();
        for (const std::uint32_t id : *whole.members) {
            const runtime::Value& v = layout_.elements().value(id);
            const runtime::Value* p = nullptr;
            if (name != nullptr && v.is(runtime::Kind::Record)) p = v.fields().find(name->value.str());
            if (a.opcode == "item" && index != nullptr && v.is(runtime::Kind::Tuple) && index->value >= 1 &&
                static_cast<std::uint64_t>(index->value) <= v.items().size())
                p = &v.items()[static_cast<std::size_t>(index->value - 1)];
            const std::optional<Vk> k = p != nullptr ? scalar_kind(*p) : std::nullopt;
            if (!k || (kind && *kind != *k)) return unsupported(a.id);
            kind = k;
            arms.emplace_back(id, *element_word(*p, *k));
        }
        if (!kind) return unsupported(a.id);
        const std::string t = temp();
        std::string chain;
        for (const auto& [id, w] : arms) {
            emit(fmt::format("{}if ({} == {}) {} = {};", chain, whole.c, id, t, w));
            chain = "else ";
        }
        emit(fmt::format("else TVX_LEAVE({}u, {}u);", a.id, static_cast<unsigned>(LeaveWhy::Unsupported)));
        return Val{*kind, t, slots::kNoNode, nullptr};
    }

    Val part(const TavixApp& a) {
        if (a.args.size() != 2) return unsupported(a.id);
        const Val whole = ex(a.args[0]);
        if (whole.kind == Vk::Dead) return whole;
        if (whole.kind == Vk::Elem) return element_part(a, whole);
        if (whole.kind != Vk::Node) return unsupported(a.id);
        const Node& n = layout_.node(whole.node);
        std::size_t i = 0;
        if (a.opcode == "field") {
            const std::optional<std::uint32_t> name = field_text(a.args[1]);
            if (!name || n.kind != NodeKind::Record) return unsupported(a.id);
            const auto at = std::find(n.fields.begin(), n.fields.end(), *name);
            if (at == n.fields.end()) return unsupported(a.id);
            i = static_cast<std::size_t>(at - n.fields.begin());
        } else {
            const auto* index = a.args[1].as<ir::TavixInt>();
            if (index == nullptr || n.kind != NodeKind::Tuple || index->value < 1 ||
                static_cast<std::uint64_t>(index->value) > n.children.size())
                return unsupported(a.id);
            i = static_cast<std::size_t>(index->value - 1);
        }
        return read(fmt::format("({} + {})", whole.c, n.offsets[i]), n.children[i]);
    }

    // `get(m, k)` of a map node: the key's slot among the keys the layout's list held when this
    // was generated (a key met later is no slot here: it leaves), and its presence bit.
    Val get(const TavixApp& a) {
        if (a.args.size() != 2) return unsupported(a.id);
        const Val map = ex(a.args[0]);
        if (map.kind == Vk::Dead) return map;
        if (map.kind != Vk::Node || layout_.node(map.node).kind != NodeKind::Map || !layout_.node(map.node).list)
            return unsupported(a.id);
        const Val key = ex(a.args[1]);
        if (key.kind == Vk::Dead) return key;
        if (!scalar(key.kind)) return unsupported(a.id);
        const Node& n = layout_.node(map.node);
        const std::string slot = key_slot(key, n);
        const std::uint32_t presence = (n.capacity + 63) / 64;
        emit(fmt::format("if ({0} < 0 || !((cur[{1} + {0} / 64] >> ({0} % 64)) & 1)) {{ ctx->site = {2}u; ctx->why = "
                         "{3}u; return 2; }}",
                         slot, map.c, a.id, static_cast<unsigned>(LeaveWhy::Precondition)));
        const NodeId item = n.children[0];
        return read(fmt::format("({} + {} + {} * {})", map.c, presence, slot, layout_.node(item).words), item);
    }

    // The slot of a scalar key in map node `n`: its position among the keys the layout's list
    // held when this was generated, or -1.
    std::string key_slot(const Val& key, const Node& n) {
        const std::string slot = temp();
        emit(slot + " = -1;");
        const std::vector<std::uint32_t>& ids = n.list->ids;
        for (std::size_t j = 0; j < ids.size() && j < n.capacity; ++j)
            if (std::optional<std::string> w = element_word(layout_.elements().value(ids[j]), key.kind))
                emit(fmt::format("if ({} == {}) {} = {};", key.c, *w, slot, j));
        return slot;
    }

    // `size` of a set node (its mask's bits) and `length` of a list node (its length word).
    Val count(const TavixApp& a, NodeKind kind) {
        if (a.args.size() != 1) return unsupported(a.id);
        const Val whole = ex(a.args[0]);
        if (whole.kind == Vk::Dead) return Val{Vk::Int, "0", slots::kNoNode};
        if (whole.kind == Vk::Mask && kind == NodeKind::Set) {
            std::string bits = "0";
            for (const std::string& w : whole.words) bits += fmt::format(" + __builtin_popcountll({})", w);
            return scalar_val(Vk::Int, "(tvx_int)(" + bits + ")");
        }
        if (whole.kind != Vk::Node || layout_.node(whole.node).kind != kind) return unsupported(a.id);
        if (kind == NodeKind::List) return scalar_val(Vk::Int, "(tvx_int)cur[" + whole.c + "]");
        std::string bits = "0";
        for (std::uint32_t i = 0; i < layout_.node(whole.node).words; ++i)
            bits += fmt::format(" + __builtin_popcountll(cur[{} + {}])", whole.c, i);
        return scalar_val(Vk::Int, "(tvx_int)(" + bits + ")");
    }

    // ---- finite domains, lists, sets, updates ----

    // A closed set of integers (`to` of two literals, directly or through definitions without
    // parameters), its members in the set's order, as the slot compiler walks a constant set;
    // nothing past `kMaxDomain` members or where two would share a place in the order.
    static constexpr std::size_t kMaxDomain = 4096;
    std::optional<std::vector<std::int64_t>> const_ints(const TavixEx& e, std::size_t depth = 0) {
        if (depth > kMaxInlining) return std::nullopt;
        if (const TavixApp* a = e.as<TavixApp>()) {
            if (a->opcode != "to" || a->args.size() != 2 || table_.find(a->id) != nullptr) return std::nullopt;
            const auto* lo = a->args[0].as<ir::TavixInt>();
            const auto* hi = a->args[1].as<ir::TavixInt>();
            if (lo == nullptr || hi == nullptr) return std::nullopt;
            std::vector<std::int64_t> out;
            if (hi->value < lo->value) return out;
            if (static_cast<std::uint64_t>(hi->value) - static_cast<std::uint64_t>(lo->value) >= kMaxDomain)
                return std::nullopt;
            runtime::Outcome<runtime::ValueSet> set = runtime::Value::interval(lo->value, hi->value).as_set();
            if (!set) return std::nullopt;
            slots::ElementList order;
            for (const runtime::Value& v : *set) {
                const std::optional<std::uint32_t> id = layout_.elements().intern(v);
                if (!id || order.add(layout_.elements(), *id) == slots::ElementList::Added::Collides)
                    return std::nullopt;
                out.push_back(v.int_value());
            }
            return out;
        }
        const ir::OpDef* def = plain_definition(e);
        return def != nullptr ? const_ints(def->expr, depth + 1) : std::nullopt;
    }

    // A static table of integers in the function, by name.
    std::string int_table(const std::vector<std::int64_t>& values) {
        const std::string name = fmt::format("d{}", temps_++);
        decls_ += "    static const tvx_int " + name + "[] = {";
        for (const std::int64_t v : values) decls_ += int_literal(v) + ", ";
        decls_ += values.empty() ? "0};\n" : "};\n";
        return name;
    }

    // The literal C word of an element's value where it is a scalar of the kind `k`.
    std::optional<std::string> element_word(const runtime::Value& v, Vk k) {
        if (k == Vk::Int && v.is(runtime::Kind::Int)) return int_literal(v.int_value());
        if (k == Vk::Bool && v.is(runtime::Kind::Bool)) return std::string(v.bool_value() ? "1" : "0");
        if (k == Vk::Text && v.is(runtime::Kind::Str)) return fmt::format("(tvx_int)tx[{}]", text(v.text().str()));
        return std::nullopt;
    }
    static std::optional<Vk> scalar_kind(const runtime::Value& v) {
        if (v.is(runtime::Kind::Int)) return Vk::Int;
        if (v.is(runtime::Kind::Bool)) return Vk::Bool;
        if (v.is(runtime::Kind::Str)) return Vk::Text;
        return std::nullopt;
    }

    // An element computed from scalars (a scalar, or a `Rec` of literal field names and scalar
    // values), its parts evaluated once, in order: per element of a list, the C condition under
    // which it is that element (none: never).
    struct Probe {
        bool ok = false;
        bool dead = false;
        Val scalar;                                   // a scalar element, or an element by id
        std::vector<std::pair<std::string, Val>> rec; // a record's fields
        std::vector<Val> tup;                         // a tuple's items
        bool is_record = false, is_tuple = false;
    };
    Probe probe(const TavixEx& e) {
        Probe p;
        const TavixApp* a = e.as<TavixApp>();
        if (a != nullptr && a->opcode == "Rec" && table_.find(a->id) == nullptr) {
            if (a->args.size() % 2 != 0) return p;
            p.is_record = true;
            for (std::size_t i = 0; i < a->args.size(); i += 2) {
                const auto* name = a->args[i].as<ir::TavixStr>();
                if (name == nullptr) return p;
                const Val v = ex(a->args[i + 1]);
                if (v.kind == Vk::Dead) {
                    p.dead = true;
                    return p;
                }
                if (!scalar(v.kind)) return p;
                for (const auto& [n, _] : p.rec)
                    if (n == name->value.str()) return p;
                p.rec.emplace_back(name->value.str(), v);
            }
            p.ok = true;
            return p;
        }
        if (a != nullptr && a->opcode == "Tup" && table_.find(a->id) == nullptr) {
            p.is_tuple = true;
            for (const TavixEx& item : a->args) {
                const Val v = ex(item);
                if (v.kind == Vk::Dead) {
                    p.dead = true;
                    return p;
                }
                if (!scalar(v.kind)) return p;
                p.tup.push_back(v);
            }
            p.ok = true;
            return p;
        }
        p.scalar = ex(e);
        p.dead = p.scalar.kind == Vk::Dead;
        p.ok = scalar(p.scalar.kind) || p.scalar.kind == Vk::Elem;
        return p;
    }
    std::optional<std::string> probe_matches(const Probe& p, std::uint32_t id) {
        const runtime::Value& v = layout_.elements().value(id);
        if (p.scalar.kind == Vk::Elem) {
            if (std::find(p.scalar.members->begin(), p.scalar.members->end(), id) == p.scalar.members->end())
                return std::nullopt;
            return fmt::format("{} == {}", p.scalar.c, id);
        }
        if (p.is_tuple) {
            if (!v.is(runtime::Kind::Tuple) || v.items().size() != p.tup.size()) return std::nullopt;
            std::string all = "1";
            for (std::size_t i = 0; i < p.tup.size(); ++i) {
                std::optional<std::string> w = element_word(v.items()[i], p.tup[i].kind);
                if (!w) return std::nullopt;
                all += " && " + p.tup[i].c + " == " + *w;
            }
            return all;
        }
        if (!p.is_record) {
            std::optional<std::string> w = element_word(v, p.scalar.kind);
            if (!w) return std::nullopt;
            return p.scalar.c + " == " + *w;
        }
        if (!v.is(runtime::Kind::Record) || v.fields().size() != p.rec.size()) return std::nullopt;
        std::string all = "1";
        for (const auto& [name, val] : p.rec) {
            const runtime::Value* f = v.fields().find(name);
            if (f == nullptr) return std::nullopt;
            std::optional<std::string> w = element_word(*f, val.kind);
            if (!w) return std::nullopt;
            all += " && " + val.c + " == " + *w;
        }
        return all;
    }
    // The probed element's id among the list's elements below `capacity`, or -1.
    std::string probe_id(const Probe& p, const slots::ElementList& list, std::uint32_t capacity) {
        const std::string id = temp();
        emit(id + " = -1;");
        std::string chain;
        for (const std::uint32_t e : list.ids) {
            if (e >= capacity) continue;
            std::optional<std::string> c = probe_matches(p, e);
            if (!c) continue;
            emit(fmt::format("{}if ({}) {} = {};", chain, *c, id, e));
            chain = "else ";
        }
        return id;
    }
    // Whether a mask holds a bit of no element the list held when this code was made (the list
    // grows in place): the code does not know its place in the order.
    std::string unknown_bits(const std::vector<std::string>& mask, const Node& n) {
        std::vector<Word> known((n.capacity + 63) / 64, 0);
        if (n.list)
            for (const std::uint32_t e : n.list->ids)
                if (e < n.capacity) known[e / 64] |= Word{1} << (e % 64);
        std::string any = "0";
        for (std::uint32_t w = 0; w < n.words; ++w)
            any += fmt::format(" || (({}) & ~0x{:x}ULL)", mask[w], w < known.size() ? known[w] : 0);
        return "(" + any + ")";
    }
    std::string unknown_bits(const std::string& at, const Node& n) { return unknown_bits(in_place(at, n.words), n); }
    // The `count` words of the current state from `at`.
    static std::vector<std::string> in_place(const std::string& at, std::uint32_t count) {
        std::vector<std::string> words;
        for (std::uint32_t w = 0; w < count; ++w) words.push_back(fmt::format("cur[{} + {}]", at, w));
        return words;
    }
    // Mask word `w` of the element whose id `id` holds (none where it is negative).
    static std::string bit_word(const std::string& id, std::uint32_t w) {
        return fmt::format("({0} >= 0 && {0} / 64 == {1} ? 1ULL << ({0} % 64) : 0ULL)", id, w);
    }

    // `contains(s, e)` of a set node.
    Val contains(const TavixApp& a) {
        if (a.args.size() != 2) return unsupported(a.id);
        if (const auto* literal = a.args[0].as<TavixApp>();
            literal != nullptr && literal->opcode == "Set" && table_.find(literal->id) == nullptr) {
            // A set of literals: the element compared with each (of another kind: not equal).
            std::vector<const TavixEx*> items;
            for (const TavixEx& item : literal->args)
                if (item.kind() == ir::ExprKind::Int || item.kind() == ir::ExprKind::Str ||
                    item.kind() == ir::ExprKind::Bool)
                    items.push_back(&item);
            if (items.size() == literal->args.size()) {
                std::vector<Val> values;
                for (const TavixEx* item : items) values.push_back(ex(*item));
                const Val v = ex(a.args[1]);
                if (v.kind == Vk::Dead) return v;
                if (!scalar(v.kind)) return unsupported(a.id);
                std::string any = "0";
                for (const Val& k : values)
                    if (k.kind == v.kind) any += " || " + v.c + " == " + k.c;
                return scalar_val(Vk::Bool, "(" + any + ")");
            }
        }
        const Val set = ex(a.args[0]);
        if (set.kind == Vk::Dead) return set;
        if (set.kind != Vk::Node || layout_.node(set.node).kind != NodeKind::Set || !layout_.node(set.node).list)
            return unsupported(a.id);
        const Probe p = probe(a.args[1]);
        if (p.dead) return Val{};
        if (!p.ok) return unsupported(a.id);
        const Node& n = layout_.node(set.node);
        const std::string id = probe_id(p, *n.list, n.capacity);
        const std::string t = temp();
        emit(fmt::format("if ({0} >= 0) {1} = (tvx_int)TVX_BIT(cur[{2} + {0} / 64], {0} % 64); else if {3} {4} else "
                         "{1} = 0;",
                         id, t, set.c, unknown_bits(set.c, n),
                         fmt::format("TVX_LEAVE({}u, {}u);", a.id, static_cast<unsigned>(LeaveWhy::Unsupported))));
        return Val{Vk::Bool, t, slots::kNoNode};
    }

    // A closed list of integer literals (`List(...)`, directly or through definitions without
    // parameters).
    std::optional<std::vector<std::int64_t>> const_int_list(const TavixEx& e, std::size_t depth = 0) {
        if (depth > kMaxInlining) return std::nullopt;
        if (const TavixApp* a = e.as<TavixApp>()) {
            if (a->opcode != "List" || table_.find(a->id) != nullptr || a->args.size() > kMaxDomain)
                return std::nullopt;
            std::vector<std::int64_t> out;
            for (const TavixEx& item : a->args) {
                const auto* v = item.as<ir::TavixInt>();
                if (v == nullptr) return std::nullopt;
                out.push_back(v->value);
            }
            return out;
        }
        const ir::OpDef* def = plain_definition(e);
        return def != nullptr ? const_int_list(def->expr, depth + 1) : std::nullopt;
    }
    // A closed list of text literals, as indexes into the object's texts (each interned as the
    // closures intern literals).
    std::optional<std::vector<std::int64_t>> const_text_list(const TavixEx& e, std::size_t depth = 0) {
        if (depth > kMaxInlining) return std::nullopt;
        if (const TavixApp* a = e.as<TavixApp>()) {
            if (a->opcode != "List" || table_.find(a->id) != nullptr || a->args.empty() || a->args.size() > kMaxDomain)
                return std::nullopt;
            std::vector<std::int64_t> out;
            for (const TavixEx& item : a->args) {
                const auto* v = item.as<ir::TavixStr>();
                if (v == nullptr || !layout_.texts().intern(runtime::Value::str(v->value))) return std::nullopt;
                out.push_back(static_cast<std::int64_t>(text(v->value.str())));
            }
            return out;
        }
        const ir::OpDef* def = plain_definition(e);
        return def != nullptr ? const_text_list(def->expr, depth + 1) : std::nullopt;
    }
    // The definition a name names where it has no parameters and no choice, and is not bound here.
    const ir::OpDef* plain_definition(const TavixEx& e) {
        if (e.kind() != ir::ExprKind::Name) return nullptr;
        const ir::LookupDefinition* entry = table_.find(e.id());
        const ir::OpDef* def = entry != nullptr ? opdef_of(*entry) : nullptr;
        if (def == nullptr || def->expr.kind() == ir::ExprKind::Lambda || def->qualifier == ir::OpQualifier::Action ||
            def->qualifier == ir::OpQualifier::Nondet || through_instance(def->imported_from) ||
            bound_.contains(def->id) || lazies_.contains(def->id))
            return nullptr;
        return def;
    }

    // `nth(l, i)` and `head(l)` of a list node: the item's words in place, the index checked; of
    // a closed list of integers, its table.
    Val nth(const TavixApp& a, bool head) {
        if (a.args.size() != (head ? 1u : 2u)) return unsupported(a.id);
        std::optional<std::vector<std::int64_t>> items = const_int_list(a.args[0]);
        const bool texts = !items && (items = const_text_list(a.args[0]));
        if (items) {
            const std::string at = temp();
            if (head) {
                emit(at + " = 0;");
            } else {
                const Val i = want(a.args[1], Vk::Int);
                if (i.kind == Vk::Dead) return i;
                emit(fmt::format("{} = {};", at, i.c));
            }
            emit(fmt::format("if ({0} < 0 || {0} >= {1}) TVX_LEAVE({2}u, {3}u);", at, items->size(), a.id,
                             static_cast<unsigned>(LeaveWhy::Error)));
            if (texts) return scalar_val(Vk::Text, fmt::format("(tvx_int)tx[{}[{}]]", int_table(*items), at));
            return scalar_val(Vk::Int, fmt::format("{}[{}]", int_table(*items), at));
        }
        const Val list = ex(a.args[0]);
        if (list.kind == Vk::Dead) return list;
        if (list.kind != Vk::Node || layout_.node(list.node).kind != NodeKind::List) return unsupported(a.id);
        const Node& n = layout_.node(list.node);
        const NodeId item = n.children.at(0);
        if (layout_.node(item).kind == NodeKind::Unseen) return unsupported(a.id);
        const std::string at = temp();
        if (head) {
            emit(fmt::format("if (cur[{}] == 0) TVX_LEAVE({}u, {}u);", list.c, a.id,
                             static_cast<unsigned>(LeaveWhy::Error)));
            emit(fmt::format("{} = 0;", at));
        } else {
            const Val i = want(a.args[1], Vk::Int);
            if (i.kind == Vk::Dead) return i;
            emit(fmt::format("{} = {};", at, i.c));
            emit(fmt::format("if ({0} < 0 || (tvx_word){0} >= cur[{1}]) TVX_LEAVE({2}u, {3}u);", at, list.c, a.id,
                             static_cast<unsigned>(LeaveWhy::Error)));
        }
        return read(fmt::format("({} + {} + {} * {})", list.c, n.offsets.at(0), at, layout_.node(item).words), item);
    }

    // A lambda argument with `arity` parameters.
    const ir::TavixLambda* lambda_of(const TavixEx& e, std::size_t arity) {
        const auto* l = e.as<ir::TavixLambda>();
        if (l == nullptr || l->params.size() != arity) return nullptr;
        return l;
    }
    // Binds the lambda's parameters to `args` while `f` generates.
    template <typename F>
    auto with_params(const ir::TavixLambda& l, const std::vector<Val>& args, F f) -> decltype(f()) {
        std::vector<std::pair<IrId, std::optional<Val>>> saved;
        for (std::size_t i = 0; i < l.params.size(); ++i) {
            const IrId id = l.params[i].id;
            auto it = bound_.find(id);
            saved.emplace_back(id, it == bound_.end() ? std::nullopt : std::optional<Val>(it->second));
            bound_[id] = args[i];
        }
        auto r = f();
        for (auto& [id, old] : saved) {
            if (old)
                bound_[id] = std::move(*old);
            else
                bound_.erase(id);
        }
        return r;
    }

    // The elements a loop walks, in the order the general operator visits them: a closed set of
    // integers (unrolled, each a literal), a list node's items (by index), a set node's elements
    // of scalars (unrolled in the list's set order, each under its bit; a bit the list does not
    // know leaves).
    static constexpr std::size_t kMaxUnrolled = 64;
    struct Domain {
        enum class Over : std::uint8_t { Ints, List, Mask, Range } over = Over::Ints;
        std::vector<std::int64_t> ints;
        std::optional<Val> without; // Ints: an integer taken out (`exclude(s, Set(e))`)
        Val whole;
        std::vector<std::pair<std::uint32_t, Val>> members; // Mask: id, value, in the set order
        Val low, high;                                      // Range: computed bounds
        // `filter`s of the domain, innermost first: an element is walked where each holds.
        std::vector<const ir::TavixLambda*> filters;
    };
    // The integers from kRangeLow to kRangeHigh by their rank in the set order of them all, which
    // is every subset's order where no two share the low 32 bits of their placed hash (none: a
    // range of computed bounds is not lowered).
    static constexpr std::int64_t kRangeLow = -64, kRangeHigh = 1023, kMaxRange = 64;
    const std::optional<std::vector<std::uint32_t>>& range_ranks() {
        if (ranks_made_) return ranks_;
        ranks_made_ = true;
        runtime::ValueSet set;
        std::unordered_set<std::uint32_t> lows;
        for (std::int64_t v = kRangeLow; v <= kRangeHigh; ++v) {
            const runtime::Value x = runtime::Value::integer(v);
            const std::uint64_t h = runtime::collection_hash(runtime::value_hash(x));
            if (!lows.insert(static_cast<std::uint32_t>(h)).second) return ranks_;
            set.insert(runtime::ValueSet::Entry{h, x});
        }
        std::vector<std::uint32_t> ranks(static_cast<std::size_t>(kRangeHigh - kRangeLow + 1), 0);
        std::uint32_t r = 0;
        set.for_each(
            [&](const runtime::Value& v) { ranks[static_cast<std::size_t>(v.int_value() - kRangeLow)] = r++; });
        ranks_ = std::move(ranks);
        return ranks_;
    }
    // A domain that may be filtered (walked whole: a fold or a count, where every element's
    // predicate is evaluated as the general `filter` evaluates it).
    std::optional<Domain> filtered_domain(const TavixEx& e, IrId site, bool& dead) {
        const auto* f = e.as<TavixApp>();
        if (f != nullptr && f->opcode == "filter" && f->args.size() == 2 && table_.find(f->id) == nullptr) {
            const ir::TavixLambda* l = lambda_of(f->args[1], 1);
            if (l == nullptr) return std::nullopt;
            std::optional<Domain> d = filtered_domain(f->args[0], site, dead);
            // A list's `filter` is a list, walked as one.
            if (!d || d->over == Domain::Over::List) return std::nullopt;
            d->filters.push_back(l);
            return d;
        }
        return domain(e, site, dead);
    }
    std::optional<Domain> domain(const TavixEx& e, IrId site, bool& dead) {
        Domain d;
        if (std::optional<std::vector<std::int64_t>> ints = const_ints(e)) {
            if (ints->size() > kMaxUnrolled) return std::nullopt;
            d.ints = std::move(*ints);
            return d;
        }
        // A closed set less one integer: its order is the closed set's without it.
        if (const auto* x = e.as<TavixApp>();
            x != nullptr && x->opcode == "exclude" && x->args.size() == 2 && table_.find(x->id) == nullptr) {
            const auto* one = x->args[1].as<TavixApp>();
            std::optional<std::vector<std::int64_t>> ints = const_ints(x->args[0]);
            if (ints && ints->size() <= kMaxUnrolled && one != nullptr && one->opcode == "Set" &&
                one->args.size() == 1 && table_.find(one->id) == nullptr) {
                const Val v = ex(one->args[0]);
                if (v.kind == Vk::Dead) {
                    dead = true;
                    return std::nullopt;
                }
                if (!scalar(v.kind)) return std::nullopt;
                d.ints = std::move(*ints);
                // Another kind is no integer of the set: nothing taken out.
                if (v.kind == Vk::Int) d.without = v;
                return d;
            }
        }
        if (const auto* x = e.as<TavixApp>(); x != nullptr && x->opcode == "to" && x->args.size() == 2 &&
                                              table_.find(x->id) == nullptr && range_ranks()) {
            // Computed bounds: the range's integers in the set order, by their ranks.
            d.low = want(x->args[0], Vk::Int);
            if (d.low.kind != Vk::Dead) d.high = want(x->args[1], Vk::Int);
            if (d.low.kind == Vk::Dead || d.high.kind == Vk::Dead) {
                dead = true;
                return std::nullopt;
            }
            d.over = Domain::Over::Range;
            emit(fmt::format("if ({1} >= {0} && ({0} < {2} || {1} > {3} || {1} - {0} >= {4})) TVX_LEAVE({5}u, {6}u);",
                             d.low.c, d.high.c, int_literal(kRangeLow), int_literal(kRangeHigh), kMaxRange, site,
                             static_cast<unsigned>(LeaveWhy::Unsupported)));
            return d;
        }
        d.whole = ex(e);
        if (d.whole.kind == Vk::Dead) {
            dead = true;
            return std::nullopt;
        }
        if (d.whole.kind != Vk::Node) return std::nullopt;
        const Node& n = layout_.node(d.whole.node);
        if (n.kind == NodeKind::List) {
            const NodeKind k = layout_.node(n.children.at(0)).kind;
            if (k == NodeKind::Unseen || k == NodeKind::General) return std::nullopt;
            d.over = Domain::Over::List;
            return d;
        }
        if (n.kind != NodeKind::Set || !n.list || n.list->ids.size() > kMaxUnrolled) return std::nullopt;
        d.over = Domain::Over::Mask;
        for (const std::uint32_t pos : n.list->order) {
            const std::uint32_t id = n.list->ids[pos];
            if (id >= n.capacity) continue;
            const runtime::Value& v = layout_.elements().value(id);
            const std::optional<Vk> k = scalar_kind(v);
            // An element that is no scalar is bound by its id (its parts read by id).
            if (!k)
                d.members.emplace_back(id, Val{Vk::Elem, std::to_string(id), slots::kNoNode,
                                               std::make_shared<const std::vector<std::uint32_t>>(1, id)});
            else
                d.members.emplace_back(id, Val{*k, *element_word(v, *k), slots::kNoNode});
        }
        emit(fmt::format("if {} TVX_LEAVE({}u, {}u);", unknown_bits(d.whole.c, n), site,
                         static_cast<unsigned>(LeaveWhy::Unsupported)));
        return d;
    }
    // Emits `each(element, position)` per element of the domain in order (its position in `ints`
    // or `members`; a list's items have none), inside one loop or block that a `break` of
    // `each`'s own statements ends (no label: a definition's code is emitted again at each place
    // it is read).
    static constexpr std::size_t kNoPosition = std::numeric_limits<std::size_t>::max();
    template <typename Each> void walk(const Domain& d, Each each_element) {
        // Under its filters: the element is walked where each holds.
        const auto each = [&](const Val& x, std::size_t k) {
            std::size_t opened = 0;
            for (const ir::TavixLambda* f : d.filters) {
                const Val keep = with_params(*f, {x}, [&] { return want(*f->expr, Vk::Bool); });
                if (keep.kind == Vk::Dead) break;
                emit("if (" + keep.c + ") {");
                ++opened;
            }
            if (opened == d.filters.size()) each_element(x, k);
            for (std::size_t i = 0; i < opened; ++i) emit("}");
        };
        switch (d.over) {
        case Domain::Over::Range: {
            // Sorted by rank into a buffer (at most kMaxRange integers), then walked.
            const std::string buffer = fmt::format("b{}", temps_++), n = temp(), j = temp(), i = temp(), v = temp();
            decls_ += fmt::format("    tvx_int {}[{}];\n", buffer, kMaxRange);
            emit(fmt::format("{} = {} >= {} ? {} - {} + 1 : 0;", n, d.high.c, d.low.c, d.high.c, d.low.c));
            emit(fmt::format("for ({0} = 0; {0} < {1}; ++{0}) {{", j, n));
            emit(fmt::format("{} = {} + {};", v, d.low.c, j));
            emit(
                fmt::format("for ({0} = {1}; {0} > 0 && tvx_rank[{2}[{0} - 1] - ({3})] > tvx_rank[{4} - ({3})]; --{0}) "
                            "{2}[{0}] = {2}[{0} - 1];",
                            i, j, buffer, int_literal(kRangeLow), v));
            emit(fmt::format("{}[{}] = {};", buffer, i, v));
            emit("}");
            const std::string x = temp();
            emit(fmt::format("for ({0} = 0; {0} < {1}; ++{0}) {{", j, n));
            emit(fmt::format("{} = {}[{}];", x, buffer, j));
            uses_ranks_ = true;
            each(Val{Vk::Int, x, slots::kNoNode}, kNoPosition);
            emit("}");
            break;
        }
        case Domain::Over::Ints:
            emit("do {");
            for (std::size_t k = 0; k < d.ints.size(); ++k) {
                const std::string v = int_literal(d.ints[k]);
                if (d.without) emit(fmt::format("if ({} != {}) {{", d.without->c, v));
                each(Val{Vk::Int, v, slots::kNoNode}, k);
                if (d.without) emit("}");
            }
            emit("} while (0);");
            break;
        case Domain::Over::Mask:
            emit("do {");
            for (std::size_t k = 0; k < d.members.size(); ++k) {
                const auto& [id, v] = d.members[k];
                emit(fmt::format("if (TVX_BIT(cur[{} + {}], {})) {{", d.whole.c, id / 64, id % 64));
                each(v, k);
                emit("}");
            }
            emit("} while (0);");
            break;
        case Domain::Over::List: {
            const Node& n = layout_.node(d.whole.node);
            const NodeId item = n.children.at(0);
            const std::string k = temp();
            emit(fmt::format("for ({0} = 0; (tvx_word){0} < cur[{1}]; ++{0}) {{", k, d.whole.c));
            each(
                read(fmt::format("({} + {} + {} * {})", d.whole.c, n.offsets.at(0), k, layout_.node(item).words), item),
                kNoPosition);
            emit("}");
            break;
        }
        }
    }

    // `forall`, `exists` and `size(filter(...))` of a predicate over a domain.
    Val quantifier(const TavixApp& a, bool all, bool counting) {
        if (a.args.size() != 2) return unsupported(a.id);
        const ir::TavixLambda* l = lambda_of(a.args[1], 1);
        if (l == nullptr) return unsupported(a.id);
        bool dead = false;
        // A count walks every element: its domain may be filtered too.
        std::optional<Domain> d = counting ? filtered_domain(a.args[0], a.id, dead) : domain(a.args[0], a.id, dead);
        if (dead) return Val{};
        // A list's `filter` is a list: its `size` is not a count of this kind.
        if (!d || (counting && d->over == Domain::Over::List)) return unsupported(a.id);
        const std::string t = temp();
        emit(fmt::format("{} = {};", t, counting ? 0 : all ? 1 : 0));
        walk(*d, [&](const Val& x, std::size_t) {
            const Val v = with_params(*l, {x}, [&] { return want(*l->expr, Vk::Bool); });
            if (v.kind == Vk::Dead) return;
            if (counting)
                emit(fmt::format("if ({}) ++{};", v.c, t));
            else
                emit(fmt::format("if ({}{}) {{ {} = {}; break; }}", all ? "!" : "", v.c, t, all ? 0 : 1));
        });
        return Val{counting ? Vk::Int : Vk::Bool, t, slots::kNoNode};
    }

    // `fold(s, init, f)` and `foldl(l, init, f)`: the accumulator a scalar of one kind.
    Val fold(const TavixApp& a) {
        if (a.args.size() != 3) return unsupported(a.id);
        const ir::TavixLambda* l = lambda_of(a.args[2], 2);
        if (l == nullptr) return unsupported(a.id);
        bool dead = false;
        std::optional<Domain> d = filtered_domain(a.args[0], a.id, dead);
        if (dead) return Val{};
        if (!d) return unsupported(a.id);
        if (std::optional<Val> set = set_fold(a, *l, *d, dead)) return *set;
        if (dead) return Val{};
        const Val init = ex(a.args[1]);
        if (init.kind == Vk::Dead) return init;
        if (!scalar(init.kind)) return unsupported(a.id);
        const std::string acc = temp();
        emit(acc + " = " + init.c + ";");
        bool fits = true;
        walk(*d, [&](const Val& x, std::size_t) {
            const Val v = with_params(*l, {Val{init.kind, acc, slots::kNoNode}, x}, [&] { return ex(*l->expr); });
            if (v.kind == Vk::Dead) return;
            if (v.kind != init.kind) {
                fits = false;
                return;
            }
            emit(acc + " = " + v.c + ";");
        });
        if (!fits) return unsupported(a.id);
        return Val{init.kind, acc, slots::kNoNode};
    }
    // A fold whose accumulator is a set built by expressions (`Set()`, `union`, ...): the mask
    // kept in temporaries over every element id the table held when generated (an element it
    // does not hold, added, leaves: its place is not known). None: not such a fold.
    std::optional<Val> set_fold(const TavixApp& a, const ir::TavixLambda& l, const Domain& d, bool& dead) {
        if (!set_expression(a.args[1])) return std::nullopt;
        const Node& all = every_element();
        const std::optional<std::vector<std::string>> init = mask_words(a.args[1], all, dead);
        if (dead || !init) return std::nullopt;
        Val acc{Vk::Mask, "", slots::kNoNode};
        std::vector<std::string> kept;
        for (std::uint32_t w = 0; w < all.words; ++w) {
            kept.push_back(temp());
            emit(fmt::format("{} = (tvx_int)({});", kept.back(), (*init)[w]));
            acc.words.push_back("(tvx_word)" + kept.back());
        }
        bool fits = true;
        walk(d, [&](const Val& x, std::size_t) {
            bool body_dead = false;
            const std::optional<std::vector<std::string>> next =
                with_params(l, {acc, x}, [&] { return mask_words(*l.expr, all, body_dead); });
            if (body_dead) return;
            if (!next) {
                fits = false;
                return;
            }
            // Computed whole before any word is kept: the body reads the accumulator.
            std::vector<std::string> staged;
            for (std::uint32_t w = 0; w < all.words; ++w) {
                staged.push_back(temp());
                emit(fmt::format("{} = (tvx_int)({});", staged.back(), (*next)[w]));
            }
            for (std::uint32_t w = 0; w < all.words; ++w) emit(fmt::format("{} = {};", kept[w], staged[w]));
        });
        if (!fits) {
            unsupported(a.id);
            return Val{};
        }
        return acc;
    }

    // ---- writes of aggregates ----

    // A successor word put where it differs from what the successor holds (every word of a
    // variable not assigned yet is the state's).
    void put(const std::string& at, const std::string& word) {
        emit(fmt::format("{{ tvx_word w_ = (tvx_word)({1}); if (next[{0}] != w_) TVX_WRITE({0}, w_); }}", at, word));
    }
    // Whether a node's words may be copied word for word into another's: a set of another list
    // only where it is the node stored (its caller checks its bits against the list: `fits_list`).
    bool copyable(NodeId from, NodeId to, bool inside = false) const {
        if (from == to) return plain_words(to);
        const Node& a = layout_.node(from);
        const Node& b = layout_.node(to);
        if (a.kind != b.kind || a.words != b.words || !plain_words(from) || !plain_words(to)) return false;
        switch (a.kind) {
        case NodeKind::Set:
            return !inside || a.list == b.list;
        case NodeKind::List:
            return a.capacity == b.capacity && copyable(a.children.at(0), b.children.at(0), true);
        default:
            return plain_same(from, to);
        }
    }

    // The value of `e` written into the successor's words of node `to` at `at`: a scalar, a
    // node's words read in place, `append` and `tail` of a list, `with` of a record, `Rec` of
    // its fields, one element's `union` or `exclude` of a set. False: not covered (nothing
    // emitted that writes).
    bool store(const TavixEx& e, NodeId to, const std::string& at, bool& dead) {
        const Node& n = layout_.node(to);
        const TavixApp* a = e.as<TavixApp>();
        if (a != nullptr) {
            // A user operator's body stored in its place, its arguments first.
            if (const ir::LookupDefinition* entry = table_.find(a->id)) {
                const ir::OpDef* def = nullptr;
                const ir::TavixLambda* lambda = callable(*a, *entry, def);
                if (lambda == nullptr || def->qualifier == ir::OpQualifier::Action) return false;
                Inlining in(*this, def->id);
                if (!in.entered) return false;
                return with_call(*a, *lambda, [&] { return store(*lambda->expr, to, at, dead); });
            }
        }
        const bool builtin = a != nullptr && table_.find(a->id) == nullptr;
        const std::string_view op = builtin ? a->opcode.view() : std::string_view{};
        const auto fail = [&](LeaveWhy why) {
            return fmt::format("TVX_LEAVE({}u, {}u);", e.id(), static_cast<unsigned>(why));
        };
        if (n.kind == NodeKind::List && (op == "append" || op == "tail") &&
            a->args.size() == (op == "append" ? 2u : 1u)) {
            const Val from = ex(a->args[0]);
            if (from.kind == Vk::Dead) return dead = true;
            if (from.kind != Vk::Node || !copyable(from.node, to)) return false;
            const NodeId item = n.children.at(0);
            const std::uint32_t iw = layout_.node(item).words, first = n.offsets.at(0);
            const std::string len = temp(), k = temp();
            emit(fmt::format("{} = (tvx_int)cur[{}];", len, from.c));
            if (op == "tail") {
                emit(fmt::format("if ({} == 0) {}", len, fail(LeaveWhy::Error)));
                put(at, len + " - 1");
                // Items moved down one; the last slot back to its empty words.
                emit(fmt::format("for ({} = 0; {} < {}; ++{}) {{", k, k, n.capacity * iw, k));
                put(fmt::format("{} + {} + {}", at, first, k),
                    fmt::format("{0} + {1} < {2} * {1} ? cur[{3} + {4} + {0} + {1}] : 0", k, iw, len, from.c, first));
                emit("}");
                return true;
            }
            // Past the capacity the successor does not fit this layout: the general one widens it.
            std::string item_code;
            bool item_dead = false;
            const std::string dest = temp();
            const bool ok = captured(item_code, [&] {
                return store(a->args[1], item, fmt::format("{} + {} + {} * {}", at, first, dest, iw), item_dead);
            });
            if (item_dead) {
                // It leaves where it is reached: nothing after it runs.
                body_ += item_code;
                return dead = true;
            }
            if (!ok) return false;
            emit(fmt::format("if ({} >= {}) {}", len, n.capacity, fail(LeaveWhy::Misfit)));
            emit(fmt::format("{} = {};", dest, len));
            emit(fmt::format("for ({} = 0; {} < {}; ++{}) {{", k, k, n.capacity * iw, k));
            put(fmt::format("{} + {} + {}", at, first, k),
                fmt::format("{0} < {1} * {2} ? cur[{3} + {4} + {0}] : 0", k, len, iw, from.c, first));
            emit("}");
            body_ += item_code;
            put(at, len + " + 1");
            return true;
        }
        if (n.kind == NodeKind::Record && (op == "with" || op == "Rec")) {
            // Per field: a scalar value, the expression of an aggregate (stored in its place), or
            // the base's words (`with`); each field's last value wins.
            std::vector<std::optional<Val>> scalar_field(n.children.size());
            std::vector<const TavixEx*> stored_field(n.children.size(), nullptr);
            const auto take = [&](const TavixEx& name_ex, const TavixEx& value) {
                const std::optional<std::uint32_t> name = field_text(name_ex);
                if (!name) return false;
                const auto it = std::find(n.fields.begin(), n.fields.end(), *name);
                if (it == n.fields.end()) return false;
                const auto i = static_cast<std::size_t>(it - n.fields.begin());
                if (layout_.node(n.children[i]).kind == NodeKind::Int ||
                    layout_.node(n.children[i]).kind == NodeKind::Bool ||
                    layout_.node(n.children[i]).kind == NodeKind::Text) {
                    const Val v = ex(value);
                    if (v.kind == Vk::Dead) return dead = true;
                    if (!scalar(v.kind) || !fits_scalar(v.kind, n.children[i])) return false;
                    scalar_field[i] = v;
                    stored_field[i] = nullptr;
                } else {
                    scalar_field[i].reset();
                    stored_field[i] = &value;
                }
                return true;
            };
            std::optional<Val> from;
            if (op == "with") {
                std::vector<const TavixApp*> chain;
                const TavixEx* base = &e;
                while (const TavixApp* w = base->as<TavixApp>()) {
                    if (w->opcode != "with" || table_.find(w->id) != nullptr || w->args.size() != 3) break;
                    chain.push_back(w);
                    base = &w->args[0];
                }
                from = ex(*base);
                if (from->kind == Vk::Dead) return dead = true;
                if (from->kind != Vk::Node || !copyable(from->node, to)) return false;
                for (std::size_t c = chain.size(); c-- > 0;) {
                    if (!take(chain[c]->args[1], chain[c]->args[2])) return false;
                    if (dead) return true;
                }
            } else {
                if (a->args.size() != 2 * n.children.size()) return false;
                for (std::size_t j = 0; j < a->args.size(); j += 2) {
                    if (!take(a->args[j], a->args[j + 1])) return false;
                    if (dead) return true;
                }
                for (std::size_t i = 0; i < n.children.size(); ++i)
                    if (!scalar_field[i] && stored_field[i] == nullptr) return false;
            }
            for (std::size_t i = 0; i < n.children.size(); ++i) {
                const std::string field_at = fmt::format("{} + {}", at, n.offsets[i]);
                if (scalar_field[i]) {
                    put(field_at, scalar_field[i]->c);
                } else if (stored_field[i] != nullptr) {
                    if (!store(*stored_field[i], n.children[i], field_at, dead)) return dead;
                    if (dead) return true;
                } else {
                    for (std::uint32_t w = 0; w < layout_.node(n.children[i]).words; ++w)
                        put(fmt::format("{} + {}", at, n.offsets[i] + w),
                            fmt::format("cur[{} + {}]", from->c, n.offsets[i] + w));
                }
            }
            return true;
        }
        if (n.kind == NodeKind::Tuple && op == "Tup" && a->args.size() == n.children.size()) {
            // Each item in its place, in order.
            for (std::size_t i = 0; i < n.children.size(); ++i) {
                if (!store(a->args[i], n.children[i], fmt::format("{} + {}", at, n.offsets[i]), dead)) return dead;
                if (dead) return true;
            }
            return true;
        }
        if (op == "ite" && a->args.size() == 3 && !(n.kind == NodeKind::Set && n.list)) {
            // The branch taken stored in place; a branch that leaves where it is reached leaves.
            const Val cond = want(a->args[0], Vk::Bool);
            if (cond.kind == Vk::Dead) return dead = true;
            std::string yes_code, no_code;
            bool yes_dead = false, no_dead = false;
            const bool yes = captured(yes_code, [&] { return store(a->args[1], to, at, yes_dead); });
            const bool no = captured(no_code, [&] { return store(a->args[2], to, at, no_dead); });
            if ((!yes && !yes_dead) || (!no && !no_dead)) return false;
            emit("if (" + cond.c + ") {");
            body_ += yes_code;
            emit("} else {");
            body_ += no_code;
            emit("}");
            return true;
        }
        if (n.kind == NodeKind::List && (op == "concat" || op == "slice")) return store_list(e, to, at, dead);
        if (n.kind == NodeKind::Set && n.list && (op == "union" || op == "exclude" || op == "Set" || op == "ite")) {
            bool foreign = false;
            const std::optional<std::vector<std::string>> words = mask_words(e, n, dead, false, &foreign);
            if (dead) return true;
            if (!words) return false;
            if (foreign) fits_list(*words, n, e.id());
            for (std::uint32_t w = 0; w < n.words; ++w) put(fmt::format("{} + {}", at, w), (*words)[w]);
            return true;
        }
        const Val v = ex(e);
        if (v.kind == Vk::Dead) return dead = true;
        if (scalar(v.kind)) {
            if (!fits_scalar(v.kind, to)) return false;
            put(at, v.c);
            return true;
        }
        if (v.kind != Vk::Node || !copyable(v.node, to)) return false;
        if (n.kind == NodeKind::Set && layout_.node(v.node).list != n.list)
            fits_list(in_place(v.c, n.words), n, e.id());
        for (std::uint32_t w = 0; w < n.words; ++w)
            put(fmt::format("{} + {}", at, w), fmt::format("cur[{} + {}]", v.c, w));
        return true;
    }
    // A set's words stored into set node `n` from a set of another list: an element `n`'s list did
    // not hold when this code was made does not fit (the general successor adds it to the list).
    void fits_list(const std::vector<std::string>& words, const Node& n, IrId site) {
        emit(fmt::format("if {} TVX_LEAVE({}u, {}u);", unknown_bits(words, n), site,
                         static_cast<unsigned>(LeaveWhy::Misfit)));
    }
    // A list made of pieces, stored into list node `to` at `at`: `concat` of pieces, `slice` of a
    // list node, `append` of one item, `tail` (the slice from 1), and a list node whole. Each
    // piece is a run of a list node's items or one item's expression; the pieces' items written
    // one after the other, the slots past the length emptied. A slice out of range is the
    // general operator's error (it leaves); past the capacity the successor does not fit.
    struct Piece {
        Val list;                      // a run of this list node's items, from `from` to `to`
        std::string from, to;          // C expressions
        const TavixEx* item = nullptr; // or one item
    };
    bool pieces(const TavixEx& e, std::vector<Piece>& out, bool& dead) {
        const TavixApp* a = e.as<TavixApp>();
        const std::string_view op = a != nullptr && table_.find(a->id) == nullptr ? a->opcode.view() : "";
        const auto fail = [&](LeaveWhy why) {
            return fmt::format("TVX_LEAVE({}u, {}u);", e.id(), static_cast<unsigned>(why));
        };
        const auto list_node = [&](const Val& v) {
            return v.kind == Vk::Node && layout_.node(v.node).kind == NodeKind::List && plain_words(v.node);
        };
        if (op == "concat" && a->args.size() == 2)
            return pieces(a->args[0], out, dead) && !dead && pieces(a->args[1], out, dead);
        if (op == "append" && a->args.size() == 2) {
            if (!pieces(a->args[0], out, dead) || dead) return !dead ? false : true;
            out.push_back(Piece{Val{}, "", "", &a->args[1]});
            return true;
        }
        if ((op == "slice" && a->args.size() == 3) || (op == "tail" && a->args.size() == 1)) {
            const Val l = ex(a->args[0]);
            if (l.kind == Vk::Dead) return dead = true;
            if (!list_node(l)) return false;
            const std::string from = temp(), upto = temp();
            if (op == "tail") {
                emit(fmt::format("if (cur[{}] == 0) {}", l.c, fail(LeaveWhy::Error)));
                emit(fmt::format("{} = 1; {} = (tvx_int)cur[{}];", from, upto, l.c));
            } else {
                const Val x = want(a->args[1], Vk::Int);
                if (x.kind == Vk::Dead) return dead = true;
                const Val y = want(a->args[2], Vk::Int);
                if (y.kind == Vk::Dead) return dead = true;
                emit(fmt::format("{} = {}; {} = {};", from, x.c, upto, y.c));
                emit(fmt::format("if ({0} < 0 || {0} > {1} || (tvx_word){1} > cur[{2}]) {3}", from, upto, l.c,
                                 fail(LeaveWhy::Error)));
            }
            out.push_back(Piece{l, from, upto, nullptr});
            return true;
        }
        const Val l = ex(e);
        if (l.kind == Vk::Dead) return dead = true;
        if (!list_node(l)) return false;
        out.push_back(Piece{l, "0", fmt::format("(tvx_int)cur[{}]", l.c), nullptr});
        return true;
    }
    bool store_list(const TavixEx& e, NodeId to, const std::string& at, bool& dead) {
        const Node& n = layout_.node(to);
        const NodeId item = n.children.at(0);
        if (layout_.node(item).kind == NodeKind::Unseen || !plain_words(to)) return false;
        std::vector<Piece> parts;
        if (!pieces(e, parts, dead)) return dead;
        if (dead) return true;
        for (const Piece& p : parts)
            if (p.item == nullptr && !copyable(layout_.node(p.list.node).children.at(0), item, true) &&
                !(layout_.node(p.list.node).capacity == 0))
                return false;
        const std::uint32_t iw = layout_.node(item).words, first = n.offsets.at(0);
        const std::string length = temp(), k = temp(), w = temp();
        emit(length + " = 0;");
        for (const Piece& p : parts) {
            if (p.item != nullptr) {
                emit(fmt::format("if ({} >= {}) TVX_LEAVE({}u, {}u);", length, n.capacity, e.id(),
                                 static_cast<unsigned>(LeaveWhy::Misfit)));
                if (!store(*p.item, item, fmt::format("{} + {} + {} * {}", at, first, length, iw), dead)) return dead;
                if (dead) return true;
                emit("++" + length + ";");
                continue;
            }
            const Node& from = layout_.node(p.list.node);
            if (from.capacity == 0) continue;
            emit(fmt::format("for ({0} = {1}; {0} < {2}; ++{0}) {{", k, p.from, p.to));
            emit(fmt::format("if ({} >= {}) TVX_LEAVE({}u, {}u);", length, n.capacity, e.id(),
                             static_cast<unsigned>(LeaveWhy::Misfit)));
            emit(fmt::format("for ({0} = 0; {0} < {1}; ++{0})", w, iw));
            put(fmt::format("{} + {} + {} * {} + {}", at, first, length, iw, w),
                fmt::format("cur[{} + {} + {} * {} + {}]", p.list.c, from.offsets.at(0), k, iw, w));
            emit("++" + length + ";");
            emit("}");
        }
        // The slots past the length back to their empty words.
        emit(fmt::format("for ({0} = {1} * {2}; {0} < {3}; ++{0})", k, length, iw, n.capacity * iw));
        put(fmt::format("{} + {} + {}", at, first, k), "0");
        put(at, length);
        return true;
    }

    // A set's mask words as C expressions for the set node `n`: a set node's words in place, and
    // `union` and `exclude` of one element of them (an element `union` adds that this code's list
    // does not hold leaves: the general successor names it; excluding one leaves the set as it is).
    // `foreign`, where given, is set where the words may hold bits of elements `n`'s list does not
    // (a set node of another list, a built mask): stored into `n`, they must be checked, as the
    // state's feed and decoding read a set by its node's list.
    std::optional<std::vector<std::string>> mask_words(const TavixEx& e, const Node& n, bool& dead,
                                                       bool excluded = false, bool* foreign = nullptr) {
        bool ignored = false;
        bool& other = foreign != nullptr ? *foreign : ignored;
        const TavixApp* a = e.as<TavixApp>();
        const bool builtin = a != nullptr && table_.find(a->id) == nullptr;
        const std::string_view op = builtin ? a->opcode.view() : std::string_view{};
        const auto words_of = [&](std::string word) { return std::vector<std::string>(n.words, std::move(word)); };
        if (op == "Set" && a->args.empty()) return words_of("0ULL");
        if (op == "Set" && a->args.size() == 1) {
            // One element: its bit; one this code's list does not hold leaves where it is added
            // (the general successor names it) and is no bit where it is taken away.
            const Probe p = probe(a->args[0]);
            if (p.dead) {
                dead = true;
                return std::nullopt;
            }
            if (!p.ok) return std::nullopt;
            const std::string id = probe_id(p, *n.list, n.capacity);
            // Taken away inside a larger expression, an unknown element may still be in the
            // set it is taken from: the code cannot tell (`exclude(s, Set(e))` tells below).
            emit(fmt::format("if ({} < 0) TVX_LEAVE({}u, {}u);", id, a->id,
                             static_cast<unsigned>(excluded ? LeaveWhy::Unsupported : LeaveWhy::Misfit)));
            std::vector<std::string> words;
            for (std::uint32_t w = 0; w < n.words; ++w) words.push_back(bit_word(id, w));
            return words;
        }
        if ((op == "union" || op == "exclude") && a->args.size() == 2) {
            std::optional<std::vector<std::string>> x = mask_words(a->args[0], n, dead, excluded, &other);
            if (!x || dead) return x;
            const auto* one = a->args[1].as<TavixApp>();
            if (op == "exclude" && one != nullptr && one->opcode == "Set" && one->args.size() == 1 &&
                table_.find(one->id) == nullptr) {
                // One element taken away: an element this code's list does not hold is in the set
                // only if the set holds a bit the list does not know (the list grew since).
                const Probe p = probe(one->args[0]);
                if (p.dead) {
                    dead = true;
                    return std::nullopt;
                }
                if (!p.ok) return std::nullopt;
                const std::string id = probe_id(p, *n.list, n.capacity);
                emit(fmt::format("if ({} < 0 && {}) TVX_LEAVE({}u, {}u);", id, unknown_bits(*x, n), one->id,
                                 static_cast<unsigned>(LeaveWhy::Unsupported)));
                for (std::uint32_t w = 0; w < n.words; ++w)
                    (*x)[w] = fmt::format("({} & ~{})", (*x)[w], bit_word(id, w));
                return x;
            }
            // What `exclude` takes away adds no bit: only what `union` adds may be foreign.
            bool taken_away = false;
            std::optional<std::vector<std::string>> y =
                mask_words(a->args[1], n, dead, excluded || op == "exclude", op == "union" ? &other : &taken_away);
            if (!y || dead) return y;
            for (std::uint32_t w = 0; w < n.words; ++w)
                (*x)[w] = op == "union" ? fmt::format("({} | {})", (*x)[w], (*y)[w])
                                        : fmt::format("({} & ~{})", (*x)[w], (*y)[w]);
            return x;
        }
        if (op == "filter" && a->args.size() == 2) {
            // Of a closed set (less one integer) or a mask of scalars: each element's bit where the
            // predicate holds, its id known when generated.
            const ir::TavixLambda* l = lambda_of(a->args[1], 1);
            if (l == nullptr) return std::nullopt;
            std::optional<Domain> d = domain(a->args[0], a->id, dead);
            if (dead || !d || d->over == Domain::Over::List || d->over == Domain::Over::Range) return std::nullopt;
            // Per element, in the walk's order: its id.
            std::vector<std::uint32_t> ids;
            for (const auto& [id, _] : d->members) ids.push_back(id);
            for (const std::int64_t v : d->ints) {
                const std::optional<std::uint32_t> id = layout_.elements().intern(runtime::Value::integer(v));
                if (!id) return std::nullopt;
                ids.push_back(*id);
            }
            if (std::ranges::any_of(ids, [&](std::uint32_t id) { return id >= n.capacity; })) return std::nullopt;
            if (std::ranges::any_of(ids, [&](std::uint32_t id) { return !n.list || !n.list->position(id); }))
                other = true;
            std::vector<std::string> out;
            for (std::uint32_t w = 0; w < n.words; ++w) {
                out.push_back(temp());
                emit(out.back() + " = 0;");
            }
            walk(*d, [&](const Val& x, std::size_t k) {
                const Val keep = with_params(*l, {x}, [&] { return want(*l->expr, Vk::Bool); });
                if (keep.kind != Vk::Dead)
                    emit(fmt::format("if ({}) {} |= (tvx_int)(1ULL << {});", keep.c, out[ids[k] / 64], ids[k] % 64));
            });
            for (std::string& w : out) w = "(tvx_word)" + w;
            return out;
        }
        if (op == "ite" && a->args.size() == 3) {
            const Val cond = want(a->args[0], Vk::Bool);
            if (cond.kind == Vk::Dead) {
                dead = true;
                return std::nullopt;
            }
            std::vector<std::string> out;
            for (std::uint32_t w = 0; w < n.words; ++w) out.push_back(temp());
            std::string yes_code, no_code;
            bool yes_dead = false, no_dead = false;
            const auto yes = captured(yes_code, [&] { return mask_words(a->args[1], n, yes_dead, excluded, &other); });
            const auto no = captured(no_code, [&] { return mask_words(a->args[2], n, no_dead, excluded, &other); });
            if ((!yes && !yes_dead) || (!no && !no_dead)) return std::nullopt;
            emit("if (" + cond.c + ") {");
            body_ += yes_code;
            if (yes)
                for (std::uint32_t w = 0; w < n.words; ++w) emit(fmt::format("{} = (tvx_int){};", out[w], (*yes)[w]));
            emit("} else {");
            body_ += no_code;
            if (no)
                for (std::uint32_t w = 0; w < n.words; ++w) emit(fmt::format("{} = (tvx_int){};", out[w], (*no)[w]));
            emit("}");
            for (std::string& w : out) w = "(tvx_word)" + w;
            return out;
        }
        const Val v = ex(e);
        if (v.kind == Vk::Dead) {
            dead = true;
            return std::nullopt;
        }
        if (v.kind == Vk::Mask) {
            other = true;
            // Bits past the node's capacity are elements it cannot hold: the code cannot say.
            std::string beyond = "0";
            for (std::size_t w = n.words; w < v.words.size(); ++w) beyond += " || (" + v.words[w] + ")";
            if (beyond != "0")
                emit(fmt::format("if ({}) TVX_LEAVE({}u, {}u);", beyond, e.id(),
                                 static_cast<unsigned>(LeaveWhy::Unsupported)));
            std::vector<std::string> out;
            for (std::uint32_t w = 0; w < n.words; ++w) out.push_back(w < v.words.size() ? v.words[w] : "0ULL");
            return out;
        }
        if (v.kind != Vk::Node || layout_.node(v.node).kind != NodeKind::Set || layout_.node(v.node).words != n.words ||
            !plain_words(v.node))
            return std::nullopt;
        if (layout_.node(v.node).list != n.list) other = true;
        return in_place(v.c, n.words);
    }

    bool fits_scalar(Vk k, NodeId to) const {
        const NodeKind kind = layout_.node(to).kind;
        return (k == Vk::Int && kind == NodeKind::Int) || (k == Vk::Bool && kind == NodeKind::Bool) ||
               (k == Vk::Text && kind == NodeKind::Text);
    }

    // `x' = u(...u(x, k, v)...)` of `replaceAt` on a list, `set`/`put` on a map: only the items
    // the chain names are written; a variable this evaluation assigned already starts again
    // from the state's words, as the general form does. None: not such a chain.
    std::optional<bool> update_in_place(const TavixEx& rhs, std::uint32_t var) {
        std::vector<const TavixApp*> updates;
        const TavixEx* e = &rhs;
        while (const TavixApp* u = e->as<TavixApp>()) {
            const std::string_view op = u->opcode.view();
            if ((op != "replaceAt" && op != "set" && op != "put") || u->args.size() != 3 ||
                table_.find(u->id) != nullptr)
                break;
            updates.push_back(u);
            e = &u->args[0];
        }
        if (updates.empty() || e->kind() != ir::ExprKind::Name) return std::nullopt;
        const slots::Variable& target = layout_.variables()[var];
        const Node& n = layout_.node(target.root);
        const bool map = n.kind == NodeKind::Map;
        if ((!map && n.kind != NodeKind::List) || !plain_words(target.root)) return std::nullopt;
        if (map && !n.list) return std::nullopt;
        for (const TavixApp* u : updates)
            if ((u->opcode == "replaceAt") == map) return std::nullopt;
        // The chain's base: the variable's own words (the variable, or a parameter bound to it).
        const Val whole = ex(*e);
        if (whole.kind == Vk::Dead) return true;
        const std::uint32_t at = target.offset + (target.optional ? 1 : 0);
        if (whole.kind != Vk::Node || whole.node != target.root || whole.c != std::to_string(at)) return false;
        const NodeId item = n.children.at(0);
        const std::uint32_t iw = layout_.node(item).words;
        emit(fmt::format("if (TVX_ASSIGNED({}u)) {{", var));
        for (std::uint32_t w = 0; w < target.words; ++w)
            put(std::to_string(target.offset + w), fmt::format("cur[{}]", target.offset + w));
        emit("}");
        if (target.optional) put(std::to_string(target.offset), "1");
        emit(fmt::format("TVX_ASSIGN({}u);", var));
        for (std::size_t i = updates.size(); i-- > 0;) {
            const TavixApp& u = *updates[i];
            std::string slot;
            const auto fail = [&](LeaveWhy why) {
                return fmt::format("TVX_LEAVE({}u, {}u);", u.id, static_cast<unsigned>(why));
            };
            if (map) {
                const Val key = ex(u.args[1]);
                if (key.kind == Vk::Dead) return true;
                if (!scalar(key.kind)) return false;
                slot = key_slot(key, n);
                // A key this code's list does not hold: the general successor names it.
                emit(fmt::format("if ({} < 0) {}", slot, fail(LeaveWhy::Misfit)));
                const std::string pw = fmt::format("{} + {} / 64", at, slot);
                if (u.opcode == "set")
                    emit(fmt::format("if (!TVX_BIT(next[{}], {} % 64)) {}", pw, slot, fail(LeaveWhy::Error)));
                else
                    put(pw, fmt::format("next[{}] | (1ULL << ({} % 64))", pw, slot));
            } else {
                const Val index = want(u.args[1], Vk::Int);
                if (index.kind == Vk::Dead) return true;
                slot = temp();
                emit(fmt::format("{} = {};", slot, index.c));
                emit(fmt::format("if ({0} < 0 || (tvx_word){0} >= next[{1}]) {2}", slot, at, fail(LeaveWhy::Error)));
            }
            bool dead = false;
            if (!store(u.args[2], item, fmt::format("{} + {} + {} * {}", at, n.offsets.at(0), slot, iw), dead))
                return dead ? true : false;
            if (dead) return true;
        }
        return true;
    }

    Val app(const TavixApp& a) {
        if (const ir::LookupDefinition* entry = table_.find(a.id)) return call(a, *entry);
        const std::string_view op = a.opcode.view();
        if (op == "and" || op == "or") return junction(a, op == "and");
        if (op == "not") {
            if (a.args.size() != 1) return unsupported(a.id);
            const Val v = want(a.args[0], Vk::Bool);
            if (v.kind == Vk::Dead) return v;
            return scalar_val(Vk::Bool, "!" + v.c);
        }
        if (op == "implies") {
            if (a.args.size() != 2) return unsupported(a.id);
            const std::string t = temp();
            emit(t + " = 1; do {");
            const Val x = want(a.args[0], Vk::Bool);
            if (x.kind != Vk::Dead) {
                emit("if (!" + x.c + ") break;");
                const Val y = want(a.args[1], Vk::Bool);
                if (y.kind != Vk::Dead) emit(t + " = " + y.c + ";");
            }
            emit("} while (0);");
            return Val{Vk::Bool, t, slots::kNoNode};
        }
        if (op == "iff") {
            if (a.args.size() != 2) return unsupported(a.id);
            const Val x = want(a.args[0], Vk::Bool);
            const Val y = want(a.args[1], Vk::Bool);
            if (x.kind == Vk::Dead || y.kind == Vk::Dead) return Val{Vk::Bool, "0", slots::kNoNode};
            return scalar_val(Vk::Bool, fmt::format("(({}) != 0) == (({}) != 0)", x.c, y.c));
        }
        if (op == "ite") return ite(a);
        if (op == "eq" || op == "neq") {
            if (a.args.size() != 2) return unsupported(a.id);
            return equality(a, op == "eq");
        }
        if (op == "iadd" || op == "isub" || op == "imul" || op == "idiv" || op == "imod" || op == "ipow" ||
            op == "iuminus")
            return arithmetic(a, op);
        if (op == "ilt" || op == "ilte" || op == "igt" || op == "igte") return order(a, op);
        if (op == "field" || op == "item") return part(a);
        if (op == "get") return get(a);
        if (op == "size" && a.args.size() == 1) {
            const auto* f = a.args[0].as<TavixApp>();
            if (f != nullptr && f->opcode == "filter" && table_.find(f->id) == nullptr)
                return quantifier(*f, false, true);
        }
        if (op == "size" || op == "length") return count(a, op == "size" ? NodeKind::Set : NodeKind::List);
        if (op == "nth" || op == "head") return nth(a, op == "head");
        if (op == "contains") return contains(a);
        if (op == "forall" || op == "exists") return quantifier(a, op == "forall", false);
        if (op == "fold" || op == "foldl") return fold(a);
        return unsupported(a.id);
    }

    // ---- actions: statements that jump to `no` where the action is false ----
    std::string label() { return fmt::format("L{}", labels_++); }
    // What an action may leave behind, as the slot closures' `Act::writes` and `rolls_back` say:
    // whether it writes, and whether it is false only with nothing of its writes left.
    struct Effect {
        bool writes = false;
        bool rolls_back = true;
    };
    // A choice point asked: the cursor resumes at its label when it is the deepest one.
    void push_point(const std::string& resume) {
        emit(fmt::format("tvx_rs[tvx_rsp++] = {};", resumes_.size()));
        resumes_.push_back(resume);
    }
    void place(const std::string& l) { emit(l + ":;"); }

    // A journal mark and the count of writes when it was taken (the temporaries holding them).
    struct Mark {
        std::string at, writes;
    };
    // Where the cursor comes back to a choice point for its next value: the writes since the
    // point was asked undone, the point on (past its last value, to the point before it).
    void resume_entry(const std::string& resume, const Mark& mark, const std::string& point, const std::string& loop) {
        place(resume);
        rollback_if_written(mark);
        emit(fmt::format("if (!ctx->advance(ctx->picker, {})) {{ tvx_rsp--; goto tvx_resume; }}", point));
        emit("goto " + loop + ";");
    }

    // A mark of the journal with the count of writes made so far; a rollback to it only where a
    // write was made since (the count is the code's own: `TVX_WRITE`, `TVX_ASSIGN` and `emit`).
    Mark take_mark() {
        Mark mark{temp(), temp()};
        emit(fmt::format("{} = TVX_MARK(); {} = (tvx_int)ctx->writes;", mark.at, mark.writes));
        return mark;
    }
    void rollback_if_written(const Mark& mark) {
        emit(fmt::format("if ((tvx_int)ctx->writes != {1}) {{ TVX_ROLLBACK({0}); {1} = (tvx_int)ctx->writes; }}",
                         mark.at, mark.writes));
    }

    Effect guard(const TavixEx& e, const std::string& no) {
        const Val v = want(e, Vk::Bool);
        if (v.kind != Vk::Dead) emit("if (!" + v.c + ") goto " + no + ";");
        return Effect{};
    }

    void assign(const TavixApp& a) {
        if (a.args.size() != 2) {
            unsupported(a.id);
            return;
        }
        const ir::LookupDefinition* entry = table_.find(a.args[0].id());
        const ir::TavixDeclaration* d = entry != nullptr ? entry->definition() : nullptr;
        const ir::TavixVar* var = d != nullptr ? d->as<ir::TavixVar>() : nullptr;
        auto it = var != nullptr && !through_instance(var->imported_from)
                      ? variables_.find(evaluator::var_with_namespaces(var->id, {}))
                      : variables_.end();
        if (it == variables_.end()) {
            unsupported(a.id);
            return;
        }
        assign_value(a, a.args[1], it->second);
    }

    // The assignment of `rhs` to variable `index`; a user operator's application inlined (its
    // arguments first), so that its body may update the variable in place.
    void assign_value(const TavixApp& a, const TavixEx& rhs, std::uint32_t index) {
        if (const TavixApp* call = rhs.as<TavixApp>()) {
            if (const ir::LookupDefinition* entry = table_.find(call->id)) {
                const ir::OpDef* def = nullptr;
                const ir::TavixLambda* lambda = callable(*call, *entry, def);
                if (lambda != nullptr && def->qualifier != ir::OpQualifier::Action) {
                    Inlining in(*this, def->id);
                    if (in.entered) {
                        with_call(*call, *lambda, [&] {
                            assign_value(a, *lambda->expr, index);
                            return 0;
                        });
                        return;
                    }
                }
            }
        }
        const slots::Variable& target = layout_.variables()[index];
        const std::uint32_t at = target.offset + (target.optional ? 1 : 0);
        if (std::optional<bool> done = update_in_place(rhs, index)) {
            if (!*done) unsupported(a.id);
            return;
        }
        if (const TavixApp* built = rhs.as<TavixApp>();
            built != nullptr && table_.find(built->id) == nullptr &&
            (built->opcode == "append" || built->opcode == "tail" || built->opcode == "with" ||
             built->opcode == "Rec" || built->opcode == "union" || built->opcode == "exclude" ||
             built->opcode == "Set" || built->opcode == "ite" || built->opcode == "Tup" || built->opcode == "concat" ||
             built->opcode == "slice")) {
            // Written into the successor as it is made; a variable this evaluation assigned
            // already is written whole, so no word of its earlier value stays.
            bool dead = false;
            std::string code;
            const bool ok = captured(code, [&] { return store(rhs, target.root, std::to_string(at), dead); });
            if (dead) {
                body_ += code;
                return;
            }
            if (!ok) {
                unsupported(a.id);
                return;
            }
            if (target.optional) put(std::to_string(target.offset), "1");
            body_ += code;
            emit(fmt::format("TVX_ASSIGN({}u);", index));
            return;
        }
        const Val v = ex(rhs);
        if (v.kind == Vk::Dead) return;
        const NodeKind kind = layout_.node(target.root).kind;
        std::vector<std::string> writes;
        if (scalar(v.kind)) {
            const bool fits = (v.kind == Vk::Int && kind == NodeKind::Int) ||
                              (v.kind == Vk::Bool && kind == NodeKind::Bool) ||
                              (v.kind == Vk::Text && kind == NodeKind::Text);
            if (!fits) {
                unsupported(a.id);
                return;
            }
            writes.push_back(fmt::format("TVX_WRITE({}, {});", at, v.c));
        } else if (v.kind == Vk::Node && v.node == target.root && plain_words(target.root)) {
            for (std::uint32_t i = 0; i < layout_.node(target.root).words; ++i)
                writes.push_back(fmt::format("TVX_WRITE({} + {}, cur[{} + {}]);", at, i, v.c, i));
        } else {
            unsupported(a.id);
            return;
        }
        if (target.optional) emit(fmt::format("TVX_WRITE({}, 1);", target.offset));
        for (const std::string& w : writes) emit(w);
        emit(fmt::format("TVX_ASSIGN({}u);", index));
    }

    // No general word in the node's words (those are values the state owns).
    bool plain_words(NodeId id) const {
        const Node& n = layout_.node(id);
        if (n.kind == NodeKind::General) return false;
        for (const NodeId c : n.children)
            if (!plain_words(c)) return false;
        return true;
    }

    // `actionAny`: one point over the alternatives; a false one rolled back, the point advanced.
    Effect any_of(const std::vector<const TavixEx*>& alternatives, IrId site, const std::string& no) {
        Effect all{false, true};
        const std::string point = temp(), index = temp();
        const std::string loop = label(), next = label(), done = label(), resume = label();
        emit(fmt::format("{} = ctx->pick(ctx->picker, {}ULL); if ({} < 0) goto {};", point, alternatives.size(), point,
                         no));
        const Mark mark = take_mark();
        push_point(resume);
        place(loop);
        emit(fmt::format("{} = ctx->plain(ctx->picker, {});", index, point));
        std::vector<std::string> arms;
        for (std::size_t i = 0; i < alternatives.size(); ++i) arms.push_back(label());
        emit(fmt::format("switch ({}) {{", index));
        for (std::size_t i = 0; i < alternatives.size(); ++i) emit(fmt::format("case {}: goto {};", i, arms[i]));
        emit(fmt::format("default: TVX_LEAVE({}u, {}u);", site, static_cast<unsigned>(LeaveWhy::Unsupported)));
        emit("}");
        for (std::size_t i = 0; i < alternatives.size(); ++i) {
            place(arms[i]);
            all.writes = act(*alternatives[i], next).writes || all.writes;
            emit("goto " + done + ";");
        }
        place(next);
        rollback_if_written(mark);
        emit(fmt::format("if (!ctx->advance(ctx->picker, {})) {{ tvx_rsp--; goto {}; }}", point, no));
        emit("goto " + loop + ";");
        resume_entry(resume, mark, point, loop);
        place(done);
        return all;
    }

    // `nondet x = oneOf(to(a, b))` over an action: one point of the range's size, the body per
    // candidate until it is not false (a false body's writes stay, as in the general binding).
    Effect binding(const ir::TavixLet& l, const std::string& no) {
        const TavixEx& domain = l.opdef->expr.as<TavixApp>()->args[0];
        const auto* set = domain.as<TavixApp>();
        const std::string count = temp(), point = temp(), index = temp(), x = temp();
        const std::string loop = label(), next = label(), done = label(), resume = label();
        const std::string fail =
            fmt::format("TVX_LEAVE({}u, {}u);", domain.id(), static_cast<unsigned>(LeaveWhy::Unsupported));
        // The candidate at the position: a closed set's k-th member in its order, a range's
        // `low + k`, a mask's k-th element present in its list's order.
        std::string candidate;
        Vk kind = Vk::Int;
        std::shared_ptr<std::vector<std::uint32_t>> members;
        if (std::optional<std::vector<std::int64_t>> ints = const_ints(domain)) {
            // An interval's k-th candidate is `low + k`, whatever order its set walks in.
            std::sort(ints->begin(), ints->end());
            emit(fmt::format("{} = {};", count, ints->size()));
            candidate = fmt::format("{} = {}[{}];", x, int_table(*ints), index);
        } else if (set != nullptr && set->opcode == "indices" && set->args.size() == 1 &&
                   table_.find(set->id) == nullptr) {
            // A list's indices are the interval 0..length-1.
            const Val list = ex(set->args[0]);
            if (list.kind == Vk::Dead) return Effect{};
            if (list.kind != Vk::Node || layout_.node(list.node).kind != NodeKind::List) {
                unsupported(l.id);
                return Effect{};
            }
            emit(fmt::format("{} = (tvx_int)cur[{}];", count, list.c));
            candidate = fmt::format("{} = {};", x, index);
        } else if (set != nullptr && set->opcode == "to" && set->args.size() == 2 && table_.find(set->id) == nullptr) {
            const Val lo = want(set->args[0], Vk::Int);
            const Val hi = want(set->args[1], Vk::Int);
            if (lo.kind == Vk::Dead || hi.kind == Vk::Dead) return Effect{};
            // A range whose size overflows is no plain point: the closures leave there too.
            emit(fmt::format("if ({1} < {0}) {2} = 0; else if (__builtin_sub_overflow({1}, {0}, &{2}) || "
                             "__builtin_add_overflow({2}, 1, &{2})) {3}",
                             lo.c, hi.c, count, fail));
            candidate = fmt::format("{} = {} + {};", x, lo.c, index);
        } else {
            const Val whole = ex(domain);
            if (whole.kind == Vk::Dead) return Effect{};
            const Node* n = whole.kind == Vk::Node ? &layout_.node(whole.node) : nullptr;
            if (n == nullptr || n->kind != NodeKind::Set || !n->list || n->list->ids.size() > kMaxDomain) {
                unsupported(l.id);
                return Effect{};
            }
            std::vector<std::int64_t> ids, values;
            std::optional<Vk> all;
            for (const std::uint32_t pos : n->list->order) {
                const std::uint32_t id = n->list->ids[pos];
                if (id >= n->capacity) continue;
                const runtime::Value& v = layout_.elements().value(id);
                // Elements that are no scalars are bound by their ids.
                const std::optional<Vk> k = scalar_kind(v).value_or(Vk::Elem);
                if (all && *all != *k) {
                    unsupported(l.id);
                    return Effect{};
                }
                all = k;
                ids.push_back(id);
                values.push_back(*k == Vk::Text   ? static_cast<std::int64_t>(text(v.text().str()))
                                 : *k == Vk::Int  ? v.int_value()
                                 : *k == Vk::Elem ? static_cast<std::int64_t>(id)
                                                  : (v.bool_value() ? 1 : 0));
            }
            kind = all.value_or(Vk::Int);
            if (kind == Vk::Elem) {
                members = std::make_shared<std::vector<std::uint32_t>>();
                for (const std::int64_t id : ids) members->push_back(static_cast<std::uint32_t>(id));
            }
            emit(fmt::format("if {} {}", unknown_bits(whole.c, *n), fail));
            std::string bits = "0";
            for (std::uint32_t w = 0; w < n->words; ++w)
                bits += fmt::format(" + __builtin_popcountll(cur[{} + {}])", whole.c, w);
            emit(fmt::format("{} = {};", count, bits));
            const std::string id_table = int_table(ids), value_table = int_table(values), k = temp(), j = temp();
            candidate = fmt::format("{0} = {1}; for ({2} = 0; {2} < {3}; ++{2}) if (TVX_BIT(cur[{4} + {5}[{2}] / 64], "
                                    "{5}[{2}] % 64) && {0}-- == 0) break; if ({2} == {3}) {6} {7} = {8};",
                                    k, index, j, ids.size(), whole.c, id_table, fail, x,
                                    kind == Vk::Text ? fmt::format("(tvx_int)tx[{}[{}]]", value_table, j)
                                                     : fmt::format("{}[{}]", value_table, j));
        }
        emit(fmt::format("{} = ctx->pick(ctx->picker, (unsigned long long){}); if ({} < 0) goto {};", point, count,
                         point, no));
        const Mark mark = take_mark();
        push_point(resume);
        place(loop);
        emit(fmt::format("{} = ctx->plain(ctx->picker, {}); if ({} < 0 || {} >= {}) {}", index, point, index, index,
                         count, fail));
        emit(candidate);
        auto it = bound_.find(l.opdef->id);
        std::optional<Val> saved = it == bound_.end() ? std::nullopt : std::optional<Val>(it->second);
        bound_[l.opdef->id] = Val{kind, x, slots::kNoNode, members};
        // A body false after writing keeps its writes for the next candidate, which the step from
        // its top after a later successor would not: no cursor then.
        const Effect body = act(*l.expr, next);
        if (!body.rolls_back) resumable_ = false;
        if (saved)
            bound_[l.opdef->id] = *saved;
        else
            bound_.erase(l.opdef->id);
        emit("goto " + done + ";");
        place(next);
        emit(fmt::format("if (!ctx->advance(ctx->picker, {})) {{ tvx_rsp--; goto {}; }}", point, no));
        emit("goto " + loop + ";");
        resume_entry(resume, mark, point, loop);
        place(done);
        return body;
    }

    // A let chain holding a binding whose body is `actionAny`: each alternative re-binds the
    // chain's names it uses, as the general compiler rebuilds it (and the slot compiler after it).
    std::optional<Effect> scoped_choice(const ir::TavixLet& let, const std::string& no) {
        std::vector<const ir::TavixLet*> chain{&let};
        const TavixEx* body = let.expr.get();
        while (const ir::TavixLet* inner = body->as<ir::TavixLet>()) {
            chain.push_back(inner);
            body = inner->expr.get();
        }
        bool has_binding = false;
        for (const ir::TavixLet* l : chain) has_binding = has_binding || is_binding(*l->opdef);
        const TavixApp* choice = body->as<TavixApp>();
        if (!has_binding || choice == nullptr || choice->opcode != "actionAny") return std::nullopt;
        std::vector<evaluator::ChainLet> lets;
        for (const ir::TavixLet* l : chain) lets.push_back({l->id, &*l->opdef});
        std::vector<const TavixEx*> alternatives;
        for (const TavixEx& alternative : choice->args) {
            TavixEx rebuilt = evaluator::rebind_used(alternative, lets, table_);
            rebuilt_.push_back(std::move(rebuilt));
            alternatives.push_back(&rebuilt_.back());
        }
        return any_of(alternatives, choice->id, no);
    }

    // `or` of actions: each part in turn, the first not false ends it. A part before the last
    // that asks a choice point would, on the cursor's next value past its last, go on to the
    // next part where the closures' walk stops: no cursor then (each combination from the top).
    Effect disjunction(const TavixApp& a, const std::string& no) {
        Effect all{false, true};
        const std::string done = label();
        for (std::size_t i = 0; i < a.args.size(); ++i) {
            const bool last = i + 1 == a.args.size();
            const std::string otherwise = last ? no : label();
            const std::size_t points = resumes_.size();
            const Effect part = act(a.args[i], otherwise);
            if (!last && resumes_.size() != points) resumable_ = false;
            all.writes = all.writes || part.writes;
            all.rolls_back = all.rolls_back && part.rolls_back;
            emit("goto " + done + ";");
            if (!last) place(otherwise);
        }
        if (a.args.empty()) emit("goto " + no + ";");
        place(done);
        return all;
    }

    Effect uncovered(IrId site) {
        unsupported(site);
        return Effect{};
    }

    Effect act(const TavixEx& e, const std::string& no) {
        const Trail trail(*this, e, true);
        if (const TavixApp* a = e.as<TavixApp>()) {
            if (const ir::LookupDefinition* entry = table_.find(a->id)) {
                const ir::OpDef* def = nullptr;
                const ir::TavixLambda* lambda = callable(*a, *entry, def);
                if (lambda == nullptr) return uncovered(a->id);
                if (def->qualifier != ir::OpQualifier::Action) return guard(e, no);
                Inlining in(*this, def->id);
                if (!in.entered) return uncovered(a->id);
                return with_call(*a, *lambda, [&] { return act(*lambda->expr, no); });
            }
            const std::string_view op = a->opcode.view();
            if (op == "assign") {
                assign(*a);
                return Effect{true, true};
            }
            if (op == "actionAll") {
                // A false conjunct rolls back every write of the conjunction: marked before the
                // first conjunct that may write (the guards before it have nothing to undo).
                const std::string mark = temp(), failed = label(), done = label();
                emit(mark + " = -1;");
                Effect all{false, true};
                for (const TavixEx& part : a->args) {
                    std::string code;
                    const Effect effect = captured(code, [&] { return act(part, failed); });
                    if (effect.writes && !all.writes) emit(mark + " = TVX_MARK();");
                    body_ += code;
                    all.writes = effect.writes || all.writes;
                }
                emit("goto " + done + ";");
                place(failed);
                if (all.writes) emit(fmt::format("if ({0} >= 0) TVX_ROLLBACK({0});", mark));
                emit("goto " + no + ";");
                place(done);
                return all;
            }
            if (op == "and") {
                bool writes = false;
                for (const TavixEx& part : a->args) writes = act(part, no).writes || writes;
                return Effect{writes, !writes};
            }
            if (op == "ite") {
                if (a->args.size() != 3) return uncovered(a->id);
                const Val cond = want(a->args[0], Vk::Bool);
                if (cond.kind == Vk::Dead) return Effect{};
                const std::string otherwise = label(), done = label();
                emit("if (!" + cond.c + ") goto " + otherwise + ";");
                const Effect yes = act(a->args[1], no);
                emit("goto " + done + ";");
                place(otherwise);
                const Effect other = act(a->args[2], no);
                place(done);
                return Effect{yes.writes || other.writes, yes.rolls_back && other.rolls_back};
            }
            if (op == "actionAny") {
                if (a->args.empty()) {
                    emit("goto " + no + ";");
                    return Effect{};
                }
                std::vector<const TavixEx*> alternatives;
                for (const TavixEx& alt : a->args) alternatives.push_back(&alt);
                return any_of(alternatives, a->id, no);
            }
            // `or` of actions keeps or drops a false part's writes by its parts' forms: the
            // closures' rules, not lowered yet.
            if (op == "or") {
                // Of values only, it is a guard.
                const bool was_complete = complete_;
                const std::size_t uncovered = uncovered_.size();
                complete_ = true;
                std::string code;
                const Val v = captured(code, [&] { return ex(e); });
                const bool value = complete_ && v.kind == Vk::Bool;
                complete_ = was_complete;
                if (value) {
                    body_ += code;
                    emit("if (!" + v.c + ") goto " + no + ";");
                    return Effect{};
                }
                uncovered_.resize(uncovered);
                // Of actions: the first part not false is the answer; a false part keeps its
                // writes, as the closures' `or` does.
                return disjunction(*a, no);
            }
            if (op == "oneOf") return uncovered(a->id);
        } else if (const ir::TavixLet* l = e.as<ir::TavixLet>()) {
            if (std::optional<Effect> scoped = scoped_choice(*l, no)) return *scoped;
            if (is_binding(*l->opdef)) return binding(*l, no);
            auto saved = bind_lazy(l->opdef->id, &l->opdef->expr);
            const Effect body = act(*l->expr, no);
            restore_lazy(l->opdef->id, std::move(saved));
            return body;
        } else if (e.kind() == ir::ExprKind::Name) {
            const ir::LookupDefinition* entry = table_.find(e.id());
            const ir::OpDef* def = entry != nullptr ? opdef_of(*entry) : nullptr;
            if (def != nullptr && def->qualifier == ir::OpQualifier::Action && !bound_.contains(def->id) &&
                def->expr.kind() != ir::ExprKind::Lambda) {
                Inlining in(*this, def->id);
                if (through_instance(def->imported_from) || !in.entered) return uncovered(e.id());
                return act(def->expr, no);
            }
        }
        return guard(e, no);
    }

    const ir::LookupTable& table_;
    const Layout& layout_;
    NativeSource& out_;
    std::unordered_map<std::string, std::uint32_t> variables_;
    std::unordered_map<std::string, std::size_t> text_index_;
    std::string code_;
    // Per function:
    std::string body_, decls_;
    unsigned temps_ = 0;
    bool complete_ = true;
    std::vector<std::string> trail_, uncovered_;
    std::optional<std::vector<std::uint32_t>> ranks_;
    bool ranks_made_ = false, uses_ranks_ = false;
    std::unordered_map<IrId, Val> bound_;
    std::unordered_map<IrId, LazyRef> lazies_;
    std::unordered_set<IrId> inlining_;
    unsigned labels_ = 0;
    // The choice points' resume labels, by the ids pushed; whether the cursor may go on.
    std::vector<std::string> resumes_;
    bool resumable_ = true;
    // The alternatives a scoped choice rebuilt, kept while the code reads them.
    std::deque<TavixEx> rebuilt_;
    // Set nodes of no variable, for masks of expressions compared with each other.
    std::deque<Node> synthetic_;
};

} // namespace

NativeSource generate(const io::ParsedTavix& parsed, const Layout& layout) {
    using Role = NativeSource::Role;
    NativeSource out;
    Gen g(parsed, layout, out);
    g.function(Role::Init, 0, parsed.init, true);
    g.function(Role::Step, 0, parsed.step, true);
    for (std::size_t i = 0; i < parsed.invariants.size(); ++i)
        g.function(Role::Invariant, i, parsed.invariants[i], false);
    for (std::size_t i = 0; i < parsed.observations.size(); ++i)
        g.function(Role::Observation, i, parsed.observations[i], false);
    for (std::size_t i = 0; i < parsed.state_constraints.size(); ++i)
        g.function(Role::Constraint, i, parsed.state_constraints[i], false);
    out.code = g.finish();
    return out;
}

NativeSource generate_predicate(const io::ParsedTavix& parsed, const Layout& layout, const TavixEx& e) {
    NativeSource out;
    Gen g(parsed, layout, out);
    g.function(NativeSource::Role::Invariant, 0, e, false);
    out.code = g.finish();
    return out;
}

} // namespace tavix::engine::native
