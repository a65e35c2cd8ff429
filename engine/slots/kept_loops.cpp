// Loops kept per the words they read. A quantifier, filter, map or fold whose lambda holds
// another loop (a quorum checked against a set of messages, a value chosen by some quorum) and
// that reads nothing but state variables and names bound in place, asking no picker, is a
// function of those words: its answer is kept in a table by them, across evaluations and states,
// and found there where the same words come again (neighbouring states share most variables).
// A state's words name its values (ids never change their value) unless they hold general words,
// whose values belong to the state they are read from: such a loop is not kept. An evaluation
// that leaves keeps nothing, so an error is met where the general closure meets it. A table
// that finds few of its first lookups' answers (words that change with every state) is no
// longer asked.
#include "engine/slots/compiler.hpp"

#include "engine/evaluator/analyses.hpp"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace tavix::engine::slots::detail {

namespace {

// The most words a key or an answer takes, and the table's size in words at most.
constexpr std::uint32_t kMostKeyWords = 64;
// A key of a loop without a loop inside (kept in properties only).
constexpr std::uint32_t kMostFlatKeyWords = 16;
// A key compared in place with the one before only, never hashed nor put together.
constexpr std::uint32_t kMostRecentWords = 64;
// The evaluations the answer before is judged by, and the least share of them it must answer.
constexpr std::uint32_t kRecentTrials = 256;
constexpr std::uint32_t kRecentShare = 2;
constexpr std::size_t kTableWords = std::size_t{1} << 15;
constexpr std::size_t kMostEntries = 4096;
// The lookups a table is judged by, and the least share of them (one in four) it must find.
constexpr std::uint32_t kTrialLookups = 1024;
constexpr std::uint32_t kLeastFoundShare = 4;

constexpr std::string_view kLoops[] = {"forall", "exists", "filter", "map",   "mapBy",
                                       "setBy",  "fold",   "foldl",  "foldr", "select"};
constexpr std::string_view kNotPure[] = {"oneOf",    "actionAny",    "actionAll", "assign",
                                         "then",     "reps",         "expect",    "next",
                                         "tv::test", "tv::testOnce", "tv::debug", "tv::lastTrace"};

bool is_loop(std::string_view op) {
    return std::find(std::begin(kLoops), std::end(kLoops), op) != std::end(kLoops);
}

bool from_instance(const std::optional<ir::ImportedFrom>& from) {
    return from && std::holds_alternative<ir::InstanceOrigin>(from->kind);
}

// What a loop reads from outside itself.
struct Reads {
    std::vector<std::uint32_t> variables; // layout variables
    std::vector<IrId> names;              // names bound outside it (`Compiler::bound`)
    bool nested = false;                  // a loop inside its lambda
};

struct Reader {
    Compiler& c;
    Reads& r;
    std::vector<IrId> binders;
    std::unordered_set<IrId> walked; // definitions gone through already
    std::size_t loops = 0;           // the loops around the expression being read, the kept one's included

    bool free_name(IrId id) {
        if (std::find(binders.begin(), binders.end(), id) != binders.end()) return true;
        if (!c.bound.contains(id)) return false;
        if (std::find(r.names.begin(), r.names.end(), id) == r.names.end()) r.names.push_back(id);
        return true;
    }

    bool definition(const ir::OpDef& def) {
        if (def.qualifier == ir::OpQualifier::Action || def.qualifier == ir::OpQualifier::Nondet ||
            from_instance(def.imported_from))
            return false;
        if (!walked.insert(def.id).second) return true;
        // A definition is read outside the loops it is named in: its own loops are nested only
        // where it is named inside the lambda, which `loops` tells.
        return read(def.expr);
    }

