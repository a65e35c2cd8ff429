#pragma once
// A compiled specification from a Tavix source file, through the outside compiler and the
// parse cache.
#include "common/expected.hpp"
#include "engine/io/parsed_tavix.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavix::engine::source {

// Compiles `source` (TAVIX_BIN, else "tavix") with the given initialiser, step, invariant
// ("true" when none) and main module, and assembles the record: init, step and the one
// invariant are the main module's tv::init, tv::step and tv::inv; the state constraints are
// the main module's definitions named by `constraint_names`, in order; the table is the
// compiler's. Prints nothing; every failure is an error text.
//
// With TAVIX_BIN a path and TAVIX_ENGINE_BUILD_DIR set, outputs are kept in the parse cache
// (parse_cache.hpp): a source that imports other files is always compiled, and only output
// that reads as a compiler document is stored.
[[nodiscard]] Result<io::ParsedTavix>
parse_from_path_with_constraints(const std::filesystem::path& source, const std::string& init, const std::string& step,
                                 const std::optional<std::string>& invariant, const std::optional<std::string>& main,
                                 const std::vector<std::string>& constraint_names);

// The same for the run command, with no state constraints; there a compiler that cannot be
// started is named with its path: "could not start the Tavix compiler at {program}: {the
// system's text}".
[[nodiscard]] Result<io::ParsedTavix> parse_for_run(const std::filesystem::path& source, const std::string& init,
                                                    const std::string& step,
                                                    const std::optional<std::string>& invariant,
                                                    const std::optional<std::string>& main);

} // namespace tavix::engine::source
