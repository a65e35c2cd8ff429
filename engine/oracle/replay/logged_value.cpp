/*
 * Converts logged JSON to runtime values and tests it against values of the specification.
 * Conversion and matching both use the ktf trace reader, and both recognise the tag form through
 * one strict shape check. Matching also accepts a bare label, so a JSON string converts to a
 * string yet can still match a unit variant.
 */
#include "engine/oracle/replay/logged_value.hpp"

#include "engine/ktf/reader.hpp"
#include "engine/runtime/ktf_conversion.hpp"
#include "engine/runtime/values.hpp"

namespace tavix::engine::oracle::replay {

std::optional<std::string_view> logged_unit_variant_tag(const json::Json& logged) {
    if (!logged.is_object()) return std::nullopt;
    // A key beyond these two disqualifies the object: {"tag": "A", "x": 1} gives none.
    for (const auto& [key, value] : logged.items())
        if (key != "tag" && key != "value") return std::nullopt;
    const auto tag = logged.find("tag");
    if (tag == logged.end() || !tag->is_string()) return std::nullopt;
    const auto value = logged.find("value");
    // An absent value and {} both pass; {"tag": "A", "value": 3} gives none.
    if (value != logged.end() && !(value->is_object() && value->empty())) return std::nullopt;
    return std::string_view(tag->get_ref<const std::string&>());
}

std::optional<runtime::Value> to_tavix_value(const json::Json& logged) {
    if (auto label = logged_unit_variant_tag(logged)) return runtime::Value::unit_variant(runtime::Name(*label));
    auto trace = ktf::read_value(logged);
    if (!trace) return std::nullopt;
    return runtime::try_from_ktf(std::move(*trace));
}

namespace {
bool is_unit_variant(const runtime::Value& v, std::string_view& label) {
    if (!v.is(runtime::Kind::Variant)) return false;
    const auto& payload = v.variant_payload();
    if (!payload.payload.is(runtime::Kind::Tuple) || !payload.payload.items().empty()) return false;
    label = payload.tag.view();
    return true;
}
} // namespace

bool matches(const runtime::Value& spec, const json::Json& logged) {
    if (auto trace = ktf::read_value(logged)) {
        try {
            if (runtime::to_ktf(spec) == *trace) return true;
        } catch (const runtime::Panic&) {
            // An operator inside the value: no trace form to compare with.
            return false;
        }
    }
    std::string_view label;
    // Reached when the trace forms differ or the logged JSON has none; from here on only a unit
    // variant can still match.
    if (!is_unit_variant(spec, label)) return false;
    if (logged.is_string() && logged.get_ref<const std::string&>() == label) return true;
    const auto tag = logged_unit_variant_tag(logged);
    return tag && *tag == label;
}

} // namespace tavix::engine::oracle::replay