    bool read(const TavixEx& e) {
        switch (e.kind()) {
        case ir::ExprKind::Bool:
        case ir::ExprKind::Int:
        case ir::ExprKind::Str:
            return true;
        case ir::ExprKind::Name: {
            const ir::LookupDefinition* entry = c.table.find(e.id());
            if (entry == nullptr) {
                const std::string_view n = e.as<ir::TavixName>()->name.view();
                return n == "true" || n == "false" || n == "Bool";
            }
            if (const ir::TavixLambdaParameter* p = entry->param()) return free_name(p->id);
            const ir::TavixDeclaration* d = entry->definition();
            if (d == nullptr) return false;
            if (const ir::TavixVar* var = d->as<ir::TavixVar>()) {
                if (from_instance(var->imported_from)) return false;
                auto it = c.variables.find(evaluator::var_with_namespaces(var->id, {}));
                if (it == c.variables.end()) return false;
                if (std::find(r.variables.begin(), r.variables.end(), it->second) == r.variables.end())
                    r.variables.push_back(it->second);
                return true;
            }
            const ir::OpDef* def = d->as<ir::OpDef>();
            if (def == nullptr) return false;
            if (std::find(binders.begin(), binders.end(), def->id) != binders.end()) return true;
            if (c.bound.contains(def->id)) return free_name(def->id);
            if (def->expr.kind() == ir::ExprKind::Lambda) return false;
            return definition(*def);
        }
        case ir::ExprKind::App: {
            const TavixApp& app = *e.as<TavixApp>();
            const std::string_view op = app.opcode.view();
            if (std::find(std::begin(kNotPure), std::end(kNotPure), op) != std::end(kNotPure)) return false;
            if (const ir::LookupDefinition* entry = c.table.find(app.id)) {
                const ir::TavixDeclaration* d = entry->definition();
                const ir::OpDef* def = d != nullptr ? d->as<ir::OpDef>() : nullptr;
                if (def == nullptr || !definition(*def)) return false;
            } else if (is_loop(op)) {
                if (loops > 0) r.nested = true;
                ++loops;
                bool ok = true;
                for (const TavixEx& a : app.args) ok = ok && read(a);
                --loops;
                return ok;
            }
            for (const TavixEx& a : app.args)
                if (!read(a)) return false;
            return true;
        }
        case ir::ExprKind::Lambda: {
            const ir::TavixLambda& l = *e.as<ir::TavixLambda>();
            const std::size_t mark = binders.size();
            for (const auto& p : l.params) binders.push_back(p.id);
            const bool ok = read(*l.expr);
            binders.resize(mark);
            return ok;
        }
        case ir::ExprKind::Let: {
            const ir::TavixLet& l = *e.as<ir::TavixLet>();
            if (l.opdef->qualifier == ir::OpQualifier::Nondet || !read(l.opdef->expr)) return false;
            binders.push_back(l.opdef->id);
            const bool ok = read(*l.expr);
            binders.pop_back();
            return ok;
        }
        }
        return false;
    }
};

// One word range of the key: the state's words or the frame's.
struct Part {
    bool state = true;
    std::uint32_t offset = 0;
    std::uint32_t words = 0;
};

// The answers kept by key, two entries a bucket (neighbouring states' keys that share a bucket
// both stay, where one slot each would have them push each other out): a tag word (0 empty, 1
// an answer, 2 the bucket's answer found or kept last), the key's words, the answer's.
struct KeptTable {
    std::vector<Part> parts;
    // The key's words that are element ids of values built in the frame: the id `UINT32_MAX`
    // stands for any value the table does not hold, so a key with it is not looked up.
    std::vector<std::uint32_t> elements;
    std::uint32_t key_words = 0;
    std::uint32_t answer_words = 0;
    std::uint32_t key_at = 0; // the frame words the key is put together in
    std::vector<Word> slots;
    std::size_t mask = 0; // of buckets
    // Lookups and the answers found by them: a table that finds few of its first lookups' answers
    // (its words change from state to state) is no longer asked, the loop evaluated as it is.
    std::uint32_t looked = 0;
    std::uint32_t found = 0;
    bool off = false;

    std::uint32_t entry_words() const noexcept { return 1 + key_words + answer_words; }

    // A property's (`Compiler::property`): the key and answer of the evaluation before, checked
    // first in place against the words, without putting the key together or hashing it (a
    // property is judged once a state, and a state's words are its parent's but for what the step
    // changed). No longer asked where it answers fewer than half of its first evaluations.
    bool recent_held = false;
    bool recent_off = false;
    std::uint32_t recent_looked = 0;
    std::uint32_t recent_found = 0;
    std::vector<Word> recent_key;
    std::vector<Word> recent_answer;

    // The answer before, where the words are those it was kept by.
    [[gnu::always_inline]] const Word* as_before(const Ctx& c) noexcept {
        if (!recent_held) return nullptr;
        const Word* k = recent_key.data();
        bool same = true;
        for (const Part& p : parts) {
            if (std::memcmp(k, (p.state ? c.cur : c.loc) + p.offset, p.words * sizeof(Word)) != 0) {
                same = false;
                break;
            }
            k += p.words;
        }
        recent_found += same ? 1 : 0;
        if (++recent_looked == kRecentTrials) [[unlikely]]
            recent_off = recent_found * kRecentShare < recent_looked;
        return same ? recent_answer.data() : nullptr;
    }
    // The key's words (all the state's) and the answer, for the next evaluation.
    void remember(const Ctx& c, const Word* answer) {
        if (recent_key.empty()) {
            recent_key.assign(key_words, 0);
            recent_answer.assign(answer_words, 0);
        }
        Word* k = recent_key.data();
        for (const Part& p : parts) {
            copy_words(k, c.cur + p.offset, p.words);
            k += p.words;
        }
        copy_words(recent_answer.data(), answer, answer_words);
        recent_held = true;
    }

