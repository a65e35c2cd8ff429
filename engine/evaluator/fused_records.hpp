#pragma once
// The records a site built and the answers it gave, kept by their words: the record memo of
// `Rec` and of chains of `with`s, and the chains themselves, which the updates of flat rows ask
// for their kept answers (fused_records.cpp, fused_updates.cpp).
#include "engine/evaluator/fused_operands.hpp"
#include "engine/runtime/hashing.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <vector>

namespace tavix::engine::evaluator::fused {

// The records one site built last, by the words they were built from: the same words give
// an equal record, so the site gives the one it built before (switch `record_memo`). Equal
// messages and participants' records are then one cell, compared by their word and hashed
// once. Two ways per set of slots (the words are addresses: a few records that met in one slot
// would otherwise put each other out at every build, as the heap's layout falls); the keys are
// held, so no word is reused by another value while kept.
class RecordMemo {
public:
    static constexpr std::size_t kSlots = 32;
    static constexpr std::size_t kMostWords = 8;

    explicit RecordMemo(std::size_t words)
        : words_(words), keys_(kSlots * words), records_(kSlots), newer_(kSlots / 2) {}

    // The first slot of the two for these words (`words()` of them).
    [[gnu::always_inline]] std::size_t slot(const Value* const* key) const noexcept {
        std::uint64_t h = 0;
        for (std::size_t i = 0; i < words_; ++i) h = (h ^ key[i]->word()) * 0x9e3779b97f4a7c15ULL;
        return static_cast<std::size_t>(h >> 60) * 2;
    }
    // False once the site's words have been seen to rarely repeat (a record of a counter): it
    // builds each record anew from then on, as without the memo.
    bool on() const noexcept { return !off_; }
    [[gnu::always_inline]] const Value* find(std::size_t at, const Value* const* key) noexcept {
        const Value* found = kept(at, key);
        if (found == nullptr) found = kept(at + 1, key);
        ++asked_;
        if (found != nullptr) ++hits_;
        return found;
    }
    // After a miss: whether to keep the new record, false once the last window of lookups
    // found too few (nothing found is held then).
    bool keeps() {
        if (asked_ >= kWindow) {
            if (hits_ * 4 < asked_) off();
            asked_ = 0;
            hits_ = 0;
        }
        return !off_;
    }
    // Kept with its value hash taken (with `cached_hashes`) where that is cheap (every value an
    // inline word or a text), so that comparing it with another record that keeps one, as the
    // model checker does with a changed participant, is one test.
    void keep(std::size_t at, const Value* const* key, const Value& record) {
        const runtime::RecordMap& fields = record.fields();
        bool small = fields.size() <= 16;
        if (small)
            fields.for_each([&small](const runtime::RecordMap::Entry& e) {
                small = small && (e.value.is_inline() || e.value.kind() == runtime::Kind::Str);
            });
        if (small) (void)runtime::value_hash(record);
        // An empty way of the two, else the one kept before the other.
        const std::size_t pair = at / 2;
        if (records_[at].is_inline())
            newer_[pair] = 0;
        else if (records_[at + 1].is_inline())
            newer_[pair] = 1;
        else
            newer_[pair] ^= 1;
        at += newer_[pair];
        for (std::size_t i = 0; i < words_; ++i) keys_[at * words_ + i] = *key[i];
        records_[at] = record;
    }

private:
    static constexpr std::uint32_t kWindow = 256;

    [[gnu::always_inline]] const Value* kept(std::size_t at, const Value* const* key) const noexcept {
        const Value& record = records_[at];
        if (record.is_inline()) return nullptr;
        const Value* words = &keys_[at * words_];
        for (std::size_t i = 0; i < words_; ++i)
            if (!words[i].identical(*key[i])) return nullptr;
        return &record;
    }
    void off() {
        off_ = true;
        keys_.assign(keys_.size(), Value());
        records_.assign(records_.size(), Value());
    }

    std::size_t words_;
    std::vector<Value> keys_;
    std::vector<Value> records_;      // an inline word where none is kept
    std::vector<std::uint8_t> newer_; // per two slots: the one kept last (0 or 1)
    std::uint32_t asked_ = 0;
    std::uint32_t hits_ = 0;
    bool off_ = false;
};

// Up to `RecordMemo::kMostWords` values evaluated for a memo's key, freed at the end.
class HeldValues {
public:
    HeldValues() = default;
    HeldValues(const HeldValues&) = delete;
    HeldValues& operator=(const HeldValues&) = delete;
    ~HeldValues() {
        for (std::size_t i = 0; i < n_; ++i) at(i).~Value();
    }
    const Value* add(Value v) {
        new (&bytes_[n_ * sizeof(Value)]) Value(std::move(v));
        return &at(n_++);
    }

private:
    Value& at(std::size_t i) { return *std::launder(reinterpret_cast<Value*>(&bytes_[i * sizeof(Value)])); }
    alignas(Value) unsigned char bytes_[RecordMemo::kMostWords * sizeof(Value)];
    std::size_t n_ = 0;
};

// `with(with(r, "a", x), "b", y)` (any number of levels, one included) with literal names:
// the record read where it is held (a record in a flat row is not copied), each value
// evaluated in the written order and put into one copy of the record, one record built for
// the whole chain. A value of another kind goes through the operator level by level, each
// level's error under its own id.
struct RecordWiths {
    struct Level {
        CompiledExpr value;
        Name name;
        std::uint64_t name_hash;
        IrId id;
        Operand held; // the value read where it is held (with the memo)
    };
    std::optional<ElementRead> element; // the record, when it is an element read
    CompiledExpr record;                // otherwise
    std::vector<Level> levels;          // the innermost first
    EagerOpFn fn;
    std::shared_ptr<RecordMemo> memo; // with the switch `record_memo`: the record, then the values
    // With `record_memo` and the switch `with_answers`, where every value is a literal: the
    // records given for the last records met (both held, by the given one's word), so a
    // participant's record updated again is one test of its word.
    bool answers = false;
    // With `answers` and the switch `unchanged_withs`: a record that holds every level's
    // literal under its name already is given back itself.
    bool unchanged = false;
    mutable KeptAnswers<Value> kept{};

