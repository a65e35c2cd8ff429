/*
 * Builds the in-memory JSON objects for metadata and state values, and turns members held during
 * reading into text maps. The codecs in the header call these functions once the fixed members are
 * dealt with. Members are assigned by name, so a later one replaces an earlier one of the same
 * name.
 */
#include "engine/ktf/document_codec.hpp"

namespace tavix::engine::ktf::detail {

using json::Json;

json::Step take_texts(json::Content::Map& held, std::map<std::string, std::string>& out) {
    for (auto& [name, content] : held) {
        auto* text = std::get_if<std::string>(&content.v);
        if (text == nullptr) return std::unexpected(json::invalid_type(json::Unexpected::of(content), "a string"));
        // Names and texts are moved out of held, so it is spent afterwards. If a later member is
        // not a text, those before it are already in out.
        out.insert_or_assign(std::move(name), std::move(*text));
    }
    return {};
}

Status state_members(const value::Value& v, Json& object) {
    switch (v.kind()) {
    case value::Kind::Bool:
        return fail("can only flatten structs and maps (got a boolean)");
    case value::Kind::Number:
        return fail("can only flatten structs and maps (got an integer)");
    case value::Kind::String:
        return fail("can only flatten structs and maps (got a string)");
    case value::Kind::List:
        return fail("can only flatten structs and maps (got a sequence)");
    default:
        break;
    }
    // Every other variant is an object in its document form: its members join the state's.
    Json members = to_json(v);
    // Moving is fine because members is a local copy; names already in object are overwritten.
    for (auto& [name, member] : members.get_ref<Json::object_t&>()) object[name] = std::move(member);
    return {};
}

Json state_meta_document(const state::Meta& meta) {
    Json out = Json::object();
    out["index"] = meta.index ? Json(*meta.index) : Json(nullptr);
    // Reading through the codec never puts "index" in extra, so this cannot replace the index of a
    // Meta read that way.
    for (const auto& [name, text] : meta.extra) out[name] = text;
    return out;
}

Json trace_meta_document(const trace::Meta& meta) {
    auto text_or_null = [](const std::optional<std::string>& t) { return t ? Json(*t) : Json(nullptr); };
    Json out = Json::object();
    out["format"] = text_or_null(meta.format);
    out["format-description"] = text_or_null(meta.format_description);
    out["source"] = text_or_null(meta.source);
    out["description"] = text_or_null(meta.description);
    // Starts as an object so that a trace without types gets {} and not null.
    Json types = Json::object();
    for (const auto& [name, type] : meta.var_types) types[name] = type;
    out["varTypes"] = std::move(types);
    out["timestamp"] = meta.timestamp ? Json(*meta.timestamp) : Json(nullptr);
    for (const auto& [name, text] : meta.extra) out[name] = text;
    return out;
}

} // namespace tavix::engine::ktf::detail
