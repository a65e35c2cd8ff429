/*
 * Writes errors as JSON text into an OutputSink, piece by piece. write_errors_member calls
 * write_error_record for each list item, and a failed piece returns at once, so the JSON can end
 * cut short.
 */
#include "engine/ir/error_output.hpp"

#include "common/json/json.hpp"
#include "common/sys.hpp"

namespace tavix::engine::ir {

namespace {
// One mutex for all FdSink objects, whatever their descriptor, built on first use.
std::mutex& output_lock() {
    static std::mutex m;
    return m;
}
} // namespace

Status FdSink::write(std::string_view piece) {
    std::lock_guard lock(output_lock());
    if (auto r = sys::write_all(fd_, piece); !r) return fail(sys::error_text(r.error()));
    return {};
}

Status write_error_record(OutputSink& out, const TavixError& error) {
    std::string piece;
    TAVIX_TRY_VOID(out.write("{\"code\":"));
    json::append_quoted(piece, error.code());
    TAVIX_TRY_VOID(out.write(piece));
    TAVIX_TRY_VOID(out.write(",\"message\":"));
    // The string is reused; without this the message piece would start with the quoted code.
    piece.clear();
    json::append_quoted(piece, error.message());
    TAVIX_TRY_VOID(out.write(piece));
    TAVIX_TRY_VOID(out.write(",\"#trace\":["));
    for (std::size_t i = 0; i < error.trace().size(); ++i) {
        if (i) TAVIX_TRY_VOID(out.write(","));
        TAVIX_TRY_VOID(out.write(std::to_string(error.trace()[i])));
    }
    return out.write("]}");
}

Status write_errors_member(OutputSink& out, bool& has_members, std::span<const TavixError> errors) {
    const bool comma = has_members;
    // Set before the first write, so it stays true even when that write fails.
    has_members = true;
    TAVIX_TRY_VOID(out.write(comma ? ",\"errors\":[" : "\"errors\":["));
    for (std::size_t i = 0; i < errors.size(); ++i) {
        if (i) TAVIX_TRY_VOID(out.write(","));
        TAVIX_TRY_VOID(write_error_record(out, errors[i]));
    }
    return out.write("]");
}

} // namespace tavix::engine::ir
