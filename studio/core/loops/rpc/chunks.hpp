#pragma once
// Messages too large for one line travel as "$/chunk" notifications, each carrying a piece of
// the message's JSON text. `lines_of` cuts an outgoing message; `Joiner` puts incoming pieces
// back together.
#include "common/json/json.hpp"
#include "studio/core/loops/rpc/rpc_boundary.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavix::studio::loops::rpc {

inline constexpr std::size_t kMaxLineBytes = 1u << 20;      // a longer line is refused by the reader
inline constexpr std::size_t kPieceBytes = 0x60000;         // escapes to at most twice this, under a line
inline constexpr std::size_t kMaxMessageBytes = 256u << 20; // nothing larger is written or assembled

inline constexpr std::string_view kMessageTooLargeText = "the message exceeds the 256 MiB message limit";

// The lines of one message, without line feeds: its compact text, or its "$/chunk" lines.
[[nodiscard]] std::expected<std::vector<std::string>, LoopsFailure> lines_of(const json::Json& message);
// The same for a message already written as compact text.
[[nodiscard]] std::expected<std::vector<std::string>, LoopsFailure> lines_of_text(std::string text);

struct NothingYet {};

class Joiner {
public:
    // A piece gives NothingYet until the last one; any other message passes through.
    [[nodiscard]] std::expected<std::variant<NothingYet, json::Json>, LoopsFailure> push(json::Json message);

    bool joining() const { return buffer_.has_value(); }
    std::uint64_t next() const { return next_; }

private:
    void forget() {
        buffer_.reset();
        next_ = 0;
    }
    std::optional<std::string> buffer_;
    std::uint64_t next_ = 0;
};

} // namespace tavix::studio::loops::rpc
