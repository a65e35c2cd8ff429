#pragma once
// Buffered content: a JSON value held as it was read, members in document order and a key
// given twice kept twice. Tagged and untagged records, and flattened members, take their
// input apart into content before the chosen shape reads it.
#include "common/json/json.hpp"
#include "common/json/number.hpp"

#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tavix::json {

struct Content {
    struct Null {};
    struct Member; // an object member: `first` its name, `second` its value
    using Seq = std::vector<Content>;
    using Map = std::vector<Member>;
    std::variant<Null, bool, Number, std::string, Seq, Map> v;

    bool is_null() const { return std::holds_alternative<Null>(v); }
    const Seq* seq() const { return std::get_if<Seq>(&v); }
    const Map* map() const { return std::get_if<Map>(&v); }

    static Content from_json(const Json& value);
    // The document form: a key given twice keeps its last value.
    Json to_json() const;
};

// A struct rather than std::pair: clang 16 with libstdc++ 12 cannot instantiate
// std::pair<std::string, Content> (checking the pair's default constructor recurses into
// Content's own destructor), and the fuzzing builds use clang.
struct Content::Member {
    std::string first;
    Content second;
};

} // namespace tavix::json
