#pragma once
// The `run` command for a person at a terminal: compiles a specification source file, runs
// one random simulation of it on the calling thread, reports progress and the outcome as log
// lines and writes the best traces it kept as trace files "out_<position>.ktf.json".
#include "common/expected.hpp"
#include "engine/io/parsed_tavix.hpp"
#include "engine/simulator/run_settings.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tavix::engine::simulator {

// Turns the settings' file into the compiled specification (the outside compiler, for the
// command line); the error is the compiler step's message.
using SpecSource = std::function<Result<io::ParsedTavix>(const RunCommandSettings&)>;

// The whole command: log lines through the engine's logger (engine/io/log.hpp, set to its
// human-readable mode here), trace files into `trace_dir`. Fails (a command error for the
// caller) when the file is missing ("File not found: <file>") or its existence cannot be
// told, when compilation fails, or when a trace file cannot be made or written. An
// evaluation error of the simulation is not a failure: it is the "Error" log line.
[[nodiscard]] Status run_spec_file(const RunCommandSettings& settings, const SpecSource& compile,
                                   const std::filesystem::path& trace_dir = ".");

// "1.52s", "340.07ms", "12.00µs", "0.00ns": two decimals in the largest unit that keeps the
// integer part above zero.
std::string elapsed_text(std::chrono::nanoseconds elapsed);

} // namespace tavix::engine::simulator
