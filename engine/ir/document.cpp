/*
 * Decodes IR from JSON text through the codecs, in two ways. A compiler document must fill its
 * whole text and reports failures with a JSON path, while the single-value readers share read_one,
 * leave the rest of the stream unread and report a position alone.
 */
#include "engine/ir/document.hpp"

#include "common/sys.hpp"
#include "engine/ir/record_codecs.hpp"

namespace tavix::engine::ir {

std::string DocumentError::to_string() const {
    return json::path_text(path) + ": " + error.to_string();
}

std::expected<TavixOutput, DocumentError> read_compiler_output(std::string_view text) {
    json::TextReader reader(text, json::kDefaultNestingLimit);
    json::TextSource source(reader);
    json::Path failure;
    // The path must be registered before the read starts, since the codec's failure is reported
    // together with what was recorded in it.
    source.track_path(&failure);
    TavixOutput out;
    if (auto r = json::Codec<TavixOutput>::read(source, out); !r)
        return std::unexpected(DocumentError{failure, r.error()});
    // The document itself was read by now, so trailing text is reported with an empty path.
    if (auto r = reader.end(); !r) return std::unexpected(DocumentError{{}, r.error()});
    return out;
}

Result<TavixOutput> read_compiler_output_file(const std::filesystem::path& path) {
    auto text = sys::read_file(path.string());
    if (!text) return fail("cannot read " + path.string() + ": " + sys::error_text(text.error()));
    auto doc = read_compiler_output(*text);
    if (!doc) return fail("invalid compiler output " + path.string() + " at " + doc.error().to_string());
    // Moves the document out of the expected, which avoids copying the whole IR tree.
    return std::move(*doc);
}

namespace {

// A failure found once the value was buffered has no place of its own: it is placed where
// the reader stands, just after the value, as an enclosing record would place it.
template <typename T> [[nodiscard]] std::expected<T, json::Error> read_one(json::TextReader& reader) {
    json::TextSource source(reader);
    T out;
    if (auto r = json::Codec<T>::read(source, out); !r) {
        // An error that already has a position keeps it, as that place is more exact than the
        // reader's current one.
        if (r.error().has_position()) return std::unexpected(std::move(r.error()));
        return std::unexpected(reader.fix_position(std::move(r.error())));
    }
    return out;
}

} // namespace

std::expected<LookupTable, json::Error> read_lookup_table(json::TextReader& reader) {
    return read_one<LookupTable>(reader);
}

std::expected<LookupDefinition, json::Error> read_lookup_definition(json::TextReader& reader) {
    return read_one<LookupDefinition>(reader);
}

std::expected<TavixEx, json::Error> read_expression(json::TextReader& reader) {
    return read_one<TavixEx>(reader);
}

std::expected<std::vector<TavixEx>, json::Error> read_expressions(json::TextReader& reader) {
    return read_one<std::vector<TavixEx>>(reader);
}

} // namespace tavix::engine::ir
