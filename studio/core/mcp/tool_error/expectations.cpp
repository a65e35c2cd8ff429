/*
 * Checks a finished tool call and returns what it missed as a list, where an empty list means that
 * the call met what was asked of it. `collect_names` gathers property names from a schema, the
 * kind of set that `classify` compares the arguments with. `check_answer` then looks at the shape
 * of the answer, and `measure` at its size and time, using `short_duration` to word the latter.
 * The functions keep no state, so they can be called in any order.
 */
#include "studio/core/mcp/tool_error/expectations.hpp"

#include <fmt/format.h>

namespace tavix::studio::mcp {

// Milliseconds are cut, not rounded: 999.9 ms gives "999ms". From one second on, whole seconds
// have no decimal and others are rounded to one, so 1500 ms gives "1.5s" and 1999.9 ms gives
// "2.0s".
std::string short_duration(std::chrono::nanoseconds d) {
    using namespace std::chrono;
    const double ms = duration<double, std::milli>(d).count();
    if (ms < 1000.0) return fmt::format("{}ms", static_cast<long long>(ms));
    const double s = ms / 1000.0;
    if (s == static_cast<double>(static_cast<long long>(s))) return fmt::format("{}s", static_cast<long long>(s));
    return fmt::format("{:.1f}s", s);
}

namespace expectations {

// Adds to `names` without clearing it, and a name found in several branches is kept once. Schemas
// inside a property are not entered, so nested argument names are not collected.
void collect_names(const json::Json& schema, std::set<std::string>& names) {
    if (!schema.is_object()) return;
    if (auto p = schema.find("properties"); p != schema.end() && p->is_object())
        for (auto it = p->begin(); it != p->end(); ++it) names.insert(it.key());
    for (const char* key : {"oneOf", "anyOf", "allOf"})
        if (auto list = schema.find(key); list != schema.end() && list->is_array())
            for (const auto& element : *list) collect_names(element, names);
}

std::vector<Miss> classify(const json::Json& arguments, const std::set<std::string>& read) {
    std::vector<Miss> out;
    // Arguments that are not an object, null included, have no keys to check and give no miss.
    if (!arguments.is_object()) return out;
    for (auto it = arguments.begin(); it != arguments.end(); ++it)
        if (!read.contains(it.key()))
            out.push_back({fmt::format("the arguments carry `{}`, which the tool does not read", it.key()),
                           FailureClass::Malformed});
    return out;
}

std::vector<Miss> check_answer(Expect expect, const std::string& answer, const json::Json& arguments) {
    auto parsed = json::parse(answer);
    if (!parsed) return {{"the answer is not JSON", FailureClass::Malformed}};
    const json::Json& a = *parsed;
    // Gives null for a missing key and also for a value that is not an object, so an answer such
    // as `[]` ends as a miss in the cases that need a member.
    auto member = [&](const json::Json& v, const char* key) -> const json::Json* {
        if (!v.is_object()) return nullptr;
        auto it = v.find(key);
        return it == v.end() ? nullptr : &*it;
    };
    switch (expect) {
    case Expect::Nothing:
        return {};
    case Expect::StartedRun: {
        auto id = member(a, "runId");
        auto status = member(a, "status");
        // The comparison is between JSON values, so a status that is not a string is simply
        // unequal.
        if (id && id->is_string() && status && *status == "running") return {};
        return {{"a started run has no `runId` or is not running", FailureClass::Malformed}};
    }
    case Expect::RetriedRun: {
        auto id = member(a, "runId");
        auto retries = member(a, "retries");
        if (id && id->is_string() && retries && retries->is_string()) return {};
        return {{"a retried run has no `runId` or does not name the run it retries", FailureClass::Malformed}};
    }
    case Expect::SamePath: {
        auto got = member(a, "path");
        auto asked = member(arguments, "path");
        // A path missing on both sides counts as the same; one present on only one side is a miss.
        if ((!got && !asked) || (got && asked && *got == *asked)) return {};
        return {{"the answer does not name the path asked for", FailureClass::Malformed}};
    }
    case Expect::Answered: {
        auto answered = member(a, "answered");
        if (answered && answered->is_boolean()) return {};
        return {{"the answer does not say whether it landed", FailureClass::Malformed}};
    }
    }
    return {};
}

} // namespace expectations

std::vector<Miss> measure(std::chrono::nanoseconds limit, std::uint64_t answer_limit, std::chrono::nanoseconds elapsed,
                          std::uint64_t length, bool time_reported) {
    std::vector<Miss> out;
    if (length > answer_limit)
        out.push_back({fmt::format("the answer is {} bytes, past the {} the call is held to", length, answer_limit),
                       FailureClass::Oversized});
    // A caller that has already reported the time passes `time_reported`, which keeps one slow
    // call from being listed twice. Size is checked regardless, so a call can miss both limits.
    if (!time_reported && elapsed > limit)
        out.push_back({fmt::format("the call took {}, past the {} the call is held to", short_duration(elapsed),
                                   short_duration(limit)),
                       FailureClass::TimedOut});
    return out;
}

} // namespace tavix::studio::mcp
