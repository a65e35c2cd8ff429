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
#include <bit>
#include <cstring>
#include <unordered_set>

namespace tavix::engine::slots::detail {

namespace {

// The most words a key or an answer takes, and the table's size in words at most.
constexpr std::uint32_t kMostKeyWords = 64;
// A key of a loop without a loop inside (kept in properties only).
constexpr std::uint32_t kMostFlatKeyWords = 16;
// A loop with no loop inside, in an action: kept only by a key of at most this many words.
constexpr std::uint32_t kMostActionFlatKeyWords = 2;
// A key compared in place with the one before only, never hashed nor put together.
constexpr std::uint32_t kMostRecentWords = 64;
// The evaluations the answer before is judged by, and the least share of them it must answer.
constexpr std::uint32_t kRecentTrials = 256;
constexpr std::uint32_t kRecentShare = 2;
constexpr std::size_t kTableWords = std::size_t{1} << 15;
constexpr std::size_t kMostEntries = 4096;
// A table grows (doubles) where it has pushed out as many answers as it holds since it was made
// or last grew, up to these: the keys in use are more than it holds.
constexpr std::size_t kMostGrownWords = std::size_t{1} << 18;
constexpr std::size_t kMostGrownEntries = std::size_t{1} << 15;
// The lookups a table is judged by, and the least share of them (one in four) it must find.
constexpr std::uint32_t kTrialLookups = 1024;
constexpr std::uint32_t kLeastFoundShare = 4;
// How a table's key is hashed and compared: by a loop over its ranges, as one range of any
// length, or as one range of a length known to the code (2 to `kMostFixedWords`), unrolled (a
// key of one word takes the one range's own compare, without a loop).
constexpr std::uint32_t kRanges = 0;
constexpr std::uint32_t kOneRange = UINT32_MAX;
constexpr std::uint32_t kMostFixedWords = 16;
// A key of two ranges of lengths known to the code (1 to `kMostPairWords` each: a variable or
// two and a bound name, the state's words and the frame's), both unrolled:
// `kTwoRanges | first << 8 | second`.
constexpr std::uint32_t kTwoRanges = 1U << 30;
constexpr std::uint32_t kMostPairWords = 4;
constexpr bool two_ranges(std::uint32_t n) {
    return n != kOneRange && (n & kTwoRanges) != 0;
}
constexpr std::uint32_t first_words(std::uint32_t n) {
    return (n >> 8) & 0xff;
}
constexpr std::uint32_t second_words(std::uint32_t n) {
    return n & 0xff;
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
            if (impure_op(op)) return false;
            if (const ir::LookupDefinition* entry = c.table.find(app.id)) {
                const ir::TavixDeclaration* d = entry->definition();
                const ir::OpDef* def = d != nullptr ? d->as<ir::OpDef>() : nullptr;
                if (def == nullptr || !definition(*def)) return false;
            } else if (loop_op(op)) {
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

// A key's or answer's word that names a value by an id of this worker's tables or lists: an
// entry is shared only where each such word's ids are the plan's (`KeptTable::plan_words`).
struct PlanCheck {
    enum class Kind : std::uint8_t { Text, Element, Mask, Presence };
    std::uint32_t at = 0; // in the key's words put together, then the answer's
    Kind kind = Kind::Text;
    std::uint32_t base = 0;            // `Mask`, `Presence`: the id (the list's position) of the word's bit 0
    const ElementList* list = nullptr; // `Presence`: the map's key list
};

// The checks of a shape's words from `at`; false for a shape whose words are not known here.
bool plan_checks(const Shape& s, std::uint32_t at, std::vector<PlanCheck>& out) {
    using K = PlanCheck::Kind;
    switch (s.kind) {
    case Sk::Int:
    case Sk::Bool:
    case Sk::Range:
    case Sk::Unseen:
        return true;
    case Sk::Text:
        out.push_back(PlanCheck{at, K::Text, 0, nullptr});
        return true;
    case Sk::Element:
        out.push_back(PlanCheck{at, K::Element, 0, nullptr});
        return true;
    case Sk::Set:
        for (std::uint32_t j = 0; j < s.words; ++j) out.push_back(PlanCheck{at + j, K::Mask, 64 * j, nullptr});
        return true;
    case Sk::Map: {
        if (!s.list || s.children.size() != 1 || s.offsets.empty()) return false;
        for (std::uint32_t j = 0; j < s.offsets[0]; ++j)
            out.push_back(PlanCheck{at + j, K::Presence, 64 * j, s.list.get()});
        const Shape& item = *s.children[0];
        for (std::uint32_t j = 0; j < s.capacity; ++j)
            if (!plan_checks(item, at + s.offsets[0] + j * item.words, out)) return false;
        return true;
    }
    case Sk::List: {
        if (s.children.size() != 1 || s.offsets.empty()) return false;
        const Shape& item = *s.children[0];
        for (std::uint32_t j = 0; j < s.capacity; ++j)
            if (!plan_checks(item, at + s.offsets[0] + j * item.words, out)) return false;
        return true;
    }
    case Sk::Variant:
        out.push_back(PlanCheck{at, K::Text, 0, nullptr});
        [[fallthrough]];
    case Sk::Record:
    case Sk::Tuple:
        if (s.offsets.size() != s.children.size()) return false;
        for (std::size_t i = 0; i < s.children.size(); ++i)
            if (!plan_checks(*s.children[i], at + s.offsets[i], out)) return false;
        return true;
    default:
        return false;
    }
}

// Whether a mask word's bits from id `base` on name ids below `below` only.
[[gnu::always_inline]] inline bool bits_below(Word w, std::uint32_t base, std::uint32_t below) noexcept {
    if (below <= base) return w == 0;
    const std::uint32_t n = below - base;
    return n >= 64 || (w >> n) == 0;
}

// Whether `n` words are the same; the short runs most parts are compared without a call.
[[gnu::always_inline]] inline bool same_words(const Word* a, const Word* b, std::uint32_t n) noexcept {
    switch (n) {
    case 1:
        return a[0] == b[0];
    case 2:
        return ((a[0] ^ b[0]) | (a[1] ^ b[1])) == 0;
    case 3:
        return ((a[0] ^ b[0]) | (a[1] ^ b[1]) | (a[2] ^ b[2])) == 0;
    default:
        return std::memcmp(a, b, n * sizeof(Word)) == 0;
    }
}

// Whether `N` words are the same, unrolled: no call, no early exit (the tag passed over the
// entries that are not the key, so most compares are of equal words).
template <std::uint32_t N> [[gnu::always_inline]] inline bool same_fixed(const Word* a, const Word* b) noexcept {
    Word d = 0;
#pragma GCC unroll 16
    for (std::uint32_t i = 0; i < N; ++i) d |= a[i] ^ b[i];
    return d == 0;
}

// An entry's first word: the key's hash with its two low bits for its mark (1 an answer, 2 the
// bucket's answer found or kept last) and its third bit set, so no empty entry (0) matches.
constexpr Word kMarks = 3;
constexpr Word kHeld = 4;

// The answers kept by key, two entries a bucket (neighbouring states' keys that share a bucket
// both stay, where one slot each would have them push each other out): a tag word (0 empty, else
// the key's hash and the mark), the key's words, the answer's. A key is hashed and compared where
// its words lie (the state's slots and the frame's), and copied only into an entry that keeps it.
struct KeptTable {
    std::vector<Part> parts;
    // The frame words of the key that are element ids of values built in the frame: the id
    // `UINT32_MAX` stands for any value the table does not hold, so a key with it is not looked up.
    std::vector<std::uint32_t> elements;
    std::uint32_t key_words = 0;
    std::uint32_t answer_words = 0;
    bool has_elements = false;
    std::vector<Word> slots;
    // The buckets (`slots`, or before the first answer is kept an empty bucket for every hash),
    // `64 - shift` bits of a bucket's number, and the words of an entry and a bucket.
    Word* base = nullptr;
    std::uint32_t shift = 63;
    std::uint32_t stride = 0;
    std::size_t bucket_words = 0;
    // Lookups and the answers found by them: a table that finds few of its first lookups' answers
    // (its words change from state to state) is no longer asked, the loop evaluated as it is.
    std::uint32_t looked = 0;
    std::uint32_t found = 0;
    bool off = false;

    // The entries the table holds, and the answers pushed out of them since it was made or grew.
    std::size_t entries = 0;
    std::size_t pushed_out = 0;

    // The answers the workers of the layout's plan share (kept_share.hpp), asked on a miss; the
    // family tells whether this worker's words are still the plan's, so that it may add to them.
    SharedAnswers* shared = nullptr;
    KeptShareRef share; // holds `shared`
    const LayoutFamily* family = nullptr;
    std::vector<PlanCheck> checks;

    // Whether the key's and answer's words (`w`, put together) name by the plan's ids only.
    bool plan_words(const Word* w) const noexcept {
        if (!family->plan_fixed(share.get())) return false;
        const std::uint32_t texts = family->plan_texts(), elements = family->plan_elements();
        for (const PlanCheck& k : checks) {
            const Word x = w[k.at];
            switch (k.kind) {
            case PlanCheck::Kind::Text:
                if (x >= texts) return false;
                break;
            case PlanCheck::Kind::Element:
                if (x >= elements) return false;
                break;
            case PlanCheck::Kind::Mask:
                if (!bits_below(x, k.base, elements)) return false;
                break;
            case PlanCheck::Kind::Presence:
                if (!bits_below(x, k.base, k.list->plan_size)) return false;
                break;
            }
        }
        return true;
    }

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

    [[gnu::always_inline]] static const Word* words_of(const Ctx& c, const Part& p) noexcept {
        return (p.state ? c.cur : c.loc) + p.offset;
    }

    // The answer before, where the words are those it was kept by.
    [[gnu::always_inline]] const Word* as_before(const Ctx& c) noexcept {
        if (!recent_held) return nullptr;
        const Word* k = recent_key.data();
        bool same = true;
        for (const Part& p : parts) {
            if (!same_words(k, words_of(c, p), p.words)) {
                same = false;
                break;
            }
            k += p.words;
        }
        if (recent_looked < kRecentTrials) [[unlikely]] {
            recent_found += same ? 1 : 0;
            if (++recent_looked == kRecentTrials) recent_off = recent_found * kRecentShare < recent_looked;
        }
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

    // The key's hash, from its words where they lie, with `kHeld` set and no mark; 0 where the
    // key holds an id of no value (not looked up). `N`: how the key is hashed (`kRanges`...).
    template <std::uint32_t N> [[gnu::always_inline]] Word hash(const Ctx& c) const noexcept {
        if (has_elements) [[unlikely]] {
            for (const std::uint32_t e : elements)
                if (c.loc[e] == UINT32_MAX) return 0;
        }
        std::uint64_t h = 0x9e3779b97f4a7c15ULL;
        if constexpr (N == kRanges) {
            for (const Part& p : parts) h = hash_range(h, words_of(c, p), p.words);
        } else if constexpr (N == kOneRange) {
            h = hash_range(h, words_of(c, parts.front()), parts.front().words);
        } else if constexpr (two_ranges(N)) {
            const Part* p = parts.data();
            h = hash_fixed<first_words(N)>(h, words_of(c, p[0]));
            h = hash_fixed<second_words(N)>(h, words_of(c, p[1]));
        } else {
            h = hash_fixed<N>(h, words_of(c, parts.front()));
        }
        return (h & ~kMarks) | kHeld;
    }
    // `hash_range` of `N` words, unrolled.
    template <std::uint32_t N>
    [[gnu::always_inline]] static std::uint64_t hash_fixed(std::uint64_t h, const Word* w) noexcept {
#pragma GCC unroll 8
        for (std::uint32_t i = 0; i + 1 < N; i += 2)
            h = ((h ^ w[i]) * 0xbf58476d1ce4e5b9ULL ^ w[i + 1]) * 0x94d049bb133111ebULL;
        if constexpr ((N & 1) != 0) h = (h ^ w[N - 1]) * 0xbf58476d1ce4e5b9ULL;
        return h;
    }
    [[gnu::always_inline]] static std::uint64_t hash_range(std::uint64_t h, const Word* w, std::uint32_t n) noexcept {
        const Word* const pairs = w + (n & ~1U);
        for (; w != pairs; w += 2) h = ((h ^ w[0]) * 0xbf58476d1ce4e5b9ULL ^ w[1]) * 0x94d049bb133111ebULL;
        if ((n & 1) != 0) h = (h ^ w[0]) * 0xbf58476d1ce4e5b9ULL;
        return h;
    }
    // Before the first answer is kept: every hash's bucket empty (the buckets of a table of two,
    // which `keep` never writes), the table made where the first answer is kept.
    void start() noexcept {
        static Word none[2 * 2 * (1 + 2 * kMostKeyWords)] = {};
        stride = entry_words();
        bucket_words = std::size_t{2} * stride;
        shift = 63;
        base = none;
    }
    void allocate() {
        entries = 4;
        while (entries * 2 <= kMostEntries && entries * 2 * stride <= kTableWords) entries *= 2;
        slots.assign(entries * stride, 0);
        shift = 64 - static_cast<std::uint32_t>(std::countr_zero(entries / 2));
        base = slots.data();
    }
    // The entry a new answer takes in `bucket` (`h`'s), the table grown first where the answer
    // it would push out is one too many: then `bucket` is the grown table's.
    Word* room(Word*& bucket, Word h) {
        Word* entry = victim(bucket);
        if (entry[0] == 0 || ++pushed_out < entries || entries * 2 > kMostGrownEntries ||
            entries * 2 * stride > kMostGrownWords) [[likely]]
            return entry;
        grow();
        bucket = this->bucket(h);
        return victim(bucket);
    }
    // Twice the buckets, each entry moved to its hash's: bucket i's go to 2i or 2i + 1, so each
    // new bucket takes at most the two of one old one, with their marks.
    void grow() {
        std::vector<Word> old(entries * 2 * stride, 0);
        old.swap(slots);
        entries *= 2;
        --shift;
        base = slots.data();
        pushed_out = 0;
        for (std::size_t at = 0; at < old.size(); at += stride) {
            const Word tag = old[at];
            if (tag == 0) continue;
            Word* const b = bucket(tag & ~kMarks);
            std::copy_n(old.data() + at, stride, b[0] == 0 ? b : b + stride);
        }
    }
    // The first word of the bucket for the hash: its top bits, which a product's every lower
    // bit moves.
    [[gnu::always_inline]] Word* bucket(Word h) const noexcept {
        return base + static_cast<std::size_t>(h >> shift) * bucket_words;
    }
    // The bucket's entry holding the key, marked as found last; none where neither does.
    template <std::uint32_t N> [[gnu::always_inline]] Word* find(Word* bucket, Word h, const Ctx& c) noexcept {
        Word* const other = bucket + stride;
        Word* hit = nullptr;
        if (holds<N>(bucket, h, c))
            hit = bucket;
        else if (holds<N>(other, h, c))
            hit = other;
        if (looked < kTrialLookups) [[unlikely]] {
            found += hit != nullptr ? 1 : 0;
            if (++looked == kTrialLookups) off = found * kLeastFoundShare < looked;
        }
        if (hit != nullptr && (hit[0] & kMarks) != 2) {
            Word* const rest = hit == bucket ? other : bucket;
            if (rest[0] != 0) rest[0] = (rest[0] & ~kMarks) | 1;
            hit[0] = (hit[0] & ~kMarks) | 2;
        }
        return hit;
    }
    // The entry a new answer takes: an empty one, else the one not found or kept last.
    Word* victim(Word* bucket) const noexcept {
        Word* const other = bucket + stride;
        if (bucket[0] == 0) return bucket;
        if (other[0] == 0 || (bucket[0] & kMarks) == 2) return other;
        return bucket;
    }
    // The key's words copied from where they lie (the evaluation changes neither the state nor
    // the names bound outside it), and the answer where given.
    void keep(Word* bucket, Word* entry, Word h, const Ctx& c, const Word* answer) const noexcept {
        Word* const other = entry == bucket ? bucket + stride : bucket;
        if (other[0] != 0) other[0] = (other[0] & ~kMarks) | 1;
        entry[0] = h | 2;
        Word* k = entry + 1;
        for (const Part& p : parts) {
            copy_words(k, words_of(c, p), p.words);
            k += p.words;
        }
        if (answer != nullptr) copy_words(entry + 1 + key_words, answer, answer_words);
    }

    // The answer found for the key, else the value evaluated (and kept where it did not leave).
    template <std::uint32_t N> [[gnu::always_inline]] Got word(Ctx& c, const Code& code) {
        if (off) return code.word(c);
        const Word h = hash<N>(c);
        if (h == 0) return code.word(c);
        Word* b = bucket(h);
        if (const Word* entry = find<N>(b, h, c)) return Got{entry[1 + key_words], true};
        return miss_word(b, h, c, code);
    }
    template <std::uint32_t N> [[gnu::always_inline]] bool eval(Ctx& c, const Code& code, Word* out) {
        if (off) return code.eval(c, out);
        const Word h = hash<N>(c);
        if (h == 0) return code.eval(c, out);
        Word* b = bucket(h);
        if (const Word* entry = find<N>(b, h, c)) {
            copy_words(out, entry + 1 + key_words, answer_words);
            return true;
        }
        return miss_eval(b, h, c, code, out);
    }
    // A lookup that found nothing: the value evaluated, and kept where it did not leave. Out of
    // line, so that a found answer's path keeps its registers.
    [[gnu::noinline]] Got miss_word(Word* bucket, Word h, Ctx& c, const Code& code) {
        if (shared != nullptr) [[unlikely]]
            return shared_word(bucket, h, c, code);
        const Got g = code.word(c);
        if (g.ok) keep_word(bucket, h, c, g.w);
        return g;
    }
    [[gnu::noinline]] bool miss_eval(Word* bucket, Word h, Ctx& c, const Code& code, Word* out) {
        if (shared != nullptr) [[unlikely]]
            return shared_eval(bucket, h, c, code, out);
        if (!code.eval(c, out)) return false;
        if (slots.empty()) [[unlikely]]
            bucket = made(h);
        Word* entry = room(bucket, h);
        keep(bucket, entry, h, c, out);
        return true;
    }
    // A word answer kept for the key `c` reads, in `bucket` (the table made first if need be).
    [[gnu::always_inline]] void keep_word(Word* bucket, Word h, Ctx& c, Word w) {
        if (slots.empty()) [[unlikely]]
            bucket = made(h);
        Word* entry = room(bucket, h);
        keep(bucket, entry, h, c, nullptr);
        entry[1 + key_words] = w;
    }
    // The table made, and the hash's bucket in it.
    Word* made(Word h) {
        allocate();
        return bucket(h);
    }

    // A miss where the plan's workers share answers: the answer another worker (or this one)
    // added, else evaluated, kept here, and added there while this worker's words are the plan's.
    Got shared_word(Word* bucket, Word h, Ctx& c, const Code& code) {
        Word key[2 * kMostKeyWords];
        gather(c, key);
        Got g;
        g.ok = shared->find(h, key, &g.w);
        if (!g.ok) {
            g = code.word(c);
            if (!g.ok) return g;
            key[key_words] = g.w;
            if (plan_words(key)) shared->add(h, key, &g.w);
        }
        keep_word(bucket, h, c, g.w);
        return g;
    }
    bool shared_eval(Word* bucket, Word h, Ctx& c, const Code& code, Word* out) {
        Word key[2 * kMostKeyWords];
        gather(c, key);
        if (!shared->find(h, key, out)) {
            if (!code.eval(c, out)) return false;
            copy_words(key + key_words, out, answer_words);
            if (plan_words(key)) shared->add(h, key, out);
        }
        if (slots.empty()) [[unlikely]]
            bucket = made(h);
        Word* entry = room(bucket, h);
        keep(bucket, entry, h, c, out);
        return true;
    }
    // The key's words put together, from where they lie.
    void gather(const Ctx& c, Word* key) const noexcept {
        for (const Part& p : parts) {
            copy_words(key, words_of(c, p), p.words);
            key += p.words;
        }
    }

private:
    template <std::uint32_t N>
    [[gnu::always_inline]] bool holds(const Word* entry, Word h, const Ctx& c) const noexcept {
        if ((entry[0] & ~kMarks) != h) return false;
        const Word* k = entry + 1;
        if constexpr (N == kOneRange) return same_words(k, words_of(c, parts.front()), parts.front().words);
        if constexpr (two_ranges(N)) {
            const Part* p = parts.data();
            return same_fixed<first_words(N)>(k, words_of(c, p[0])) &
                   same_fixed<second_words(N)>(k + first_words(N), words_of(c, p[1]));
        }
        if constexpr (N != kRanges && N != kOneRange && !two_ranges(N))
            return same_fixed<N>(k, words_of(c, parts.front()));
        for (const Part& p : parts) {
            if (!same_words(k, words_of(c, p), p.words)) return false;
            k += p.words;
        }
        return true;
    }
};

// The checks of a kept table's key words (its parts merged) and its answer's; false where a
// word's part is not found or a shape's words are not known (nothing shared then).
bool share_checks(KeptTable& t, const std::vector<std::pair<Part, ShapeRef>>& shaped, const Shape& answer) {
    for (const auto& [part, shape] : shaped) {
        std::vector<PlanCheck> own;
        if (!plan_checks(*shape, 0, own)) return false;
        for (PlanCheck k : own) {
            const std::uint32_t offset = part.offset + k.at;
            std::uint32_t at = 0;
            bool found = false;
            for (const Part& m : t.parts) {
                if (m.state == part.state && offset >= m.offset && offset < m.offset + m.words) {
                    at += offset - m.offset;
                    found = true;
                    break;
                }
                at += m.words;
            }
            if (!found) return false;
            k.at = at;
            t.checks.push_back(k);
        }
    }
    std::vector<PlanCheck> own;
    if (!plan_checks(answer, 0, own)) return false;
    for (PlanCheck k : own) {
        k.at += t.key_words;
        t.checks.push_back(k);
    }
    return true;
}

// The key's ranges in the order of where they lie, those that touch or overlap made one (the
// variables of a layout lie side by side): fewer ranges to hash and compare, and each word once.
void merge_parts(KeptTable& t) {
    std::sort(t.parts.begin(), t.parts.end(),
              [](const Part& a, const Part& b) { return a.state != b.state ? a.state : a.offset < b.offset; });
    std::vector<Part> merged;
    for (const Part& p : t.parts) {
        if (!merged.empty() && merged.back().state == p.state &&
            p.offset <= merged.back().offset + merged.back().words) {
            Part& m = merged.back();
            m.words = std::max(m.offset + m.words, p.offset + p.words) - m.offset;
            continue;
        }
        merged.push_back(p);
    }
    t.parts = std::move(merged);
    t.key_words = 0;
    for (const Part& p : t.parts) t.key_words += p.words;
}

// A kept table's node: the lookup in the node's own `word` and `eval` (where a lambda node's
// call of the lookup stays a call of its own). `N`: how the key is hashed and compared.
template <std::uint32_t N, bool Scalar> struct KeptCode final : Code {
    mutable KeptTable t;
    std::shared_ptr<const Code> inner;
    KeptCode(KeptTable table, std::shared_ptr<const Code> code) : t(std::move(table)), inner(std::move(code)) {}
    bool eval(Ctx& c, Word* out) const override {
        if constexpr (Scalar) {
            const Got g = t.template word<N>(c, *inner);
            *out = g.w;
            return g.ok;
        } else {
            return t.template eval<N>(c, *inner, out);
        }
    }
    Got word(Ctx& c) const override {
        if constexpr (Scalar) return t.template word<N>(c, *inner);
        return Code::word(c);
    }
};

template <std::uint32_t N, bool Scalar>
std::shared_ptr<const Code> kept_code(KeptTable& table, std::shared_ptr<const Code> code, ShapeRef shape, IrId site) {
    auto [node, owned] = new_node<KeptCode<N, Scalar>>(std::move(table), std::move(code));
    node->t.start();
    node->shape = std::move(shape);
    node->site = site;
    return owned;
}

// The node for a key of one range of `words`, its length known to the code from 2 to
// `kMostFixedWords`.
template <bool Scalar, std::uint32_t N = 2>
std::shared_ptr<const Code> kept_one_range(std::uint32_t words, KeptTable& table, std::shared_ptr<const Code> code,
                                           ShapeRef shape, IrId site) {
    if constexpr (N > kMostFixedWords) {
        return kept_code<kOneRange, Scalar>(table, std::move(code), std::move(shape), site);
    } else {
        if (words == N) return kept_code<N, Scalar>(table, std::move(code), std::move(shape), site);
        return kept_one_range<Scalar, N + 1>(words, table, std::move(code), std::move(shape), site);
    }
}

// The node for a key of two ranges of `a` and `b` words, each from 1 to `kMostPairWords`.
template <bool Scalar, std::uint32_t A = 1, std::uint32_t B = 1>
std::shared_ptr<const Code> kept_two_ranges(std::uint32_t a, std::uint32_t b, KeptTable& table,
                                            std::shared_ptr<const Code> code, ShapeRef shape, IrId site) {
    if (a == A && b == B)
        return kept_code<(kTwoRanges | (A << 8) | B), Scalar>(table, std::move(code), std::move(shape), site);
    if constexpr (B < kMostPairWords)
        return kept_two_ranges<Scalar, A, B + 1>(a, b, table, std::move(code), std::move(shape), site);
    else if constexpr (A < kMostPairWords)
        return kept_two_ranges<Scalar, A + 1, 1>(a, b, table, std::move(code), std::move(shape), site);
    else
        return kept_code<kRanges, Scalar>(table, std::move(code), std::move(shape), site);
}

template <bool Scalar>
std::shared_ptr<const Code> kept_node(KeptTable& table, std::shared_ptr<const Code> code, ShapeRef shape, IrId site) {
    // A key of one range (the common case, its ranges merged) is hashed and compared without
    // the loop over ranges; one of two short ranges (variables and a bound name) likewise.
    if (table.parts.size() == 1)
        return kept_one_range<Scalar>(table.key_words, table, std::move(code), std::move(shape), site);
    if (table.parts.size() == 2 && table.parts[0].words <= kMostPairWords && table.parts[1].words <= kMostPairWords)
        return kept_two_ranges<Scalar>(table.parts[0].words, table.parts[1].words, table, std::move(code),
                                       std::move(shape), site);
    return kept_code<kRanges, Scalar>(table, std::move(code), std::move(shape), site);
}

// A whole property's evaluation while the answer before is asked: found there where its words
// are the same, else evaluated and kept. Out of line, so that the node's path once the answer
// before is no longer asked (most properties read a variable every step changes) is a jump to
// the property's own node with no frame of its own.
[[gnu::noinline]] Got recent_word(KeptTable& table, const Code& code, Ctx& c) {
    if (const Word* before = table.as_before(c)) return Got{*before, true};
    const Got g = code.word(c);
    if (g.ok) table.remember(c, &g.w);
    return g;
}
[[gnu::noinline]] bool recent_eval(KeptTable& table, const Code& code, Ctx& c, Word* out) {
    if (const Word* before = table.as_before(c)) {
        copy_words(out, before, table.answer_words);
        return true;
    }
    if (!code.eval(c, out)) return false;
    table.remember(c, out);
    return true;
}

} // namespace

SharedAnswers* Compiler::shared_answers(std::uint64_t signature, std::uint32_t key_words, std::uint32_t answer_words) {
    if (kept_loops == nullptr) return nullptr;
    const std::uint32_t ordinal = (*kept_loops)++;
    const LayoutFamily& f = *layout.family();
    if (!f.shared || f.shared_version != layout.version()) return nullptr;
    return f.shared->table(ordinal, signature, key_words, answer_words);
}

bool Compiler::cheaper_than_lookup(IrId loop, std::uint32_t key_words) const {
    // A loop that reads each integer's answer from its slot reads no more words than a key of
    // as many words would: the lookup (the key put together, hashed, compared) costs more.
    const auto it = slot_loops.find(loop);
    return it != slot_loops.end() && it->second <= key_words;
}

std::optional<Operand> Compiler::kept_loop(const TavixEx& e, const TavixApp& app) {
    if (!loop_op(app.opcode.view())) return std::nullopt;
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
        loop_op(body->as<TavixApp>()->opcode.view()))
        return std::nullopt;
    // The definition's body, not its name (whose value a name keeps for the evaluation, lazily).
    // The loops inside are kept in their own tables too: where the property's words changed,
    // those of its loops may not have.
    return kept_value(*body, body->id(), false, false, true);
}

std::optional<std::vector<std::uint32_t>> Compiler::state_reads(const TavixEx& e) {
    Reads reads;
    Reader reader{*this, reads, {}, {}, 0};
    if (!reader.read(e) || !reads.names.empty()) return std::nullopt;
    std::sort(reads.variables.begin(), reads.variables.end());
    return std::move(reads.variables);
}

std::optional<Operand> Compiler::kept_value(const TavixEx& e, IrId site, bool nested_only, bool alone, bool whole) {
    Reads reads;
    Reader reader{*this, reads, {}, {}, 0};
    if (!reader.read(e)) return std::nullopt;
    // In an action a loop with no loop inside is kept only by a key of a few words (a set's mask
    // and a bound name): a lookup by more costs about what the loop does.
    const bool flat_only = nested_only && !reads.nested;
    // A whole property is kept only as the answer of the evaluation before, checked in place,
    // and only where its key is state words (the same at each evaluation of a state).
    const bool recent_only = whole;
    if (recent_only && !reads.names.empty()) return std::nullopt;
    auto table = std::make_shared<KeptTable>();
    // What the loop is, for the workers sharing its answers: its site and its key's words, each
    // variable's and name's in the order read, before the ranges are merged.
    std::uint64_t signature = 0x84222325cbf29ce4ULL ^ site;
    const auto sign = [&signature](std::uint64_t v) { signature = (signature ^ v) * 0x100000001b3ULL; };
    // Each key part's shape where it starts, for the checks of the words a worker may share.
    std::vector<std::pair<Part, ShapeRef>> shaped;
    for (const std::uint32_t v : reads.variables) {
        const Variable& var = layout.variables()[v];
        ShapeRef root = shape_of(layout, var.root);
        if (has_general(*root)) return std::nullopt;
        shaped.emplace_back(Part{true, var.offset + (var.optional ? 1U : 0U), root->words}, root);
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
            for (const std::uint32_t w : at) table->elements.push_back(o.offset + w);
        }
        table->parts.push_back(Part{state, o.offset, o.shape->words});
        shaped.emplace_back(table->parts.back(), o.shape);
        table->key_words += o.shape->words;
    }
    for (const Part& p : table->parts) sign(std::uint64_t{p.state} << 63 | std::uint64_t{p.offset} << 32 | p.words);
    for (const std::uint32_t e : table->elements) sign(e);
    merge_parts(*table);
    if (table->key_words == 0 || table->key_words > (recent_only ? kMostRecentWords : kMostKeyWords))
        return std::nullopt;
    // A loop without a loop inside is cheap beside a lookup by a long key put together and hashed.
    if (!whole && !reads.nested && table->key_words > kMostFlatKeyWords) return std::nullopt;
    if (flat_only && table->key_words > kMostActionFlatKeyWords) return std::nullopt;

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
                if (table->recent_off) [[likely]]
                    return code->word(c);
                return recent_word(*table, *code, c);
            }));
        return computed(make_code(inner.shape, site, [table, code](Ctx& c, Word* out) {
            if (table->recent_off) [[likely]]
                return code->eval(c, out);
            return recent_eval(*table, *code, c, out);
        }));
    }
    table->has_elements = !table->elements.empty();
    sign(table->answer_words);
    table->shared = shared_answers(signature, table->key_words, table->answer_words);
    if (table->shared != nullptr && !share_checks(*table, shaped, *inner.shape)) table->shared = nullptr;
    if (table->shared != nullptr) table->share = layout.family()->shared;
    table->family = layout.family().get();
    if (table->answer_words == 1) return computed(kept_node<true>(*table, std::move(code), inner.shape, site));
    return computed(kept_node<false>(*table, std::move(code), inner.shape, site));
}

} // namespace tavix::engine::slots::detail
