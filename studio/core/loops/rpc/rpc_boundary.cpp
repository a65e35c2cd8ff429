/*
 * Times and sizes up each request, then reports how it ended. The Ledger opens an entry when a
 * request is sent, may note its arrival or mark it overdue, and closes it into a Call with the
 * limits it broke. Call::report then logs and passes the record on, without touching the ledger.
 * The rest builds and recognises the notice that precedes a cut connection.
 */
#include "studio/core/loops/rpc/rpc_boundary.hpp"

#include "common/json/codec.hpp"
#include "common/log.hpp"
#include "studio/core/rt/boundary.hpp"

#include <fmt/format.h>

namespace tavix::studio::loops::rpc {
namespace {

// Negative durations become zero; cast to unsigned, -1 would turn into an enormous time.
rt::boundary::Duration to_boundary(std::chrono::nanoseconds d) {
    return rt::boundary::Duration::from_nanos(d.count() < 0 ? 0 : static_cast<std::uint64_t>(d.count()));
}

// The word brings its own parentheses, so a failed line reads "failed ((unsorted))".
std::string_view word_of_outcome(std::uint8_t outcome) {
    if (auto c = class_of_outcome(outcome)) return loops_wire::word(*c);
    return "(unsorted)";
}

} // namespace

// Values up to Other are read as classes. The success and unsorted codes lie above it and give
// none.
std::optional<FailureClass> class_of_outcome(std::uint8_t outcome) {
    if (outcome <= static_cast<std::uint8_t>(FailureClass::Other)) return static_cast<FailureClass>(outcome);
    return std::nullopt;
}

std::string duration_text(std::chrono::nanoseconds d) {
    return rt::boundary::duration_text(to_boundary(d));
}

std::vector<Miss> measure(std::optional<std::chrono::nanoseconds> deadline, std::uint64_t cap,
                          std::chrono::nanoseconds elapsed, std::uint64_t size, bool overdue) {
    // Without a deadline the call is passed as already overdue, which keeps a time miss from being
    // added.
    auto misses = rt::boundary::measure(deadline ? to_boundary(*deadline) : rt::boundary::kNoTimeLimit, cap,
                                        to_boundary(elapsed), size, overdue || !deadline);
    std::vector<Miss> out;
    for (auto& m : misses)
        out.push_back({std::move(m.sentence),
                       m.limit == rt::boundary::Limit::Size ? FailureClass::Oversized : FailureClass::TimedOut});
    return out;
}

void Call::report(const hooks::CallHooks& hooks) const {
    for (const auto& m : misses) log("loops", "{}: {}: {}", method, loops_wire::word(m.klass), m.text);
    // A success that broke a limit logs its misses but no failed line.
    if (outcome != kSucceeded)
        log("loops", "{} failed ({}) after {}", method, word_of_outcome(outcome), duration_text(elapsed));
    hooks::FinishedCall record{method, {}, elapsed, size, outcome};
    for (const auto& m : misses) record.misses.push_back(m.klass);
    if (hooks.record) hooks.record(record);
}

void Ledger::sent(std::string_view id, std::string_view method, Clock::time_point at) {
    entries_.insert_or_assign(std::string(id), Sent{std::string(method), at, std::nullopt, false});
}

// The entry stays open until finish closes it. A second arrival replaces the first.
void Ledger::arrived(std::string_view id, std::uint64_t size, Clock::time_point at) {
    auto it = entries_.find(std::string(id));
    if (it != entries_.end()) it->second.arrival.emplace(at, size);
}

// Does not compare the time with the deadline: the caller decides that the call is late, and this
// marks it so that answered_at leaves out the time miss.
std::optional<std::pair<std::string, std::chrono::nanoseconds>> Ledger::overdue(std::string_view id,
                                                                                Clock::time_point at) {
    auto it = entries_.find(std::string(id));
    if (it == entries_.end() || it->second.overdue) return std::nullopt;
    it->second.overdue = true;
    return std::pair{it->second.method, std::max(std::chrono::nanoseconds(0), at - it->second.sent)};
}

std::optional<Call> Ledger::answered_at(std::string_view id, std::uint64_t size, std::uint8_t outcome,
                                        Clock::time_point at) {
    auto it = entries_.find(std::string(id));
    if (it == entries_.end()) return std::nullopt;
    // Moved out first, because erase destroys the entry.
    Sent sent = std::move(it->second);
    entries_.erase(it);
    Call call;
    call.elapsed = std::max(std::chrono::nanoseconds(0), std::chrono::nanoseconds(at - sent.sent));
    // Has to come before the method name is moved into the call below. A method without a row has
    // no limits, so its misses stay empty.
    if (const auto* limits = find_method(table_, sent.method))
        call.misses = measure(limits->deadline, limits->reply_cap, call.elapsed, size, sent.overdue);
    call.method = std::move(sent.method);
    call.size = size;
    call.outcome = outcome;
    return call;
}

std::optional<Call> Ledger::finish(std::string_view id, std::uint8_t outcome) {
    auto it = entries_.find(std::string(id));
    if (it == entries_.end()) return std::nullopt;
    // Elapsed time ends at the arrival, not at this call: sent at 0 and arrived at 10 ms gives 10
    // ms however late finish runs. The arrival is copied because answered_at erases the entry
    // holding it.
    if (auto arrival = it->second.arrival) return answered_at(id, arrival->second, outcome, arrival->first);
    return answered_at(id, 0, outcome, Clock::now());
}

std::vector<Call> Ledger::lost(FailureClass klass) {
    // The ids are gathered first because answered erases entries, which would invalidate the
    // iterator of a loop over the map. The calls come back in no fixed order.
    std::vector<std::string> ids;
    for (const auto& [id, sent] : entries_)
        if (!sent.arrival) ids.push_back(id);
    std::vector<Call> calls;
    for (const auto& id : ids)
        if (auto call = answered(id, 0, outcome_of(klass))) calls.push_back(std::move(*call));
    return calls;
}

// The null id ties the error to no request, and cut_by relies on it to tell a notice from a failed
// reply.
json::Json cut_notice(FailureClass klass, std::string_view text) {
    json::Json data{{"code", "connection-cut"}, {"failureClass", loops_wire::word(klass)}};
    return json::Json{{"jsonrpc", "2.0"},
                      {"id", nullptr},
                      {"error", json::Json{{"code", -32000}, {"message", text}, {"data", std::move(data)}}}};
}

// Checks the type at each level before reading deeper, so a message of another shape gives none.
std::optional<std::pair<FailureClass, std::string>> cut_by(const json::Json& message) {
    if (!message.is_object()) return std::nullopt;
    auto id = message.find("id");
    if (id == message.end() || !id->is_null()) return std::nullopt;
    auto error = message.find("error");
    if (error == message.end() || !error->is_object()) return std::nullopt;
    auto data = error->find("data");
    if (data == error->end() || !data->is_object()) return std::nullopt;
    auto code = data->find("code");
    if (code == data->end() || !code->is_string() || code->get_ref<const std::string&>() != "connection-cut")
        return std::nullopt;
    auto klass = data->find("failureClass");
    if (klass == data->end() || !klass->is_string()) return std::nullopt;
    auto read = json::from_json<FailureClass>(*klass);
    auto text = error->find("message");
    if (!read || text == error->end() || !text->is_string()) return std::nullopt;
    return std::pair{*read, text->get<std::string>()};
}

} // namespace tavix::studio::loops::rpc
