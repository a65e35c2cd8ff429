// One worker: its search built and run over the units of work it is given or steals, and the
// work it hands to thieves. The search's parts are this file's translation unit (search.inc).
#include "engine/checker/search/worker.hpp"

// The parts refuse to compile without this, so that no second file includes them.
#define TAVIX_SEARCH_PARTS_OF_WORKER
#include "engine/checker/search/search.inc"
#include "engine/checker/search/search_levels.inc"
#include "engine/checker/search/search_loop.inc"
#include "engine/checker/search/slot_search.inc"
#include "engine/checker/search/slot_search_levels.inc"
#include "engine/checker/search/slot_search_loop.inc"
#undef TAVIX_SEARCH_PARTS_OF_WORKER
#include "engine/checker/spec.hpp"
#include "engine/runtime/fast_paths.hpp"
#include "engine/slots/program.hpp"

#include "common/check.hpp"

#include <chrono>
#include <thread>
#include <utility>

namespace tavix::engine::checker::search {

Statistics Metrics::statistics() const {
    return Statistics{states.get(), visited.get(), errors.get(), invariants.values(), observations.values()};
}

void sum_counts(std::vector<std::uint64_t>& into, std::vector<std::uint64_t> other) {
    if (into.size() < other.size()) into.resize(other.size(), 0);
    for (std::size_t i = 0; i < other.size(); ++i) into[i] += other[i];
}

namespace {

// A refused thief waits before asking again: briefly at first, twice as long after each refusal
// in a row, up to the longest. At a search's start the work goes round the ring one thief at a
// time, each asking a neighbour that has none yet, so a long first wait held most workers idle
// for the first tens of milliseconds (10 ms a refusal had 7 of 8 workers starting 12-33 ms after
// the first).
constexpr std::chrono::microseconds kFirstRefusedPause{50};
constexpr std::chrono::microseconds kLongestRefusedPause{2000};
Search::Search(Env& env, CompiledSpec& spec, WorkerInbox& inbox, Metrics& metrics, fpset::HashTable& table,
               store::StoreMut& errors, store::StoreMut& violations, std::size_t undo_codes)
    : env_(env), spec_(spec), inbox_(inbox), metrics_(metrics), table_(table), errors_(errors), violations_(violations),
      codes_(undo_codes, runtime::fast_paths().coded_collections) {
    evaluator::Storage& s = *env_.storage;
    for (auto& [key, reg] : s.vars) {
        current_.push_back(reg.get());
        auto next = s.next_vars.find(key);
        next_.push_back(next == s.next_vars.end() ? nullptr : next->second.get());
    }
    TAVIX_CHECK(current_.size() < kVarMask);
    for (std::size_t i = 0; i < current_.size(); ++i) peek_regs_.push_back(next_[i] ? next_[i] : current_[i]);
    mirror_.resize(current_.size());
    mirror_flat_.assign(current_.size(), false);
    mirror_words_.resize(current_.size());
    kept_feed_.start(current_);
    keep_trace_ = spec_.reads_trace || s.collects_metadata();
    peek_ = runtime::fast_paths().peek;
    peek_stutters_ = runtime::fast_paths().peek_stutters;
    compact_ = runtime::fast_paths().compact_undo;
    popped_restores_ = runtime::fast_paths().popped_restores;
    if (runtime::fast_paths().recent_fingerprints) recent_ = std::make_unique<std::uint64_t[]>(kRecent);
}

// Answers the thieves that asked: the work the test hook split off first, else what
// give_work hands out now.
void Search::answer_waiting_requests() {
    if (split_every_) {
        if (Answer work = give_work()) offered_.push_back(std::move(*work));
    }
    while (auto request = inbox_.recv()) {
        if (offered_.empty()) {
            inbox_.reply(std::move(*request), give_work());
            continue;
        }
        inbox_.reply(std::move(*request), std::move(offered_.front()));
        offered_.pop_front();
    }
}

// The untried alternatives of the shallowest choice point that has any. With the state of
// its level when the state can be carried to another thread, else as a path to replay.
Answer Search::give_work() {
    nondet::BacktrackingPicker* bt = env_.picker.as_backtracking();
    if (bt == nullptr) return std::nullopt;
    if (may_start_below()) {
        std::optional<nondet::PickerSplit> split = bt->split();
        if (!split) return std::nullopt;
        StolenStart start;
        start.depth = start_.depth + split->level;
        bool portable = true;
        for (const std::optional<Value>& v : state_at(split->level)) {
            if (!v) {
                start.state.emplace_back();
                continue;
            }
            std::optional<runtime::PortableValue> p = runtime::to_portable(*v);
            portable = portable && p.has_value();
            start.state.push_back(std::move(p));
        }
        // The choices above the split level, shared with earlier thieves where they agree.
        Given below = given_.empty() ? Given{0, 0, start_.prefix} : given_.back();
        std::shared_ptr<const ChoicePrefix> prefix = below.node;
        if (split->level > below.level_end) {
            auto node = std::make_shared<ChoicePrefix>();
            node->parent = below.node;
            node->points.reserve(split->first_point - below.point_end);
            for (std::size_t i = below.point_end; i < split->first_point; ++i)
                node->points.emplace_back(nondet::Choice{bt->indexes(i), false});
            node->total = (below.node ? below.node->total : 0) + node->points.size();
            prefix = node;
            given_.push_back(Given{split->level, split->first_point, prefix});
        }
        if (portable) return Work{evaluator::Picker(std::move(split->work)), std::move(start), std::move(prefix)};
        // The state cannot travel (it never holds a lambda once fingerprinted, but to be
        // safe): the thief replays the path, the levels above the split point included.
        std::vector<nondet::Indexes> path = flatten(prefix.get());
        return Work{evaluator::Picker(nondet::BacktrackingPicker::after_prefix(path, split->work)), std::nullopt,
                    nullptr};
    }
    std::optional<nondet::BacktrackingPicker> stolen = bt->steal();
    if (!stolen) return std::nullopt;
    return Work{evaluator::Picker(std::move(*stolen)), std::nullopt, start_.prefix};
}

// The state at local level `level`: the state of the next checkpoint above it (or the
// head's) with the levels between undone, which is at most kCheckpointEvery levels of
// entries however deep the path is.
std::vector<std::optional<Value>> Search::state_at(std::size_t level) const {
    const std::size_t n = mirror_.size();
    std::vector<std::optional<Value>> head;
    head.reserve(n);
    for (std::size_t k = 0; k < n; ++k) head.push_back(mirror_value(k));
    const std::size_t j = level / kCheckpointEvery;
    if (level < depth_ && level % kCheckpointEvery == 0)
        return {snapshots_.begin() + static_cast<std::ptrdiff_t>(j * n),
                snapshots_.begin() + static_cast<std::ptrdiff_t>((j + 1) * n)};
    std::vector<std::optional<Value>> state;
    LogEnd end{vars_.size(), olds_.size()};
    std::size_t levels = depth_ - level;
    if (j + 1 < checkpoints_.size()) {
        state.assign(snapshots_.begin() + static_cast<std::ptrdiff_t>((j + 1) * n),
                     snapshots_.begin() + static_cast<std::ptrdiff_t>((j + 2) * n));
        end = checkpoints_[j + 1];
        levels = (j + 1) * kCheckpointEvery - level;
    } else {
        state = std::move(head);
    }
    for (std::size_t k = end.vars, o = end.olds; levels > 0;) {
        --k;
        o -= words_of(vars_[k]);
        undo_into(state.data(), k, o);
        if ((vars_[k] & kLevelStart) != 0) --levels;
    }
    return state;
}

struct InboxCloser {
    WorkerInbox& inbox;
    ~InboxCloser() { inbox.close(); }
};

// The worker's units: its first (worker 0's) and every piece of work it steals, on one search.
template <typename S> [[nodiscard]] Outcome<void> run_units(S& search, Env& env, WorkerInputs& in) {
    Shared& shared = *in.shared;
    if (in.split_at_every_successor) search.split_at_every_successor();
    // A unit of stolen work: the picker installed, the registers at the unit's first state.
    const auto run_stolen = [&](Work& work) -> Outcome<void> {
        env.shift();
        env.trace.clear();
        env.pending_diagnostics.clear();
        for (auto& [key, reg] : env.storage->next_vars) reg->set_general(std::nullopt);
        UnitStart start;
        if (work.start) {
            // The split level's state, rebuilt on this thread.
            std::vector<evaluator::VariableRegister*>& regs = search.registers();
            for (std::size_t i = 0; i < regs.size(); ++i) {
                const std::optional<runtime::PortableValue>& v = work.start->state[i];
                if (v)
                    regs[i]->set_general(runtime::from_portable(*v));
                else
                    regs[i]->set_general(std::nullopt);
            }
            start.depth = work.start->depth;
            start.prefix = std::move(work.prefix);
            env.picker = std::move(work.picker);
        } else {
            // The stolen unit starts before init, like the first one: every variable unset,
            // so that no initial state can look like a stutter of this worker's last state.
            for (auto& [key, reg] : env.storage->vars) reg->set_general(std::nullopt);
            if (work.prefix) {
                const std::vector<nondet::Indexes> path = flatten(work.prefix.get());
                env.picker =
                    evaluator::Picker(nondet::BacktrackingPicker::after_prefix(path, *work.picker.as_backtracking()));
            } else {
                env.picker = std::move(work.picker);
            }
        }
        for (const evaluator::MemoCellRef& cell : env.storage->caches) cell->reset();
        env.storage->memo_chose = false;
        return search.run(std::move(start));
    };
    // Then the work the test hook split off and no thief took.
    const auto run_offered = [&]() -> Outcome<void> {
        while (std::optional<Work> w = search.take_offered()) TAVIX_TRY_VOID(run_stolen(*w));
        return {};
    };
    StealChannel& mine = *shared.channels[in.index];
    WorkerMarks* marks = shared.timeline != nullptr ? &shared.timeline->worker(in.index) : nullptr;
    const auto mark_unit = [&] {
        if (marks == nullptr) return;
        if (marks->units++ == 0) marks->first_unit = Timeline::now();
    };
    if (in.index == 0) {
        mine.set_working(true);
        mark_unit();
        TAVIX_TRY_VOID(search.run(UnitStart{}));
        TAVIX_TRY_VOID(run_offered());
        mine.set_working(false);
        if (marks != nullptr) marks->last_end = Timeline::now();
    }

    const std::uint16_t n = shared.workers;
    // A thief of the slot tier compiles against the first worker's layout before it asks: the
    // work goes round the ring one thief at a time, and a thief that compiled once its first
    // unit came (over a millisecond) held every thief behind it as long (on 8 workers the last
    // began about 11 ms after the first worker's first unit, against 4 ms once they compile
    // while it searches: doc/measurements/2027-01-01-start-and-tail.md).
    if constexpr (requires { search.take_posted_layout(); }) {
        if (in.index != 0) {
            const std::int64_t from = marks != nullptr ? Timeline::now() : 0;
            shared.layouts.wait_settled();
            search.take_posted_layout();
            if (marks != nullptr) marks->waited += Timeline::now() - from;
        }
    }
    // Always the ring neighbour: the end of the search relies on it. The last worker to go idle
    // leaves without asking, which disconnects its neighbour's waiting request, and so on round
    // the ring. A thief free to ask others could wait on a worker that waits on it, both idle and
    // neither ever answered (tried: the search then hung at its end).
    const std::uint16_t victim = static_cast<std::uint16_t>((in.index + 1) % n);
    if (shared.idle.fetch_add(1, std::memory_order_seq_cst) + 1 != n) {
        std::chrono::microseconds pause = kFirstRefusedPause;
        std::int64_t asking = marks != nullptr ? Timeline::now() : 0;
        // The time asked for work told to the timeline on every way out of the loop.
        struct Waited {
            WorkerMarks* marks;
            std::int64_t& asking;
            ~Waited() {
                if (marks != nullptr && asking != 0) marks->waited += Timeline::now() - asking;
            }
        } waited{marks, asking};
        while (shared.idle.load(std::memory_order_seq_cst) < n) {
            auto slot = std::make_shared<ReplySlot>();
            if (!shared.channels[victim]->send(StealRequest(slot))) break;
            std::optional<Answer> answer = slot->wait(*shared.channels[victim]);
            if (!answer) break; // the victim finished with the request unanswered
            if (!answer->has_value()) {
                if (marks != nullptr) ++marks->refusals;
                std::this_thread::sleep_for(pause);
                pause = std::min(pause * 2, kLongestRefusedPause);
                continue;
            }
            pause = kFirstRefusedPause;
            if (marks != nullptr) {
                marks->waited += Timeline::now() - asking;
                asking = 0;
            }
            mine.set_working(true);
            mark_unit();
            TAVIX_TRY_VOID(run_stolen(**answer));
            TAVIX_TRY_VOID(run_offered());
            mine.set_working(false);
            if (marks != nullptr) marks->last_end = asking = Timeline::now();
            if (shared.idle.fetch_add(1, std::memory_order_seq_cst) + 1 == n) break;
        }
    }
    // The thief's waiting request disconnected as the worker leaves, not once its search and
    // stores are torn down: the end goes round the ring one worker at a time (each leaves when
    // its victim has), and each one's teardown, about half a millisecond on the snapshot's large
    // row, held every worker behind it (on 8 workers the last left 3-4 ms after the first).
    mine.close();
    return {};
}

} // namespace

Outcome<WorkerOutput> run_worker(WorkerInputs in) {
    Shared& shared = *in.shared;
    WorkerMarks* marks = shared.timeline != nullptr ? &shared.timeline->worker(in.index) : nullptr;
    if (marks != nullptr) marks->started = Timeline::now();
    struct MarkFinished {
        WorkerMarks* marks;
        ~MarkFinished() {
            if (marks != nullptr) marks->finished = Timeline::now();
        }
    } mark_finished{marks};
    WorkerInbox inbox(shared, in.index);
    InboxCloser closer{inbox};
    // Thieves wait for the first worker's layout: on every way out it makes none after this.
    struct Settle {
        LayoutBoard& layouts;
        bool first;
        ~Settle() {
            if (first) layouts.settle();
        }
    } settle{shared.layouts, in.index == 0};

    // The slot tier serves this run unless the specification or the run is one it leaves to
    // today's search (doc/slot-tier.md, "What runs without the tier").
    const bool tier = in.slot_tier &&
                      !slots::without_tier(slots::TierConditions{.symmetry = !in.parsed.symmetry.empty(),
                                                                 .reads_trace = checks_read_recorded_trace(in.parsed)});
    std::optional<io::ParsedTavix> parsed;
    if (tier) parsed = in.parsed.deep_copy();

    Env env = Env::new_with_picker(evaluator::Picker::backtracking(), 0);
    // Bounded containers may be held flat in this run's registers (set before compiling); the
    // slot tier holds the state in its own words and gives today's closures general values.
    env.storage->flat_state = runtime::fast_paths().flat_state && !tier;
    std::expected<CompiledSpec, TavixError> compiled = [&]() -> std::expected<CompiledSpec, TavixError> {
        try {
            return CompiledSpec::compile(env, std::move(in.parsed));
        } catch (...) {
            return std::unexpected(cast_panic_to_tavix_error(std::current_exception()));
        }
    }();
    if (!compiled) return std::unexpected(Error(std::move(compiled).error()));
    if (marks != nullptr) marks->compiled = Timeline::now();

    const std::string index = std::to_string(in.index);
    auto errors = store::StoreMut::create(in.dir / ("errors-" + index + ".bin"));
    if (!errors) return std::unexpected(Error(std::move(errors).error()));
    auto violations = store::StoreMut::create(in.dir / ("violations-" + index + ".bin"));
    if (!violations) return std::unexpected(Error(std::move(violations).error()));

    if (tier) {
        SlotSearch search(env, *compiled, std::move(*parsed), inbox, in.metrics, *in.table, *errors, *violations,
                          in.slot_pre_pass);
        if (in.native) search.use_native(in.native);
        search.use_check_parts(in.slot_check_parts);
        search.use_late_answers(in.slot_late_answers);
        search.count_words_held(in.slot_words_held);
        if (shared.workers > 1) search.share_layouts(shared.layouts);
        if (marks != nullptr) {
            search.mark_layout_at(&marks->layout);
            search.mark_posted_at(&marks->posted);
            marks->ready = Timeline::now();
        }
        TAVIX_TRY_VOID(run_units(search, env, in));
    } else {
        Search search(env, *compiled, inbox, in.metrics, *in.table, *errors, *violations, in.undo_codes);
        if (marks != nullptr) marks->ready = Timeline::now();
        TAVIX_TRY_VOID(run_units(search, env, in));
    }

    auto errors_store = std::move(*errors).close();
    if (!errors_store) return std::unexpected(Error(std::move(errors_store).error()));
    auto violations_store = std::move(*violations).close();
    if (!violations_store) return std::unexpected(Error(std::move(violations_store).error()));
    return WorkerOutput{std::move(*errors_store), std::move(*violations_store), in.metrics.statistics()};
}

} // namespace tavix::engine::checker::search
