#pragma once
// Trace states and trace documents as records: read from JSON text on standard input (and from
// any other source), written as in-memory documents, whose objects hold their members in name
// order. The streamed text forms, with the members in the document's own order, are
// document_writer.hpp.
//
// A state is one object: "#meta" (an object: "index", a number or null, and further members
// holding texts) wherever it stands among the members, and every other member together read as
// one trace value, normally a record of the state variables.
#include "common/json/codec.hpp"
#include "engine/ktf/state.hpp"
#include "engine/ktf/trace.hpp"
#include "engine/ktf/value_codec.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::engine::ktf::detail {

// Members held until the end of an object whose values must be texts (further "#meta"
// members): a name given again keeps its last text.
[[nodiscard]] json::Step take_texts(json::Content::Map& held, std::map<std::string, std::string>& out);

// The members a state's value gives its object in a document; a boolean, number, string or
// list gives none and fails.
[[nodiscard]] Status state_members(const value::Value& v, json::Json& object);

json::Json state_meta_document(const state::Meta& meta);
json::Json trace_meta_document(const trace::Meta& meta);

} // namespace tavix::engine::ktf::detail

namespace tavix::json {

template <> struct Codec<engine::ktf::state::Meta> {
    template <typename S> [[nodiscard]] static Step read(S& s, engine::ktf::state::Meta& out) {
        return s.map(
            [&](auto& map) -> Step {
                bool seen_index = false;
                Content::Map held;
                engine::ktf::ContentRelease release_held(held);
                std::string_view key;
                for (;;) {
                    auto more = map.next_key(key);
                    if (!more) return std::unexpected(std::move(more.error()));
                    if (!*more) break;
                    if (key == "index") {
                        if (seen_index) return std::unexpected(duplicate_field("index"));
                        seen_index = true;
                        TAVIX_TRY_VOID(map.next_value(
                            [&](auto& src) { return Codec<std::optional<std::uint64_t>>::read(src, out.index); }));
                        continue;
                    }
                    std::string name(key);
                    Content value;
                    engine::ktf::ContentRelease release_value(value);
                    TAVIX_TRY_VOID(map.next_value([&](auto& src) { return src.content(value); }));
                    held.emplace_back(std::move(name), std::move(value));
                }
                return engine::ktf::detail::take_texts(held, out.extra);
            },
            "struct Meta");
    }
    [[nodiscard]] static Status write(const engine::ktf::state::Meta& meta, Json& out) {
        out = engine::ktf::detail::state_meta_document(meta);
        return {};
    }
};

template <> struct Codec<engine::ktf::state::State> {
    template <typename S> [[nodiscard]] static Step read(S& s, engine::ktf::state::State& out) {
        return s.map(
            [&](auto& map) -> Step {
                bool seen_meta = false;
                Content::Map members; // everything but "#meta", in document order
                engine::ktf::ContentRelease release_members(members);
                std::string_view key;
                for (;;) {
                    auto more = map.next_key(key);
                    if (!more) return std::unexpected(std::move(more.error()));
                    if (!*more) break;
                    if (key == "#meta") {
                        if (seen_meta) return std::unexpected(duplicate_field("#meta"));
                        seen_meta = true;
                        TAVIX_TRY_VOID(map.next_value(
                            [&](auto& src) { return Codec<engine::ktf::state::Meta>::read(src, out.meta); }));
                        continue;
                    }
                    std::string name(key);
                    Content value;
                    engine::ktf::ContentRelease release_value(value);
                    TAVIX_TRY_VOID(map.next_value([&](auto& src) { return src.content(value); }));
                    members.emplace_back(std::move(name), std::move(value));
                }
                if (!seen_meta) return std::unexpected(missing_field("#meta"));
                auto value = engine::ktf::read_value(Content{std::move(members)});
                if (!value) return std::unexpected(custom_error(std::move(value.error())));
                out.value = std::move(*value);
                return {};
            },
            "struct State");
    }
    [[nodiscard]] static Status write(const engine::ktf::state::State& state, Json& out) {
        out = Json::object();
        out["#meta"] = engine::ktf::detail::state_meta_document(state.meta);
        return engine::ktf::detail::state_members(state.value, out);
    }
};

// The trace's metadata: the known members may be absent or null; further members hold texts.
template <> struct Codec<engine::ktf::trace::Meta> {
    template <typename S> [[nodiscard]] static Step read(S& s, engine::ktf::trace::Meta& out) {
        return s.map(
            [&](auto& map) -> Step {
                enum Known { Format, FormatDescription, Source, Description, VarTypes, Timestamp, KnownCount };
                static constexpr std::string_view kNames[KnownCount] = {
                    "format", "format-description", "source", "description", "varTypes", "timestamp"};
                bool seen[KnownCount] = {};
                Content::Map held;
                engine::ktf::ContentRelease release_held(held);
                std::string_view key;
                for (;;) {
                    auto more = map.next_key(key);
                    if (!more) return std::unexpected(std::move(more.error()));
                    if (!*more) break;
                    int known = -1;
                    for (int i = 0; i < KnownCount; ++i)
                        if (key == kNames[i]) known = i;
                    if (known < 0) {
                        std::string name(key);
                        Content value;
                        engine::ktf::ContentRelease release_value(value);
                        TAVIX_TRY_VOID(map.next_value([&](auto& src) { return src.content(value); }));
                        held.emplace_back(std::move(name), std::move(value));
                        continue;
                    }
                    if (seen[known]) return std::unexpected(duplicate_field(kNames[known]));
                    seen[known] = true;
                    TAVIX_TRY_VOID(map.next_value([&](auto& src) -> Step {
                        switch (known) {
                        case Format:
                            return Codec<std::optional<std::string>>::read(src, out.format);
                        case FormatDescription:
                            return Codec<std::optional<std::string>>::read(src, out.format_description);
                        case Source:
                            return Codec<std::optional<std::string>>::read(src, out.source);
                        case Description:
                            return Codec<std::optional<std::string>>::read(src, out.description);
                        case VarTypes:
                            return Codec<std::map<std::string, std::string>>::read(src, out.var_types);
                        default:
                            return Codec<std::optional<std::uint64_t>>::read(src, out.timestamp);
                        }
                    }));
                }
                return engine::ktf::detail::take_texts(held, out.extra);
            },
            "struct Meta");
    }
    [[nodiscard]] static Status write(const engine::ktf::trace::Meta& meta, Json& out) {
        out = engine::ktf::detail::trace_meta_document(meta);
        return {};
    }
};

template <> struct Record<engine::ktf::trace::Trace> {
    using T = engine::ktf::trace::Trace;
    static constexpr std::string_view name = "Trace";
    static constexpr auto fields =
        entries(field<&T::meta>("#meta"), field<&T::params>("params"), field<&T::vars>("vars"), field<&T::loop>("loop"),
                field<&T::states>("states"));
};

} // namespace tavix::json
