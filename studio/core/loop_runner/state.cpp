// The runner's state and the small queries over it. Built into the context's library: the
// context creates the one runner, and nothing here reaches the model server.
#include "studio/core/loop_runner/loop_runner.hpp"

#include "common/check.hpp"
#include "common/json/codec.hpp"
#include "studio/core/loop_runner/view_cache.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tavix::studio::loop_runner {

using json::Json;
namespace fs = std::filesystem;

// views_ is set here and later dereferenced without a check. Both special members are defined in
// this file, where view_cache.hpp is included, because deleting through a unique_ptr needs the
// complete type.
LoopRunner::LoopRunner() : views_(std::make_unique<ViewCache>()) {}
LoopRunner::~LoopRunner() = default;

// Gives back the one count that LoopRunner::stop took before it spawned the cancel task. An object
// without a counter gives nothing back, and a poisoned counter is left as it stands, with no
// wake-up.
Sending::~Sending() {
    if (!counter_) return;
    std::lock_guard hold(counter_->mutex);
    if (counter_->poisoned) return;
    // The old value decides the wake-up: from 2 the count falls to 1 and nobody is woken, while
    // from 1 it reaches 0 and the waiters are. A count already at 0 stays there and still
    // notifies.
    const std::uint64_t before = counter_->count;
    if (counter_->count > 0) --counter_->count;
    if (before <= 1) counter_->drained.notify_all();
}

// A question that cannot be written becomes null, so its request id is still listed. An empty list
// gives an empty array, not null.
Json asking_json(const std::vector<Asking>& list) {
    Json out = Json::array();
    for (const auto& asking : list) {
        auto question = json::to_json(asking.question);
        out.push_back(Json{{"requestId", asking.request_id}, {"question", question ? *question : Json(nullptr)}});
    }
    return out;
}

Json to_json(const RunFailure& failure) {
    auto out = json::to_json(failure);
    TAVIX_CHECK(out.has_value()); // texts, numbers and words: writing cannot fail
    return std::move(*out);
}

std::string_view stop_kind_word(StopKind kind) {
    switch (kind) {
    case StopKind::Limited:
        return "limited";
    case StopKind::Quota:
        return "quota";
    case StopKind::Memory:
        return "memory";
    }
    // Reached for a value that matches none of the cases, which then reads as "limited".
    return "limited";
}

// Orders by folder first and by component key within one folder. Folders go through compare_paths,
// so two paths it finds equal share their entries.
bool LoopRunner::RemovalLess::operator()(const std::pair<fs::path, std::string>& a,
                                         const std::pair<fs::path, std::string>& b) const {
    const int by_dir = paths::compare_paths(a.first, b.first);
    if (by_dir != 0) return by_dir < 0;
    return a.second < b.second;
}

bool LoopRunner::EndingLess::operator()(const EndingKey& a, const EndingKey& b) const {
    const int by_dir = paths::compare_paths(a.dir, b.dir);
    if (by_dir != 0) return by_dir < 0;
    return std::tie(a.component, a.loop) < std::tie(b.component, b.loop);
}

namespace {
bool has(const std::vector<std::string>& list, std::string_view key) {
    return std::find(list.begin(), list.end(), key) != list.end();
}
} // namespace

// A run that was asked to stop still counts here, until take_run removes it. phase_task differs:
// it skips stopped runs.
bool LoopRunner::works_on(const fs::path& dir, std::string_view key) {
    auto runs = runs_.lock();
    return std::any_of(runs->begin(), runs->end(), [&](const auto& entry) {
        return paths::same_path(entry.second.dir, dir) && has(entry.second.components, key);
    });
}

// Gives the lowest matching task id, since the map is walked in ascending order. Runs with a stop
// reason are passed over even though they are still in the table.
std::optional<std::uint64_t> LoopRunner::phase_task(const fs::path& dir, std::string_view key, TaskKind kind) {
    auto runs = runs_.lock();
    for (const auto& [id, run] : *runs) {
        if (run.kind == kind && !run.stop && paths::same_path(run.dir, dir) && has(run.components, key)) return id;
    }
    return std::nullopt;
}

bool LoopRunner::proposing_fixes(const fs::path& dir, std::string_view key) {
    return phase_task(dir, key, TaskKind::Fixing).has_value();
}

// False means either an unmarked key or a run that is gone. launch therefore asks before it calls
// take_run; afterwards each key would look uncovered.
bool LoopRunner::covered(std::uint64_t task, std::string_view key) {
    auto runs = runs_.lock();
    auto it = runs->find(task);
    return it != runs->end() && it->second.covered.contains(std::string(key));
}

// Marking a key twice still gives true. False means the run has left the table and nothing was
// stored.
bool LoopRunner::mark_covered(std::uint64_t task, const std::string& key) {
    auto runs = runs_.lock();
    auto it = runs->find(task);
    if (it == runs->end()) return false;
    it->second.covered.insert(key);
    return true;
}

