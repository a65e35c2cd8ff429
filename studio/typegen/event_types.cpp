/*
 * Visits the event list twice, once to add the payload records to the caller's collector and once
 * to write the map that names them. A payload held as plain Json has no record: it adds nothing
 * and shows as unknown.
 */
#include "studio/typegen/event_types.hpp"

#include "studio/core/commands/catalog/answer_type.hpp"
#include "studio/core/context/events.hpp"

#include <type_traits>

namespace tavix::studio::typegen {

namespace {

template <typename Event> using PayloadOf = typename std::decay_t<Event>::Payload;

template <typename P> std::string payload_type() {
    if constexpr (std::is_same_v<P, json::Json>)
        return "unknown";
    else
        return commands::catalog::answer_typescript<P>();
}

} // namespace

void event_types(json::TypeScript& ts) {
    events::for_each_event([&](const auto& event) {
        using P = PayloadOf<decltype(event)>;
        if constexpr (!std::is_same_v<P, json::Json>)
            commands::catalog::for_answer_record<P>([&]<typename R>() { ts.add<R>(); });
    });
}

std::string event_map() {
    std::string out =
        "// The payload of every event the program sends, by its name; unknown where it has no record yet.\n"
        "export interface ProgramEvents {\n";
    events::for_each_event([&](const auto& event) {
        // The key is quoted, so an event name may hold characters a bare TypeScript key could not,
        // such as a hyphen.
        out += "  \"" + std::string(event.name) + "\": " + payload_type<PayloadOf<decltype(event)>>() + ";\n";
    });
    return out + "}\n\nexport type ProgramEventName = keyof ProgramEvents;\n";
}

} // namespace tavix::studio::typegen