    // The key put together in the frame; false where it holds an id of no value.
    [[gnu::always_inline]] bool key(Ctx& c) const {
        Word* k = c.loc + key_at;
        for (const Part& p : parts) {
            copy_words(k, (p.state ? c.cur : c.loc) + p.offset, p.words);
            k += p.words;
        }
        const Word* at = c.loc + key_at;
        for (const std::uint32_t e : elements)
            if (at[e] == UINT32_MAX) return false;
        return true;
    }
    // The first word of the bucket for the key in the frame.
    Word* bucket(Ctx& c) {
        if (slots.empty()) [[unlikely]] {
            std::size_t entries = 2;
            while (entries * 2 <= kMostEntries && entries * 2 * entry_words() <= kTableWords) entries *= 2;
            slots.assign(entries * entry_words(), 0);
            mask = entries / 2 - 1;
        }
        const Word* k = c.loc + key_at;
        std::uint64_t h = 0x9e3779b97f4a7c15ULL;
        for (std::uint32_t i = 0; i < key_words; ++i) h = (h ^ k[i]) * 0xbf58476d1ce4e5b9ULL;
        const std::size_t at = static_cast<std::size_t>(h ^ (h >> 31)) & mask;
        return slots.data() + at * 2 * entry_words();
    }
    // The bucket's entry holding the key in the frame, marked as found last; none where neither does.
    Word* find(Word* bucket, Ctx& c) noexcept {
        Word* const other = bucket + entry_words();
        Word* hit = nullptr;
        if (holds(bucket, c))
            hit = bucket;
        else if (holds(other, c))
            hit = other;
        found += hit != nullptr ? 1 : 0;
        if (++looked == kTrialLookups) [[unlikely]]
            off = found * kLeastFoundShare < looked;
        if (hit != nullptr) {
            if (bucket[0] != 0) bucket[0] = 1;
            if (other[0] != 0) other[0] = 1;
            hit[0] = 2;
        }
        return hit;
    }
    // The entry a new answer takes: an empty one, else the one not found or kept last.
    Word* victim(Word* bucket) const noexcept {
        Word* const other = bucket + entry_words();
        if (bucket[0] == 0) return bucket;
        if (other[0] == 0 || bucket[0] == 2) return other;
        return bucket;
    }
    void keep(Word* bucket, Word* entry, Ctx& c, const Word* answer) const noexcept {
        Word* const other = entry == bucket ? bucket + entry_words() : bucket;
        if (other[0] != 0) other[0] = 1;
        entry[0] = 2;
        copy_words(entry + 1, c.loc + key_at, key_words);
        if (answer != nullptr) copy_words(entry + 1 + key_words, answer, answer_words);
    }

private:
    bool holds(const Word* entry, Ctx& c) const noexcept {
        return entry[0] != 0 && std::memcmp(entry + 1, c.loc + key_at, key_words * sizeof(Word)) == 0;
    }
};

} // namespace

bool Compiler::cheaper_than_lookup(IrId loop, std::uint32_t key_words) const {
    // A loop that reads each integer's answer from its slot reads no more words than a key of
    // as many words would: the lookup (the key put together, hashed, compared) costs more.
    const auto it = slot_loops.find(loop);
    return it != slot_loops.end() && it->second <= key_words;
}

std::optional<Operand> Compiler::kept_loop(const TavixEx& e, const TavixApp& app) {
    if (!is_loop(app.opcode.view())) return std::nullopt;
    // A property is judged once a state, so a loop of one is worth keeping even where its lambda
    // holds none: its words are those of the states before it more often than not.
    return kept_value(e, app.id, !property, true, false);
}

std::optional<Operand> Compiler::kept_property(const TavixEx& e) {
    // A property that is a loop (through the names of definitions) is kept as that loop.
    const TavixEx* body = &e;
    for (int depth = 0; depth < 16 && body->kind() == ir::ExprKind::Name; ++depth) {
        const ir::LookupDefinition* entry = table.find(body->id());
        const ir::TavixDeclaration* d = entry != nullptr ? entry->definition() : nullptr;
        const ir::OpDef* def = d != nullptr ? d->as<ir::OpDef>() : nullptr;
        if (def == nullptr || def->expr.kind() == ir::ExprKind::Lambda || def->qualifier == ir::OpQualifier::Action ||
            def->qualifier == ir::OpQualifier::Nondet || from_instance(def->imported_from))
            break;
        body = &def->expr;
    }
    if (body->kind() == ir::ExprKind::App && table.find(body->id()) == nullptr &&
        is_loop(body->as<TavixApp>()->opcode.view()))
        return std::nullopt;
    // The definition's body, not its name (whose value a name keeps for the evaluation, lazily).
    // The loops inside are kept in their own tables too: where the property's words changed,
    // those of its loops may not have.
    return kept_value(*body, body->id(), false, false, true);
}

