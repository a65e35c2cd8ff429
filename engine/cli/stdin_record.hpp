#pragma once
// Reading a subcommand's request record from standard input: one JSON value (an object
// with the record's member names or an array of its fields in declaration order), read no
// further than its end, so trailing text or an open pipe neither delays nor fails the
// command. A failure is a command error raised before any work of the subcommand.
#include "common/json/codec.hpp"
#include "common/json/text_reader.hpp"
#include "engine/cli/command_error.hpp"

#include <expected>
#include <source_location>
#include <unistd.h>

namespace tavix::engine::cli {

template <typename T>
[[nodiscard]] std::expected<T, CommandError>
read_stdin_record(int fd = STDIN_FILENO, std::source_location where = std::source_location::current()) {
    // Specifications nest deeply; the deep budget only bounds what later stages meet.
    auto reader = json::TextReader::from_fd(fd, json::kDeepNestingLimit);
    auto record = json::from_reader<T>(reader);
    if (!record) return std::unexpected(CommandError::raise(record.error().to_string(), {}, where));
    return std::move(*record);
}

} // namespace tavix::engine::cli
