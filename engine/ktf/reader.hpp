#pragma once
// Reading trace values. The shapes are tried in a fixed order on the whole JSON value, and the
// first that reads it wins: Bool, Number (a 64-bit signed integer), String, BigInt ({"#bigint"
// holding a decimal text}, or an array of exactly one such text), List, Tuple ("#tup"), Set
// ("#set"), Map ("#map" holding [key, value] pairs), Record (any object whose members all read),
// Unserializable ("#unserializable" holding a text). Tagged shapes skip their other members and
// fail when their tag is given twice.
//
// Some texts read back as another variant than the one written, and that is the format:
// the writer's form of an Unserializable reads as a Record, a list holding one decimal text as
// a BigInt, a record with a member named by a tag as that tag's variant.
//
// Each JSON node is read once: the outcome of every row is settled from the children's
// outcomes, so reading stays linear however the shapes nest (trying rows one after another
// re-reads failing subtrees at every level). Nesting costs heap, not call stack.
#include "common/expected.hpp"
#include "common/json/content.hpp"
#include "common/json/json.hpp"
#include "engine/ktf/value.hpp"

#include <string_view>

namespace tavix::engine::ktf {

// The one failure text, whatever went wrong and however deep.
inline constexpr std::string_view kNoMatchingShape = "data did not match any variant of untagged enum Value";

// Releases buffered content without following its nesting on the call stack: content from
// standard input may nest as deep as the reader's budget allows, and its own release recurses
// per level. Leaves an empty value.
void release_content(json::Content& content) noexcept;

// Releases held content when the reading that gathered it ends, successful or not.
class ContentRelease {
public:
    explicit ContentRelease(json::Content& content) : content_(&content) {}
    explicit ContentRelease(json::Content::Map& members) : members_(&members) {}
    ContentRelease(const ContentRelease&) = delete;
    ContentRelease& operator=(const ContentRelease&) = delete;
    ~ContentRelease() {
        if (content_ != nullptr) release_content(*content_);
        if (members_ != nullptr)
            for (auto& member : *members_) release_content(member.second);
    }

private:
    json::Content* content_ = nullptr;
    json::Content::Map* members_ = nullptr;
};

// From parsed JSON: members in text order, a name given twice kept twice (the later value
// stays in a record). The content is taken apart while it is read.
[[nodiscard]] Result<value::Value> read_value(json::Content content);

// From a JSON document in memory (each member name once).
[[nodiscard]] Result<value::Value> read_value(const json::Json& document);

// The Unserializable payload alone: an object's "#unserializable" member holding a text, or an
// array of exactly one text.
[[nodiscard]] Result<value::Unserializable> read_unserializable(const json::Json& document);

} // namespace tavix::engine::ktf
