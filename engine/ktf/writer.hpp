#pragma once
// The JSON encoding of trace values, used in both directions: booleans, numbers, strings and
// lists as plain JSON; {"#bigint":"-12"}, {"#tup":[...]}, {"#set":[...]} (ascending),
// {"#map":[[k,v],...]} (ascending keys), a record as an object with its fields in name order,
// {"#unserializable":"Int"}.
//
// One writer serves every output: compact text (no white space) or pretty text (two spaces per
// level, ": " after names, "[]" and "{}" for empty containers, no final line break), streamed
// token by token to an Output, and the same shapes as an in-memory document.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "engine/ktf/output.hpp"
#include "engine/ktf/value.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::engine::ktf {

enum class Layout { Compact, Pretty };

// Writes JSON text to an output, one piece per token. `level` places the text inside a larger
// pretty document: its lines continue that document's indentation.
class JsonWriter {
public:
    explicit JsonWriter(Output& out, Layout layout = Layout::Compact, std::size_t level = 0)
        : out_(out), layout_(layout), base_level_(level) {}

    [[nodiscard]] Status begin_object();
    [[nodiscard]] Status end_object();
    [[nodiscard]] Status begin_array();
    [[nodiscard]] Status end_array();
    // The name of the next object member; its value follows.
    [[nodiscard]] Status key(std::string_view name);

    [[nodiscard]] Status null();
    [[nodiscard]] Status boolean(bool b);
    [[nodiscard]] Status number(std::int64_t n);
    [[nodiscard]] Status unsigned_number(std::uint64_t n);
    [[nodiscard]] Status string(std::string_view s);
    // One trace value in its JSON form.
    [[nodiscard]] Status value(const value::Value& v);
    // A generic JSON value as it stands (objects in their key order); nesting is walked on
    // the heap, never deeper on the call stack.
    [[nodiscard]] Status json(const json::Json& v);
    // The members a value gives an enclosing object (a trace state): a record's fields, or the
    // one tagged member of a big integer, tuple, set, map or unserializable value. A boolean,
    // number, string or list has none: "can only flatten structs and maps (got a boolean)".
    [[nodiscard]] Status members_of(const value::Value& v);

    [[nodiscard]] Status flush() { return out_.flush(); }
    Output& output() noexcept { return out_; }

private:
    void prefix();
    [[nodiscard]] Status put(std::string_view token);
    [[nodiscard]] Status open(char bracket, bool object);
    [[nodiscard]] Status close(char bracket);
    [[nodiscard]] Status tagged_array(std::string_view tag, const std::vector<value::Value>& elements);

    struct Open {
        bool object;
        bool empty;
    };

    Output& out_;
    Layout layout_;
    std::size_t base_level_;
    std::vector<Open> open_;
    bool after_key_ = false;
    std::string piece_;
};

// The compact text, for keys that identify values and for texts built in memory.
std::string to_compact_text(const value::Value& v);
std::string to_pretty_text(const value::Value& v);

// The same shapes as document nodes; objects hold their members in name order, so the
// document's compact text is the value's compact text.
json::Json to_json(const value::Value& v);

} // namespace tavix::engine::ktf
