#pragma once
// The findings envelope: one component's page and record with a format tag, a version, the
// writing program's version and the moment of export, as one JSON file that leaves a project
// and comes into one again. Readers refuse a file for one of five reasons, each with a
// message naming the file and a shorter detail naming its full path.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/core/commands/catalog/finding_answers.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::commands {

inline constexpr std::string_view kFindingsFormat = "tavix-studio-findings";
// The version written, and the highest one read.
inline constexpr std::uint64_t kFindingsVersion = 2;

struct EnvelopeProblem {
    enum class Kind { NotJson, OtherFormat, NoFormat, NewerVersion, NoBundle };
    EnvelopeProblem() = default;
    explicit EnvelopeProblem(Kind why, std::string other_format = {}, std::uint64_t found_version = 0)
        : kind(why), format(std::move(other_format)), found(found_version) {}

    Kind kind = Kind::NotJson;
    std::string format;                         // OtherFormat: the format found
    std::uint64_t found = 0;                    // NewerVersion: the version found
    std::uint64_t supported = kFindingsVersion; // NewerVersion: the highest version read

    // The user's sentence, the file named by `name`.
    std::string message(std::string_view name) const;
    // The short form, the file named by its full path.
    std::string detail(const std::filesystem::path& path) const;
    bool operator==(const EnvelopeProblem&) const = default;
};

// The six members; `exportedAt` from the clock now, in whole seconds (0 before 1970).
json::Json findings_envelope(const json::Json& component, const json::Json& bundle);
// "findings-{key}.json", the key's characters other than [A-Za-z0-9.-] as "_".
std::string findings_filename(std::string_view key);

// The envelope of the component (its page built afresh, its record from the cached view)
// written to `dest`; the path written, as text.
[[nodiscard]] Result<std::string> write_findings(const Ctx& ctx, const std::filesystem::path& project,
                                                 const std::string& key, const std::filesystem::path& dest);

// The document of envelope text, or why it is none.
[[nodiscard]] std::expected<json::Json, EnvelopeProblem> check_findings_text(std::string_view bytes);
// The same of a file; a file that does not read is NotJson.
[[nodiscard]] std::expected<json::Json, EnvelopeProblem> check_findings_envelope(const std::filesystem::path& file);
// The name a refusal of `file` shows: its last component when that is UTF-8, else the path.
std::string envelope_name(const std::filesystem::path& file);
// check_findings_envelope with a refusal as its message.
[[nodiscard]] Result<json::Json> read_findings_envelope(const std::filesystem::path& file);

// What the imports list shows of an envelope document.
catalog::ImportSummary import_summary(std::string_view name, const std::filesystem::path& path,
                                      const json::Json& document);

} // namespace tavix::studio::commands
