#pragma once
// The events the program pushes to the page (studio/core/context/events.hpp): their payload
// records and the map from each event's name to its payload, `ProgramEvents`.
#include "common/json/typescript.hpp"

#include <string>

namespace tavix::studio::typegen {

void event_types(json::TypeScript& ts);
// The map, after the declarations it names.
std::string event_map();

} // namespace tavix::studio::typegen
