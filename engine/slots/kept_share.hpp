#pragma once
// Kept loops' answers shared by the workers that took one layout plan. A kept loop's table
// (kept_loops.cpp) belongs to one worker and starts empty with each program compiled; at 8
// workers each worker would meet again, and evaluate again, the keys the others met. A worker
// whose layout is a plan's (the one it posted, or the one it took) looks a key it does not hold
// up in the plan's shared table before evaluating the loop, and adds what it evaluated there.
//
// Words mean the same in two workers only as far as their tables and lists do: those of the
// plan. A worker's ids past the plan's (a text, an element or a map key it met after) may name
// other values in another worker. So a worker adds an answer only where every word of its key
// and of the answer that holds an id (a text's, an element's, a set's mask bits, a map's key
// positions, by the words' shapes) holds one of the plan's (`LayoutFamily::fix_plan_words`
// keeps the tables' and lists' sizes when the plan is made or taken). Any worker of the plan
// may read an entry: its key's words, equal to the worker's own, name the plan's values in it
// too (ids never change), and so does the answer.
//
// Each shared table is insert-only and lock-free: an entry's tag is claimed by a compare and
// swap, its words written, then its tag published; a reader copies words of a published entry
// only. A full table takes no more.
#include "engine/slots/tables.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tavix::engine::slots {

class SharedAnswers {
public:
    SharedAnswers(std::uint32_t key_words, std::uint32_t answer_words);
    ~SharedAnswers();
    SharedAnswers(const SharedAnswers&) = delete;
    SharedAnswers& operator=(const SharedAnswers&) = delete;

    std::uint32_t key_words() const noexcept { return key_words_; }
    std::uint32_t answer_words() const noexcept { return answer_words_; }

    // The answer kept for the key (`hash` is the key's, never 0 nor 1), copied into `answer`.
    bool find(Word hash, const Word* key, Word* answer) const noexcept;
    // Adds the answer, where the key has none yet and the table has room near its hash.
    void add(Word hash, const Word* key, const Word* answer) noexcept;

private:
    std::uint32_t key_words_;
    std::uint32_t answer_words_;
    std::uint32_t stride_;
    std::size_t mask_ = 0;     // entries less one (a power of two)
    std::uint32_t shift_ = 64; // a hash's top bits give its first entry
    std::size_t bytes_ = 0;
    Word* tags_ = nullptr; // 0 empty, 1 being written, else the key's hash
    Word* words_ = nullptr;
};

// The shared tables of one plan, one per kept loop of the programs compiled against its layout,
// in the order the compiler makes them (the same in every worker: the same IR, the same layout).
class KeptShare {
public:
    // The `ordinal`-th kept loop's table, made at its first ask; none where that loop was asked
    // for before with another `signature` (its site, key and answer) or other sizes.
    SharedAnswers* table(std::uint32_t ordinal, std::uint64_t signature, std::uint32_t key_words,
                         std::uint32_t answer_words);

private:
    struct Made {
        std::uint64_t signature = 0;
        std::unique_ptr<SharedAnswers> table;
    };
    std::mutex mutex_;
    std::vector<Made> tables_;
};
using KeptShareRef = std::shared_ptr<KeptShare>;

} // namespace tavix::engine::slots
