/*
 * Turns a finished run into a trace document and writes the texts that go with it. Each state's
 * value passes through to_ktf, its diagnostics become a JSON text in the state's metadata, and the
 * run's outcome, source and creation time go into the document's metadata. The clock is read apart
 * from the assembly, so a caller who supplies the creation time gets a document that does not
 * depend on when it is made.
 */
#include "engine/runtime/ktf_trace.hpp"

#include "common/time.hpp"
#include "engine/ktf/writer.hpp"
#include "engine/runtime/ktf_conversion.hpp"
#include "engine/runtime/values.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

#ifndef TAVIX_VERSION
// Used when the build defines no version; it shows up in the description of the document.
#define TAVIX_VERSION "0.0.0"
#endif

namespace tavix::engine::runtime {

// Weekday and month are reduced into range before they index the name tables, negative numbers
// included: a weekday of -1 becomes 6, "Sat".
std::string rfc2822_date(const std::tm& local, long utc_offset_seconds) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const long minutes = std::lround(static_cast<double>(utc_offset_seconds) / 60.0);
    // The sign is printed on its own, so hours and minutes must come from the absolute value. An
    // offset of -12600 seconds is -210 minutes and prints as -0330.
    const long magnitude = std::labs(minutes);
    // Years beyond four digits are written in full: the shape has no better answer.
    return fmt::format("{}, {} {} {:04} {:02}:{:02}:{:02} {}{:02}{:02}", kDays[(local.tm_wday % 7 + 7) % 7],
                       local.tm_mday, kMonths[(local.tm_mon % 12 + 12) % 12], local.tm_year + 1900, local.tm_hour,
                       local.tm_min, local.tm_sec, minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

CreationTime creation_time_now() {
    CreationTime made;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // If the local time cannot be obtained, the date stays empty and the timestamp is still filled
    // in.
    if (localtime_r(&now, &local) != nullptr) made.date = rfc2822_date(local, local.tm_gmtoff);
    made.timestamp_ms = now_ms();
    return made;
}

std::string description_text(std::string_view date) {
    return fmt::format("Created by Tavix (tavix-engine {}) on {}", TAVIX_VERSION, date);
}

std::string diagnostics_text(const std::vector<DebugMessage>& messages) {
    std::string text;
    ktf::StringOutput sink(text);
    ktf::JsonWriter out(sink);
    // Memory cannot fail.
    (void)out.begin_array();
    for (const DebugMessage& m : messages) {
        (void)out.begin_object();
        (void)out.key("label");
        (void)out.string(m.label);
        (void)out.key("value");
        (void)out.value(to_ktf(m.value));
        (void)out.end_object();
    }
    (void)out.end_array();
    return text;
}

ktf::trace::Trace Trace::to_ktf_with_pending_diagnostics(std::string source, std::vector<DebugMessage> pending) && {
    // The cast is needed to call the other overload, which also accepts only an expiring trace.
    return std::move(*this).to_ktf_with_pending_diagnostics(std::move(source), std::move(pending), creation_time_now());
}

ktf::trace::Trace Trace::to_ktf_with_pending_diagnostics(std::string source, std::vector<DebugMessage> pending,
                                                         const CreationTime& made) && {
    ktf::trace::Trace out;
    // A run without states gives a document with no variables and no states, not a panic.
    if (!states.empty()) {
        const Value& first = states.front().value;
        if (!first.is(Kind::Record)) panic("Expected a record, got " + display_text(first));
        for (const auto& field : first.fields()) out.vars.push_back(field.name.str());
    }
    out.states.reserve(states.size());
    for (std::size_t i = 0; i < states.size(); ++i) {
        ktf::state::State s;
        s.meta.index = i;
        // Written for every state, so a state without diagnostics carries the text of an empty
        // array.
        s.meta.extra.emplace("diagnostics", diagnostics_text(states[i].diagnostics));
        s.value = to_ktf(states[i].value);
        out.states.push_back(std::move(s));
    }
    out.meta.extra.emplace("status", violation ? "violation" : "ok");
    if (!pending.empty()) out.meta.extra.emplace("pending_diagnostics", diagnostics_text(pending));
    out.meta.format = std::string(kFormatName);
    out.meta.format_description = std::string(kFormatDescription);
    out.meta.source = std::move(source);
    out.meta.description = description_text(made.date);
    out.meta.timestamp = made.timestamp_ms;
    // The runtime values are no longer needed.
    states.clear();
    pending.clear();
    return out;
}

} // namespace tavix::engine::runtime
