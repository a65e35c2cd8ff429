/*
 * Cuts a message's text into lines no reader has to refuse, and rebuilds the message on the
 * receiving side. Outgoing text goes from lines_of through lines_of_text, which leaves short text
 * as one line and wraps longer text piece by piece. Incoming messages go one at a time, in order,
 * through Joiner::push, which holds the text so far and the index it expects next. With no join
 * under way that index is 0, so part 0 starts a join.
 */
#include "studio/core/loops/rpc/chunks.hpp"

#include "common/json/codec.hpp"
#include "studio/wire/loops_wire/chunk.hpp"

#include <fmt/format.h>

namespace tavix::studio::loops::rpc {
namespace {

// The false is LoopsFailure's broke flag: these failures do not mark this side as at fault.
LoopsFailure failure(std::string message, FailureClass klass) {
    return LoopsFailure{std::move(message), false, klass};
}

// UTF-8 continuation bytes have the top bits 10: 0xA9 gives 0x80 and counts, 0xC3 gives 0xC0 and
// does not.
bool continues_character(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// {"jsonrpc":"2.0","method":"$/chunk","params":{"data":...,"index":i,"last":b}}, written
// straight from the piece so the message's text is never held twice.
std::string chunk_line(std::string_view piece, std::size_t index, bool last) {
    std::string line;
    // The text around the data takes 82 bytes for a three-digit index and "false", so 96 covers
    // it. Escapes in the piece can still make the string grow.
    line.reserve(piece.size() + 96);
    line += R"({"jsonrpc":"2.0","method":"$/chunk","params":{"data":)";
    json::append_quoted(line, piece);
    // The doubled braces are fmt escapes: the last four print two, closing params and the message.
    line += fmt::format(R"(,"index":{},"last":{}}}}})", index, last ? "true" : "false");
    return line;
}

} // namespace

std::expected<std::vector<std::string>, LoopsFailure> lines_of(const json::Json& message) {
    return lines_of_text(json::to_compact(message));
}

std::expected<std::vector<std::string>, LoopsFailure> lines_of_text(std::string text) {
    std::vector<std::string> lines;
    if (text.size() <= kMaxLineBytes) {
        lines.push_back(std::move(text));
        return lines;
    }
    if (text.size() > kMaxMessageBytes)
        return std::unexpected(failure(std::string(kMessageTooLargeText), FailureClass::Oversized));
    // These views point into text, which has to stay unchanged until chunk_line has copied them.
    std::vector<std::string_view> pieces;
    std::string_view rest = text;
    while (!rest.empty()) {
        std::size_t n = std::min(kPieceBytes, rest.size());
        while (n < rest.size() && n > 0 && continues_character(rest[n])) --n;
        // Only a run of continuation bytes longer than a piece (not valid UTF-8 anyway) gets here.
        if (n == 0) n = std::min(kPieceBytes, rest.size());
        pieces.push_back(rest.substr(0, n));
        rest.remove_prefix(n);
    }
    lines.reserve(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) lines.push_back(chunk_line(pieces[i], i, i + 1 == pieces.size()));
    return lines;
}

// Three outcomes share the return value: a whole message, NothingYet, or a failure. A part that
// cannot be read leaves the join as it was, while the later failures end it.
std::expected<std::variant<NothingYet, json::Json>, LoopsFailure> Joiner::push(json::Json message) {
    const bool piece = message.is_object() && message.contains("method") && message["method"].is_string() &&
                       message["method"].get_ref<const std::string&>() == "$/chunk";
    if (!piece) {
        if (buffer_) {
            forget();
            return std::unexpected(failure("a message arrived inside the parts of another", FailureClass::Malformed));
        }
        return message;
    }
    auto params_it = message.find("params");
    // Absent params become a null value, which the decoder then refuses as malformed.
    json::Json params = params_it == message.end() ? json::Json() : std::move(*params_it);
    auto chunk = json::from_json<loops_wire::ChunkParams>(params);
    if (!chunk) return std::unexpected(failure("a part of a message is malformed", FailureClass::Malformed));
    // A repeated, skipped or early restarted part ends the join. The text is built before
    // forget(), which sets next_ back to 0.
    if (chunk->index != next_) {
        auto text =
            fmt::format("a part of a message is missing: part {} arrived where part {} belongs", chunk->index, next_);
        forget();
        return std::unexpected(failure(std::move(text), FailureClass::Malformed));
    }
    if (!buffer_) buffer_.emplace();
    if (buffer_->size() + chunk->data.size() > kMaxMessageBytes) {
        forget();
        return std::unexpected(failure("a message exceeds 256 MiB", FailureClass::Oversized));
    }
    buffer_->append(chunk->data);
    ++next_;
    if (!chunk->last) return NothingYet{};
    std::string text = std::move(*buffer_);
    // Reset before parsing, so the joiner can take part 0 again even when the joined text is
    // refused.
    forget();
    auto joined = json::parse(text);
    if (!joined) return std::unexpected(failure("a joined message is not JSON", FailureClass::Malformed));
    if (joined->is_object() && joined->contains("method") && (*joined)["method"].is_string() &&
        (*joined)["method"].get_ref<const std::string&>() == "$/chunk")
        return std::unexpected(failure("a joined message is itself a part", FailureClass::Malformed));
    return std::move(*joined);
}

} // namespace tavix::studio::loops::rpc
