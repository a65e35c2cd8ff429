#pragma once
// Why a component setup was paused; stored in unfinished-setup records and failed-run records.
#include "common/json/json.hpp"

#include <optional>
#include <string_view>

namespace tavix::studio::store::setup_record {

enum class PauseCause { Switch, Quit, Crash, Sleep, Limit };

std::string_view to_string(PauseCause cause);
std::optional<PauseCause> pause_cause_from(std::string_view word);

json::Json to_json(PauseCause cause);
// The word as a JSON string, or an object whose single key is the word with the value null.
std::optional<PauseCause> pause_cause_from_json(const json::Json& value);

} // namespace tavix::studio::store::setup_record
