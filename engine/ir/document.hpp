#pragma once
// The compiler's output document and the readers of IR from text.
//
// Two ways in:
// - the compiler's output file ("compiled.json"), read whole with the JSON path of a failure
//   and the usual nesting budget of 128 levels;
// - IR inside the records of standard input and of request bodies (lookup tables, entries,
//   expressions, lists of expressions): read from the stream where they stand, positions
//   without a path, and a deep nesting budget (kStreamNestingLimit).
#include "common/expected.hpp"
#include "common/json/error.hpp"
#include "common/json/text_reader.hpp"
#include "common/json/text_source.hpp"
#include "engine/ir/lookup_table.hpp"
#include "engine/ir/records.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::engine::ir {

struct TavixModule {
    Name name;
    std::vector<TavixDeclaration> declarations;
    friend bool operator==(const TavixModule&, const TavixModule&) = default;
};

struct TavixOutput {
    std::vector<TavixModule> modules;
    LookupTable table;
    Name main;
    friend bool operator==(const TavixOutput&, const TavixOutput&) = default;
};

// A failure of the compiler's output file: where it lies and the reader's message.
struct DocumentError {
    json::Path path; // empty: the document itself
    json::Error error;

    // "modules[3].declarations[5].kind: unknown variant `deff`, expected one of ... at line 1 column 812"
    std::string to_string() const;
};

// Reads the compiler's output (the whole file's text). Only white space may follow the
// document.
[[nodiscard]] std::expected<TavixOutput, DocumentError> read_compiler_output(std::string_view text);

// Reads the file whole, then the document; the failure as one sentence naming the file.
[[nodiscard]] Result<TavixOutput> read_compiler_output_file(const std::filesystem::path& path);

// Standard input and request bodies take IR nested far deeper than the compiler's file
// allows; the budget still bounds what the recursive later stages meet. Run readers with
// this budget on a large stack (common/thread/large_stack.hpp).
inline constexpr std::uint32_t kStreamNestingLimit = json::kDeepNestingLimit;

// One value at the reader's place; what follows is left unread. Errors carry the line and
// column, no path.
[[nodiscard]] std::expected<LookupTable, json::Error> read_lookup_table(json::TextReader& reader);
[[nodiscard]] std::expected<LookupDefinition, json::Error> read_lookup_definition(json::TextReader& reader);
// An expression standing directly in an input record: its kind must be a string there.
[[nodiscard]] std::expected<TavixEx, json::Error> read_expression(json::TextReader& reader);
[[nodiscard]] std::expected<std::vector<TavixEx>, json::Error> read_expressions(json::TextReader& reader);

} // namespace tavix::engine::ir
