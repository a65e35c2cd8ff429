#pragma once
// The answer records of the finding, property, trace, source, test-file and report commands:
// the bodies build them and the command table writes them with the codec, so the page's types
// of these answers come from the descriptions that write them.
//
// apply_fix answers the component page and unexpected_findings the views' findings record, both
// described with the views above this catalog: the list names them by their TypeScript's name.
#include "common/json/codec.hpp"
#include "studio/core/commands/catalog/answer_type.hpp"
#include "studio/core/commands/catalog/app_answers.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tavix::studio::commands::catalog {

// unexpected_findings answers the views' record of the specified components' findings
// (loops_view/page_records.hpp), named as ComponentPageAnswer names the component page.
struct UnexpectedFindingsAnswer {
    static constexpr std::string_view view_record = "UnexpectedFindings";
};

// property_add, observation_add, property_remove, run_invariants: the check started.
struct CheckStarted {
    std::uint64_t task = 0;
};

// source_file: a project file's text, read up to a limit.
struct SourceText {
    bool binary = false;     // a NUL byte in what was read; the text is then empty
    std::uint64_t bytes = 0; // the file's whole length
    std::string path;        // as asked
    std::string text;        // UTF-8, what does not decode as U+FFFD
    bool truncated = false;  // longer than the limit read
};

// Where a named test stands: found, recorded in a path outside the project, not searchable
// (no git), its recorded file gone, removed from a file still there, or nowhere.
enum class TestState { Found, Outside, Unsearchable, FileGone, Removed, NotFound };

// locate_test_source: where a named test is declared, and its text when found.
struct TestLocation {
    TestState state = TestState::NotFound;
    std::string name;
    std::optional<std::string> file;
    // Only when found: the first line, the test's text, whether it is a fixed window rather
    // than a balanced block, and the file it was recorded in when it moved since.
    std::optional<std::uint64_t> line;
    std::optional<std::string> code;
    std::optional<bool> window;
    std::optional<std::optional<std::string>> moved_from;
};

// component_test_file_add_dialog, component_export_dialog: the path added or written, or the
// page's dialog to show; none when dismissed.
using DialogPath = std::variant<DelegateToPage, std::string>;

// An imports entry that reads: what the page lists of it. The members copied from the file are
// its own values, null where it has none.
struct ImportSummary {
    json::Json component;
    json::Json exported_at;
    std::string name; // the entry's file name
    std::string path;
    json::Json studio_version;
};

// An imports entry that does not read: why, for the page and in short.
struct ImportRefused {
    std::string error;
    std::string error_detail;
    std::string name;
    std::string path;
};

// imports_list: every entry of the imports folder, by name.
using ImportEntry = std::variant<ImportSummary, ImportRefused>;

// imports_add_dialog: the entry added, or the page's dialog to show; none when dismissed.
using ImportDialog = std::variant<DelegateToPage, ImportSummary>;

} // namespace tavix::studio::commands::catalog

namespace tavix::json {

template <> struct Words<tavix::studio::commands::catalog::TestState> {
    using E = tavix::studio::commands::catalog::TestState;
    static constexpr std::array<std::pair<std::string_view, E>, 6> words{{{"found", E::Found},
                                                                          {"outside", E::Outside},
                                                                          {"unsearchable", E::Unsearchable},
                                                                          {"file-gone", E::FileGone},
                                                                          {"removed", E::Removed},
                                                                          {"not-found", E::NotFound}}};
};

#define TAVIX_FINDING_ANSWER(Type, ...)                                                                                \
    template <> struct Record<tavix::studio::commands::catalog::Type> {                                                \
        using T = tavix::studio::commands::catalog::Type;                                                              \
        static constexpr std::string_view name = #Type;                                                                \
        static constexpr auto fields = entries(__VA_ARGS__);                                                           \
    }

TAVIX_FINDING_ANSWER(CheckStarted, field<&T::task>("task"));
TAVIX_FINDING_ANSWER(SourceText, field<&T::binary>("binary"), field<&T::bytes>("bytes"), field<&T::path>("path"),
                     field<&T::text>("text"), field<&T::truncated>("truncated"));
TAVIX_FINDING_ANSWER(TestLocation, field<&T::state>("state"), field<&T::name>("name"), field<&T::file>("file"),
                     field<&T::line>("line", Absent::Default, Write::SkipNone),
                     field<&T::code>("code", Absent::Default, Write::SkipNone),
                     field<&T::window>("window", Absent::Default, Write::SkipNone),
                     field<&T::moved_from>("movedFrom", Absent::Default, Write::SkipNone));
TAVIX_FINDING_ANSWER(ImportSummary, field<&T::component>("component"), field<&T::exported_at>("exportedAt"),
                     field<&T::name>("name"), field<&T::path>("path"), field<&T::studio_version>("studioVersion"));
TAVIX_FINDING_ANSWER(ImportRefused, field<&T::error>("error"), field<&T::error_detail>("errorDetail"),
                     field<&T::name>("name"), field<&T::path>("path"));

#undef TAVIX_FINDING_ANSWER

template <> struct Untagged<tavix::studio::commands::catalog::DialogPath> {
    static constexpr std::string_view name = "DialogPath";
};
template <> struct Untagged<tavix::studio::commands::catalog::ImportEntry> {
    static constexpr std::string_view name = "ImportEntry";
};
template <> struct Untagged<tavix::studio::commands::catalog::ImportDialog> {
    static constexpr std::string_view name = "ImportDialog";
};

} // namespace tavix::json
