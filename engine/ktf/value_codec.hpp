#pragma once
// Trace values as members of records: read from any source of the record layer (JSON text,
// documents, buffered content) by the trial order of reader.hpp, written as document nodes.
// From text, a value that matches no shape fails with "data did not match any variant of
// untagged enum Value", placed where the enclosing container's reading stood after it.
#include "common/json/codec.hpp"
#include "engine/ktf/reader.hpp"
#include "engine/ktf/writer.hpp"

namespace tavix::json {

template <> struct Codec<engine::ktf::value::Value> {
    template <typename S> [[nodiscard]] static Step read(S& s, engine::ktf::value::Value& out) {
        Content content;
        engine::ktf::ContentRelease release(content); // also what a failed read left behind
        TAVIX_TRY_VOID(s.content(content));
        auto value = engine::ktf::read_value(std::move(content));
        if (!value) return std::unexpected(custom_error(std::move(value.error())));
        out = std::move(*value);
        return {};
    }
    [[nodiscard]] static Status write(const engine::ktf::value::Value& v, Json& out) {
        out = engine::ktf::to_json(v);
        return {};
    }
};

} // namespace tavix::json