std::optional<Operand> Compiler::kept_value(const TavixEx& e, IrId site, bool nested_only, bool alone, bool whole) {
    Reads reads;
    Reader reader{*this, reads, {}, {}, 0};
    if (!reader.read(e) || (nested_only && !reads.nested)) return std::nullopt;
    // A whole property is kept only as the answer of the evaluation before, checked in place,
    // and only where its key is state words (the same at each evaluation of a state).
    const bool recent_only = whole;
    if (recent_only && !reads.names.empty()) return std::nullopt;
    auto table = std::make_shared<KeptTable>();
    for (const std::uint32_t v : reads.variables) {
        const Variable& var = layout.variables()[v];
        if (has_general(*shape_of(layout, var.root))) return std::nullopt;
        table->parts.push_back(Part{true, var.offset, var.words});
        table->key_words += var.words;
    }
    for (const IrId id : reads.names) {
        const Operand& o = bound.at(id);
        // A constant is no part of the key; a name computed on its first read (a `let`) would be
        // computed here before the loop reads it, so such a loop is not kept.
        if (o.from == Operand::From::Literal) continue;
        if (!o.in_place() || o.presence != UINT32_MAX || has_general(*o.shape)) return std::nullopt;
        const bool state = o.from == Operand::From::Current;
        if (!state) {
            std::vector<std::uint32_t> at;
            element_words(*o.shape, 0, at);
            for (const std::uint32_t w : at) table->elements.push_back(table->key_words + w);
        }
        table->parts.push_back(Part{state, o.offset, o.shape->words});
        table->key_words += o.shape->words;
    }
    if (table->key_words == 0 || table->key_words > (recent_only ? kMostRecentWords : kMostKeyWords))
        return std::nullopt;
    // A loop without a loop inside is cheap beside a lookup by a long key put together and hashed.
    if (!whole && !reads.nested && table->key_words > kMostFlatKeyWords) return std::nullopt;

    const bool was_in = in_kept_loop_;
    in_kept_loop_ = was_in || alone;
    Operand inner = value(e);
    in_kept_loop_ = was_in;
    if (inner.from != Operand::From::Computed || unsupported_.contains(site) || has_general(*inner.shape) ||
        inner.shape->words > kMostKeyWords)
        return inner;
    if (!whole && cheaper_than_lookup(site, table->key_words)) return inner;
    table->answer_words = inner.shape->words;
    std::shared_ptr<const Code> code = std::move(inner.code);
    if (recent_only) {
        if (table->answer_words == 1)
            return computed(make_scalar(inner.shape, site, [table, code](Ctx& c) {
                if (table->recent_off) return code->word(c);
                if (const Word* before = table->as_before(c)) return Got{*before, true};
                const Got g = code->word(c);
                if (g.ok) table->remember(c, &g.w);
                return g;
            }));
        const std::uint32_t words = table->answer_words;
        return computed(make_code(inner.shape, site, [table, code, words](Ctx& c, Word* out) {
            if (table->recent_off) return code->eval(c, out);
            if (const Word* before = table->as_before(c)) {
                copy_words(out, before, words);
                return true;
            }
            if (!code->eval(c, out)) return false;
            table->remember(c, out);
            return true;
        }));
    }
    table->key_at = take(table->key_words);
    if (table->answer_words == 1)
        return computed(make_scalar(inner.shape, site, [table, code](Ctx& c) {
            if (table->off || !table->key(c)) return code->word(c);
            Word* bucket = table->bucket(c);
            if (const Word* entry = table->find(bucket, c)) return Got{entry[1 + table->key_words], true};
            const Got g = code->word(c);
            if (g.ok) {
                Word* entry = table->victim(bucket);
                table->keep(bucket, entry, c, nullptr);
                entry[1 + table->key_words] = g.w;
            }
            return g;
        }));
    const std::uint32_t words = table->answer_words;
    return computed(make_code(inner.shape, site, [table, code, words](Ctx& c, Word* out) {
        if (table->off || !table->key(c)) return code->eval(c, out);
        Word* bucket = table->bucket(c);
        if (const Word* entry = table->find(bucket, c)) {
            copy_words(out, entry + 1 + table->key_words, words);
            return true;
        }
        if (!code->eval(c, out)) return false;
        table->keep(bucket, table->victim(bucket), c, out);
        return true;
    }));
}

} // namespace tavix::engine::slots::detail
