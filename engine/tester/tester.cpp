/*
 * Samples one test definition through the simulator's driver, gathers statistics, and writes the
 * retained traces as files. A clock or configured seed starts the picker; the driver then fills a
 * tracker with counts and traces and a producer with the test's verdict. Both are carried out of
 * the guarded block together, so that the progress reporter is stopped before an error is
 * returned. Statistics must be read before the tracker is moved from, and the files are written
 * last. A separate function turns the statistics into the closing JSON record.
 */
#include "engine/tester/tester.hpp"

#include "common/json/json.hpp"
#include "engine/checker/spec.hpp"
#include "engine/evaluator/env.hpp"
#include "engine/evaluator/interpreter.hpp"
#include "engine/evaluator/picker.hpp"
#include "engine/ktf/document_writer.hpp"
#include "engine/simulator/driver.hpp"
#include "engine/simulator/live.hpp"
#include "engine/simulator/observer.hpp"
#include "engine/simulator/sample_tracker.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace tavix::engine::tester {

namespace {

using checker::Error;
using checker::ReportError;

// A clock set before 1970 gives a negative count, which becomes 0 instead of wrapping to a huge
// seed.
std::uint64_t wall_clock_ns() {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

// ICU's alphabetic property covers letters of any script but not digits, so the three number
// categories are added. A superscript two, for example, passes as an "other number".
bool alphanumeric(UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Holds what must outlive the guarded block in test(). When ran carries an error, the other two
// members are placeholders that nobody reads.
struct Sampled {
    checker::Outcome<void> ran;
    simulator::SampleTracker tracker;
    simulator::TestProducer producer;
};

} // namespace

std::string sanitize_test_name(std::string_view name) {
    std::string out;
    const auto* s = reinterpret_cast<const std::uint8_t*>(name.data());
    const auto length = static_cast<std::int32_t>(name.size());
    for (std::int32_t i = 0; i < length;) {
        const std::int32_t start = i;
        UChar32 c = 0;
        // Decodes one character and moves i past it, leaving c negative for malformed UTF-8. The
        // bytes from start to i are then copied unchanged or replaced as a unit, so the three
        // bytes of a euro sign become a single "_".
        U8_NEXT(s, i, length, c);
        if (c >= 0 && (c == '-' || alphanumeric(c)))
            out.append(name.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        else
            out += '_';
    }
    return out;
}

// A failing test is an ordinary result with failed set; the error side is for evaluation that
// broke off and for output that could not be written.
checker::Outcome<TestStatistics> test(TestConfig config, ktf::Output* progress) {
    std::shared_ptr<simulator::LiveAggregator> aggregator;
    std::optional<simulator::LiveReporterThread> reporter;
    // With a zero interval no reporter is started, and the driver receives a null aggregator.
    if (config.metrics_interval.count() != 0) {
        aggregator = std::make_shared<simulator::LiveAggregator>();
        reporter.emplace(aggregator, config.metrics_interval, progress);
    }

    const std::uint64_t seed = config.seed ? *config.seed : wall_clock_ns();
    evaluator::Env env = evaluator::Env::new_with_picker(evaluator::Picker::random(seed), config.verbosity.level());

    std::optional<Sampled> sampled;
    try {
        io::ParsedTavix copy = config.spec.deep_copy();
        // The interpreter shares env's storage, so the compiled expressions and the environment
        // the driver runs in work on the same variables.
        evaluator::Interpreter interpreter = evaluator::Interpreter::with_var_storage(copy.table, env.storage);
        runtime::CompiledExpr test_expr = interpreter.compile_def(config.test_def);
        std::vector<checker::Observation> observations =
            checker::compile_track_observations(interpreter, copy.observations, copy.action_observations);

        // Needs the compiled observations first, because the tracker keeps one counter for each.
        // With one observation and no samples the counts are therefore {0}, not empty.
        simulator::SampleTracker tracker(config.n_traces, config.verbosity, observations.size());
        const std::vector<std::string> no_names;
        simulator::ObservationObserver observer(observations, no_names, 0);
        simulator::TestProducer producer{test_expr, std::nullopt, {}, 0, false};
        simulator::Driver driver(producer, std::move(observer), std::nullopt, simulator::NoStateCheck{},
                                 simulator::Reporting{aggregator.get(), tracker}, config.max_samples, false, true);
        auto ran = driver.accept(env);
        sampled.emplace(Sampled{std::move(ran), std::move(tracker), std::move(producer)});
    } catch (...) {
        // Any exception becomes an ordinary error, so control still reaches the reporter's stop
        // below.
        sampled.emplace(Sampled{std::unexpected(Error(checker::cast_panic_to_tavix_error(std::current_exception()))),
                                simulator::SampleTracker(config.n_traces, config.verbosity, 0),
                                simulator::TestProducer{}});
    }
    // Comes before the error return, so the reporter is stopped on both paths and before the files
    // are written.
    if (reporter) reporter->stop();
    if (!sampled->ran) return std::unexpected(std::move(sampled->ran).error());

    simulator::SampleTracker& tracker = sampled->tracker;
    simulator::TestProducer& producer = sampled->producer;
    TestStatistics stats;
    stats.test_name = config.test_name;
    stats.failed = producer.failed;
    stats.samples_run = producer.samples_run;
    stats.failing_seed = producer.failing_seed;
    stats.errors = std::move(producer.errors);
    stats.families = simulator::into_track_counts(tracker.track_counts);
    stats.observations_counts = tracker.observation_counts;
    stats.trace_statistics = trace::get_trace_statistics(tracker.trace_lengths);
    // This moves the tracker's contents out, so the counts and trace lengths above had to be read
    // first.
    auto kept = std::move(tracker).into_best_traces();

    std::error_code ec;
    std::filesystem::create_directories(config.output_dir, ec);
    // The error code is tested because create_directories also returns false when the folder
    // already exists, which is no failure.
    if (ec) return std::unexpected(Error(ReportError{ReportError::Kind::Io, ec.message()}));
    const std::string prefix = sanitize_test_name(config.test_name) + "_family_";
    for (auto& [family, traces] : kept) {
        for (std::size_t i = 0; i < traces.size(); ++i) {
            simulator::RetainedTrace& t = traces[i];
            ktf::trace::Trace doc = std::move(t.trace).to_ktf_with_pending_diagnostics(config.source, {});
            std::string tracks = "[";
            for (std::size_t j = 0; j < family.size(); ++j) tracks += (j ? "," : "") + std::to_string(family[j]);
            // Stored as text: a family of tracks 0 and 2 gives "[0,2]", and an empty family gives
            // "[]".
            doc.meta.extra.insert_or_assign("tracks", tracks + "]");
            // The index i counts within one family, so the first trace of family 0 of test "fixed"
            // goes to "fixed_family_0__0.ktf.json". An existing file of that name is replaced.
            const std::string name = prefix + simulator::family_label(family) + "__" + std::to_string(i) + ".ktf.json";
            auto text = ktf::trace_text(doc);
            if (!text) return std::unexpected(Error(ReportError{ReportError::Kind::Serialization, text.error()}));
            std::ofstream out(config.output_dir / name, std::ios::binary | std::ios::trunc);
            if (!out)
                return std::unexpected(Error(
                    ReportError{ReportError::Kind::Io, std::error_code(errno, std::generic_category()).message()}));
            out << *text;
            // Forces buffered text out so that a write error shows in the check below; one met in
            // the destructor would go unnoticed. Files written before a failure stay in place.
            out.flush();
            if (!out)
                return std::unexpected(Error(ReportError{ReportError::Kind::Serialization, "failed to write " + name}));
        }
    }
    return stats;
}

// Builds the record by hand with a fixed member order. The test name goes in as given, quoted but
// not sanitised, and a missing failing seed is written as null.
std::string test_done_json(const TestStatistics& s) {
    std::string out = "{\"type\":\"done\",\"statistics\":{\"testName\":";
    json::append_quoted(out, s.test_name);
    out += s.failed ? ",\"status\":\"failed\"" : ",\"status\":\"passed\"";
    out += fmt::format(",\"samplesRun\":{},\"failingSeed\":", s.samples_run);
    out += s.failing_seed ? std::to_string(*s.failing_seed) : "null";
    out += ",\"errors\":[";
    for (std::size_t i = 0; i < s.errors.size(); ++i) {
        if (i) out += ',';
        s.errors[i].append_json(out);
    }
    out += "],\"families\":[";
    for (std::size_t i = 0; i < s.families.size(); ++i) {
        if (i) out += ',';
        out += "{\"family\":[";
        for (std::size_t j = 0; j < s.families[i].family.size(); ++j) {
            if (j) out += ',';
            out += std::to_string(s.families[i].family[j]);
        }
        // In the format string a doubled brace stands for one, so a count of 1 gives
        // "],\"count\":1}" and closes the family's object.
        out += fmt::format("],\"count\":{}}}", s.families[i].count);
    }
    out += "],\"observationsCounts\":[";
    for (std::size_t i = 0; i < s.observations_counts.size(); ++i) {
        if (i) out += ',';
        out += std::to_string(s.observations_counts[i]);
    }
    out += ']';
    // The helper writes its own leading comma, so none is added after the bracket.
    trace::append_trace_statistics_member(out, s.trace_statistics, false);
    out += "}}";
    return out;
}

} // namespace tavix::engine::tester