    [[nodiscard]] EvalResult operator()(Env& env) const {
        Value held;
        const Value* r = element ? element->peek() : nullptr;
        if (r == nullptr) {
            EvalResult b = element ? element->eval(env) : call(record, env);
            if (!b) return b;
            held = std::move(*b);
            r = &held;
        }
        if (r->is_inline() || r->kind() != runtime::Kind::Record)
            return through_operator(env, r == &held ? std::move(held) : *r);
        TAVIX_PATH_SERVED(record_updates);
        if (answers) {
            if (const Value* given = kept.find(*r)) {
                TAVIX_PATH_SERVED(with_answers);
                return *given;
            }
            TAVIX_PATH_FELL_BACK(with_answers);
            return answered(env, *r);
        }
        if (memo && memo->on()) return remembered(env, *r);
        runtime::RecordMap fields = r->fields();
        held = Value(); // the record's only other holder, if any: its copy changes in place
        for (const Level& level : levels) {
            EvalResult v = call(level.value, env);
            if (!v) return v;
            fields.insert(level.name, level.name_hash, std::move(*v));
        }
        return Value::record(std::move(fields));
    }

    // With `answers` and an element read: the record the chain gives for the record read where
    // it is held, from the kept answers (kept first where it is not met lately; with every
    // value a literal that cannot fail); null where the read is not a record held.
    [[gnu::always_inline]] const Value* kept_answer(Env& env) const {
        const Value* r = element->peek();
        if (r == nullptr || r->is_inline() || r->kind() != runtime::Kind::Record) return nullptr;
        if (const Value* given = kept.find(*r)) return given;
        return kept_anew(env, *r);
    }

private:
    [[gnu::noinline]] const Value* kept_anew(Env& env, const Value& r) const {
        if (!answered(env, r)) return nullptr;
        return kept.find(r);
    }

    // A record not met lately (every value a literal): built, or given by the memo, and kept
    // in place of the oldest.
    [[nodiscard, gnu::noinline]] EvalResult answered(Env& env, const Value& r) const {
        const bool same = unchanged && holds_already(r);
        TAVIX_PATH_WHERE(unchanged, TAVIX_PATH_TOOK(unchanged_withs, same));
        EvalResult out = same ? EvalResult(r) : memo->on() ? remembered(env, r) : built(env, r);
        if (out) kept.keep(r, *out);
        return out;
    }
    // Whether record r holds each level's literal under the level's name (the chain's result
    // is then equal to r).
    bool holds_already(const Value& r) const {
        const runtime::RecordMap& fields = r.fields();
        for (const Level& level : levels) {
            const Value* now = fields.find(level.name, level.name_hash);
            const Value* literal = level.held.peek();
            if (now == nullptr || literal == nullptr || !(now->identical(*literal) || *now == *literal)) return false;
        }
        return true;
    }
    [[nodiscard]] EvalResult built(Env& env, const Value& r) const {
        runtime::RecordMap fields = r.fields();
        for (const Level& level : levels) {
            EvalResult v = call(level.value, env);
            if (!v) return v;
            fields.insert(level.name, level.name_hash, std::move(*v));
        }
        return Value::record(std::move(fields));
    }

    // The values evaluated in order (no level can fail once the record is one), then the
    // record this site built from the same words, or a new one.
    [[nodiscard]] EvalResult remembered(Env& env, const Value& r) const {
        HeldValues got;
        std::array<const Value*, RecordMemo::kMostWords> key;
        key[0] = &r;
        for (std::size_t i = 0; i < levels.size(); ++i) {
            const Value*& k = key[i + 1];
            k = levels[i].held.peek();
            if (k != nullptr) continue;
            EvalResult v = call(levels[i].value, env);
            if (!v) return v;
            k = got.add(std::move(*v));
        }
        const std::size_t at = memo->slot(key.data());
        if (const Value* kept = memo->find(at, key.data())) {
            TAVIX_PATH_SERVED(record_memo);
            return *kept;
        }
        TAVIX_PATH_FELL_BACK(record_memo);
        if (!memo->keeps()) {
            runtime::RecordMap fields = r.fields();
            for (std::size_t i = 0; i < levels.size(); ++i)
                fields.insert(levels[i].name, levels[i].name_hash, *key[i + 1]);
            return Value::record(std::move(fields));
        }
        runtime::RecordMap fields = r.fields();
        for (std::size_t i = 0; i < levels.size(); ++i) fields.insert(levels[i].name, levels[i].name_hash, *key[i + 1]);
        Value built = Value::record(std::move(fields));
        memo->keep(at, key.data(), built);
        return built;
    }

    [[nodiscard, gnu::noinline]] EvalResult through_operator(Env& env, Value current) const {
        for (const Level& level : levels) {
            EvalResult v = call(level.value, env);
            if (!v) return v;
            detail::ArgumentVector buffer(3);
            std::vector<Value>& values = buffer.values();
            values.push_back(std::move(current));
            values.push_back(Value::str(level.name));
            values.push_back(std::move(*v));
            EvalResult out = fn(env, std::move(values));
            if (!out) {
                if (out.error().trace().empty()) out.error().with_reference(level.id);
                return out;
            }
            current = std::move(*out);
        }
        return current;
    }
};

} // namespace tavix::engine::evaluator::fused
