#include "common/json/codec.hpp"

namespace tavix::json {

int find_field(std::span<const FieldInfo> fields, std::string_view key) {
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

Step settle_members(std::span<const FieldInfo> fields, const FlattenedReader* flattened, const bool* seen,
                    const Content::Map& rest, void* record) {
    if (!flattened) return check_missing(fields, seen);
    std::size_t from = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!flattened[i]) continue;
        TAVIX_TRY_VOID(check_missing(fields.subspan(from, i - from), seen + from));
        TAVIX_TRY_VOID(flattened[i](rest, record));
        from = i + 1;
    }
    return check_missing(fields.subspan(from), seen + from);
}

Status write_members(const void* record, Json& out, std::span<const FieldInfo> fields, const FieldWriter* writers) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        Json value;
        bool put = false;
        TAVIX_TRY_VOID(writers[i](record, out, value, put));
        if (put) out[std::string(fields[i].key)] = std::move(value);
    }
    return {};
}

template Step read_record_with(TextSource&, void*, const RecordReader<TextSource>&, std::string_view);
template Step read_record_with(ContentSource&, void*, const RecordReader<ContentSource>&, std::string_view);
template Step read_record_with(ValueSource&, void*, const RecordReader<ValueSource>&, std::string_view);

} // namespace tavix::json
