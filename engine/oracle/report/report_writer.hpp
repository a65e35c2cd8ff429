#pragma once
// The report document's two encodings. Both write the same members in the same order under
// the same omission rules: the compact form (no white space outside strings) is built in
// memory as the body of POST /validate's answer; the file form (two spaces per level, ": "
// after keys, nothing after the closing brace) is streamed into "report.json".
#include "common/expected.hpp"
#include "engine/ktf/output.hpp"
#include "engine/oracle/report/report.hpp"

#include <filesystem>
#include <string>

namespace tavix::engine::oracle::report {

// The compact form. Writing into memory cannot fail on these records; the error is there for
// a sink that fails all the same.
[[nodiscard]] Result<std::string> to_compact(const OracleReport& report);

// The file form, token by token into `out`; the first failed write ends it and is returned.
[[nodiscard]] Status write_file_form(const OracleReport& report, ktf::Output& out);

// The pretty text in memory (tests and small tools).
[[nodiscard]] Result<std::string> to_pretty(const OracleReport& report);

// Creates `dir` with its missing parents and replaces "report.json" in it with the file form:
// streamed into a temporary file beside it, flushed to disk, then renamed over it, so a
// failed write leaves an earlier report whole. Errors: "create {dir}: {error}", the write's
// error, or the replacement's "replace {path}: {error}".
[[nodiscard]] Status write_report_file(const OracleReport& report, const std::filesystem::path& dir);

} // namespace tavix::engine::oracle::report