// Works in two steps: the ids of the folder's runs are copied under one lock, then their commands
// are searched under the other. A command without a scope never matches, and the lowest matching
// id wins.
std::optional<std::uint64_t> LoopRunner::running(const fs::path& dir, std::string_view loop, std::string_view key) {
    std::vector<std::uint64_t> ids;
    {
        auto runs = runs_.lock();
        for (const auto& [id, run] : *runs)
            if (paths::same_path(run.dir, dir)) ids.push_back(id);
    }
    // "run" and "rerun" are never held together.
    auto reruns = reruns_.lock();
    for (std::uint64_t id : ids) { // ascending: the map is ordered
        auto it = reruns->find(id);
        if (it == reruns->end()) continue;
        for (const auto& command : it->second.commands)
            if (command.name == loop && command.scope && *command.scope == key) return id;
    }
    return std::nullopt;
}

// The key is made of period and limit, not of the amount spent: 18.5 and then 19 spent of a daily
// 20 give the same key, so the second call returns false. A raised limit makes a new key and warns
// again.
bool LoopRunner::first_warning(const lw::UsageStanding& warning) {
    std::string_view period = warning.period == lw::UsagePeriod::Day    ? "day"
                              : warning.period == lw::UsagePeriod::Week ? "week"
                                                                        : "month";
    std::string key = fmt::format("{}:{}", period, warning.amount_usd);
    auto warned = warned_.lock();
    return warned->insert(std::move(key)).second;
}

// False also covers a task with no live run, so it does not prove that the task is still working;
// holds_run tells the two apart.
bool LoopRunner::stopped(std::uint64_t task) {
    auto runs = runs_.lock();
    auto it = runs->find(task);
    return it != runs->end() && it->second.stop.has_value();
}

bool LoopRunner::holds_run(std::uint64_t task) {
    return runs_.lock()->contains(task);
}

void LoopRunner::reach(std::uint64_t task, std::uint64_t index) {
    auto runs = runs_.lock();
    auto it = runs->find(task);
    if (it != runs->end()) it->second.reached = index;
}

// The ending is stored in the live run, replacing any earlier one, and leaves with it when launch
// calls take_run and passes the run to keep_ending. After that a call here changes nothing.
void LoopRunner::note_ending(std::uint64_t task, std::string message, std::optional<lw::FailureClass> klass,
                             std::optional<PauseCause> paused) {
    auto runs = runs_.lock();
    auto it = runs->find(task);
    if (it == runs->end()) return;
    it->second.error = std::move(message);
    it->second.failure_class = klass;
    it->second.paused = paused;
}

// Storing the request id and reading the stop reason under one lock closes the gap with stop(). If
// stop() came first it found no request to cancel, and the caller learns the reason here; if it
// comes later, it finds the id.
std::optional<CancelReason> LoopRunner::sent(std::uint64_t task, std::string request_id) {
    auto runs = runs_.lock();
    auto it = runs->find(task);
    if (it == runs->end()) return std::nullopt;
    it->second.request = std::move(request_id);
    return it->second.stop;
}

// Moves the run out and erases its entry under one lock, so a second call for the same task gets
// nothing. The move must come first, as erasing destroys the entry.
std::optional<LiveRun> LoopRunner::take_run(std::uint64_t task) {
    auto runs = runs_.lock();
    auto it = runs->find(task);
    if (it == runs->end()) return std::nullopt;
    LiveRun run = std::move(it->second);
    runs->erase(it);
    return run;
}

// Returns a copy made under the lock, or an empty view for a folder that has none.
LoopsView LoopRunner::view(const fs::path& dir) {
    auto views = views_->views.lock();
    auto it = views->find(dir);
    if (it == views->end()) return LoopsView{};
    return it->second;
}

void LoopRunner::set_view_for_tests(const fs::path& dir, LoopsView view) {
    auto views = views_->views.lock();
    (*views)[dir] = std::move(view);
}

ClientPtr LoopRunner::stored_client(const fs::path& dir) {
    auto clients = clients_.lock();
    auto it = clients->find(dir);
    return it == clients->end() ? nullptr : it->second;
}

// Stores the client only if the folder was not forgotten since the caller read its epoch. With 0
// seen and one forget in between, the epoch is 1 and the client is dropped. The check runs under
// the clients lock, so forget cannot slip in between it and the store.
void LoopRunner::keep(const fs::path& dir, std::uint64_t seen, ClientPtr client) {
    auto clients = clients_.lock();
    if (epoch(dir) != seen) return;
    (*clients)[dir] = std::move(client);
}

// A folder that was never forgotten has epoch 0.
std::uint64_t LoopRunner::epoch(const fs::path& dir) {
    auto epochs = epochs_.lock();
    auto it = epochs->find(dir);
    return it == epochs->end() ? 0 : it->second;
}

void LoopRunner::forget(const fs::path& dir) {
    ClientPtr released;
    {
        auto clients = clients_.lock();
        auto it = clients->find(dir);
        if (it != clients->end()) {
            released = std::move(it->second);
            clients->erase(it);
        }
        // The epoch rises even when no client was stored, so that one still being opened is turned
        // away by keep. The locks are taken in the same order as there, clients before epochs,
        // which avoids a deadlock.
        auto epochs = epochs_.lock();
        ++(*epochs)[dir];
    }
    // The table's share goes after both locks are released: the last share ends the reader.
}

} // namespace tavix::studio::loop_runner
