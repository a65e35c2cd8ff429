/*
 * Reads and writes JSON records without knowing their C++ types: a record arrives as `void*`, next
 * to a table of fields and function pointers that do the typed work. The tables run in parallel,
 * so one index names the same field in the field list, the seen flags, the flattened readers and
 * the writers. `settle_members` decides what happens to fields that got no value, and
 * `tag_in_place` finds which variant a buffered value names. Errors travel back as the returned
 * step or status, and the first one ends the work.
 */
#include "common/json/codec.hpp"

namespace tavix::json {

TAVIX_JSON_NUMBER_READS(template, TextSource)
TAVIX_JSON_NUMBER_READS(template, ValueSource)
TAVIX_JSON_NUMBER_READS(template, ContentSource)

int find_field(std::span<const FieldInfo> fields, std::string_view key) {
    // The first match wins, and -1 means an unknown key. A flattened field never matches by name.
    // The test for an empty alias matters: without it the key "" would match the first unflattened
    // field that has no alias.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const FieldInfo& f = fields[i];
        if (!f.flatten && (f.key == key || (!f.alias.empty() && f.alias == key))) return static_cast<int>(i);
    }
    return -1;
}

namespace {

[[nodiscard]] Step check_missing(std::span<const FieldInfo> fields, const bool* seen) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const FieldInfo& f = fields[i];
        if (f.flatten || seen[i]) continue;
        if (f.absent == Absent::Default || f.optional) continue; // keeps its initial value
        return std::unexpected(missing_field(f.key));
    }
    return {};
}

} // namespace

// Goes through the fields in declared order, so the error reported is that of the earliest failing
// field. With fields a, b (flattened) and c, it checks a, lets b read from `rest`, then checks c.
// A null `flattened` means there are none, and `rest` is not used.
Step settle_members(std::span<const FieldInfo> fields, const FlattenedReader* flattened, const bool* seen,
                    const Content::Map& rest, void* record) {
    if (!flattened) return check_missing(fields, seen);
    std::size_t from = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!flattened[i]) continue;
        // The span and the flags must move by the same offset, because `check_missing` counts both
        // from zero.
        TAVIX_TRY_VOID(check_missing(fields.subspan(from, i - from), seen + from));
        TAVIX_TRY_VOID(flattened[i](rest, record));
        from = i + 1;
    }
    return check_missing(fields.subspan(from), seen + from);
}

// A writer either fills `value` and sets `put`, or leaves `put` false, and then no member is added
// here under the field's key. On an error `out` keeps the members written so far.
Status write_members(const void* record, Json& out, std::span<const FieldInfo> fields, const FieldWriter* writers) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        Json value;
        bool put = false;
        TAVIX_TRY_VOID(writers[i](record, out, value, put));
        if (put) out[std::string(fields[i].key)] = std::move(value);
    }
    return {};
}

// `out` must point to the type that `read` fills; the compiler cannot check this through `void*`.
Step read_from_value(const Json& value, void* out, ElementReader<ValueSource> read) {
    ValueSource s(value);
    return read(s, out);
}

Step read_from_content(const Content& value, void* out, ElementReader<ContentSource> read) {
    ContentSource s(value);
    return read(s, out);
}

Step read_from_reader(TextReader& reader, void* out, ElementReader<TextSource> read) {
    TextSource s(reader);
    return read(s, out);
}

Step read_from_text(std::string_view text, std::uint32_t nesting_limit, void* out, ElementReader<TextSource> read) {
    TextReader reader(text, nesting_limit);
    TAVIX_TRY_VOID(read_from_reader(reader, out, read));
    // By now `out` is already filled, so a failure here does not mean it was left untouched.
    return reader.end();
}

Result<Json> write_value(const void* value, Status (*write)(const void* value, Json& out)) {
    Json out;
    TAVIX_TRY_VOID(write(value, out));
    return out;
}

// Explicit instantiations for the three sources; a changed template signature must be changed in
// these lines too.
template Step read_list(TextSource&, void*, ElementReader<TextSource>, Reserve, std::string_view);
template Step read_list(ContentSource&, void*, ElementReader<ContentSource>, Reserve, std::string_view);
template Step read_list(ValueSource&, void*, ElementReader<ValueSource>, Reserve, std::string_view);
template Step read_map(TextSource&, void*, MapValueReader<TextSource>, std::string_view);
template Step read_map(ContentSource&, void*, MapValueReader<ContentSource>, std::string_view);
template Step read_map(ValueSource&, void*, MapValueReader<ValueSource>, std::string_view);
template Step read_word(TextSource&, void*, WordSettle);
template Step read_word(ContentSource&, void*, WordSettle);
template Step read_word(ValueSource&, void*, WordSettle);
template Step read_option(TextSource&, void*, ElementReader<TextSource>);
template Step read_option(ContentSource&, void*, ElementReader<ContentSource>);
template Step read_option(ValueSource&, void*, ElementReader<ValueSource>);
// `index` and `by_key` are set only on success. `by_key` is true when the tag was a map member and
// false when it was the first element of a sequence.
Step tag_in_place(const Content& c, const TagReader& t, std::string_view expecting, std::size_t& index, bool& by_key) {
    std::optional<std::size_t> found;
    auto on_tag = [&](const Content& value) -> Step {
        ContentSource src(value);
        std::size_t i = 0;
        TAVIX_TRY_VOID(src.identifier([&](std::string_view w) { return t.from_word(w, i); },
                                      [&](std::uint64_t n) { return t.from_index(n, i); }, "variant identifier"));
        found = i;
        return {};
    };
    if (auto* m = c.map()) {
        for (const auto& [key, value] : *m) {
            if (key != t.tag) continue;
            // The loop goes on after a match so that a repeated tag is refused. A bad first tag is
            // reported before a later duplicate is seen.
            if (found) return std::unexpected(duplicate_field(t.tag));
            TAVIX_TRY_VOID(on_tag(value));
        }
        if (!found) return std::unexpected(missing_field(t.tag));
        index = *found;
        by_key = true;
        return {};
    }
    if (auto* seq = c.seq()) {
        if (seq->empty()) return std::unexpected(missing_field(t.tag));
        TAVIX_TRY_VOID(on_tag(seq->front()));
        index = *found;
        by_key = false;
        return {};
    }
    return std::unexpected(invalid_type(Unexpected::of(c), expecting));
}

template Step read_tag_and_rest(TextSource&, const TagReader&, std::string_view, std::size_t&, Content&);
template Step read_tag_and_rest(ContentSource&, const TagReader&, std::string_view, std::size_t&, Content&);
template Step read_tag_and_rest(ValueSource&, const TagReader&, std::string_view, std::size_t&, Content&);
template Step read_record_with(TextSource&, void*, const RecordReader<TextSource>&, std::string_view);
template Step read_record_with(ContentSource&, void*, const RecordReader<ContentSource>&, std::string_view);
template Step read_record_with(ValueSource&, void*, const RecordReader<ValueSource>&, std::string_view);

} // namespace tavix::json
