/*
 * Turns a source file into the record the engine works with, compiling only when no usable cached
 * output exists. Both public functions go through parse, which reads the source, works out a cache
 * entry, and takes the document from that entry or from run_compiler. It then picks the needed
 * definitions out of the main module and moves the table into the record. Trouble with the cache
 * is never reported: it costs a compilation, while a failure to read, compile or look up ends the
 * call.
 */
#include "engine/source/from_path.hpp"

#include "common/sys.hpp"
#include "engine/ir/document.hpp"
#include "engine/source/compiler.hpp"
#include "engine/source/parse_cache.hpp"

#include <cstdlib>

namespace tavix::engine::source {

namespace fs = std::filesystem;

namespace {

// Shared by both failures of main_definition: no main module, or no such definition in it.
constexpr std::string_view kNotFound = "Input definition not found";

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

// Where this compilation's output is kept, when it may be.
std::optional<fs::path> cache_entry(const std::string& program, const fs::path& source, std::string_view text,
                                    const std::vector<std::string>& arguments) {
    // Each nullopt in this function turns caching off for this call only; parse then goes on to
    // compile.
    const auto dir = cache_directory(program, env(kBuildTreeVariable));
    if (!dir) return std::nullopt;
    const auto fingerprint = compiler_fingerprint(program);
    if (!fingerprint) return std::nullopt;
    // The key holds the source's own text only; what it imports could change unseen.
    if (imports_files(text)) return std::nullopt;
    // The compiler names the main module after the file, so where it lies is part of the key.
    std::error_code ec;
    const fs::path canonical = fs::canonical(source, ec);
    if (ec) return std::nullopt;
    return *dir / entry_name(cache_key(text, canonical, arguments, *fingerprint));
}

// The pointer leads into the module's declarations, so it is valid only while that module lives.
// Other kinds of declaration are passed over even when they bear the name.
const ir::OpDef* find_def(const ir::TavixModule& module, std::string_view name) {
    for (const auto& d : module.declarations)
        if (const auto* def = d.as<ir::OpDef>(); def && def->name == name) return def;
    return nullptr;
}

// The search ends at the first module named doc.main: a definition that exists only in another
// module counts as not found.
[[nodiscard]] Result<ir::TavixEx> main_definition(const ir::TavixOutput& doc, std::string_view name) {
    for (const auto& m : doc.modules) {
        if (m.name != doc.main) continue;
        if (const auto* def = find_def(m, name)) return def->expr;
        return fail(std::string(kNotFound));
    }
    return fail(std::string(kNotFound));
}

} // namespace

namespace {

// The last flag changes only the wording used when the compiler cannot be started.
[[nodiscard]] Result<io::ParsedTavix> parse(const fs::path& source, const std::string& init, const std::string& step,
                                            const std::optional<std::string>& invariant,
                                            const std::optional<std::string>& main,
                                            const std::vector<std::string>& constraint_names,
                                            bool name_unstarted_compiler) {
    const auto arguments = compiler_arguments(init, step, invariant, main);
    // Read before anything else, so a missing source gives the system's error without starting the
    // compiler. The same text then goes into the cache key.
    auto text = sys::read_file(source.string());
    if (!text) return fail(sys::error_text(text.error()));
    const std::string program = compiler_program();
    const auto entry = cache_entry(program, source, *text, arguments);

    std::optional<ir::TavixOutput> doc;
    if (entry) {
        // An entry that cannot be read, or no longer reads as a document, is a miss.
        if (auto cached = sys::read_file(entry->string())) {
            if (auto read = ir::read_compiler_output(*cached)) doc = std::move(*read);
        }
    }
    // Reached without a document when there is no entry, its file cannot be read, or its content
    // does not parse.
    if (!doc) {
        auto compiled = run_compiler(program, source, arguments);
        if (!compiled && compiled.error().not_started && name_unstarted_compiler)
            return fail("could not start the Tavix compiler at " + program + ": " + compiled.error().message);
        if (!compiled) return fail(std::move(compiled.error().message));
        // The raw text is kept because it is what gets stored; a later hit goes through the same
        // reader as a fresh output.
        const std::string output = std::move(*compiled);
        // Parsing comes before storing, so output that is no document returns here and never
        // becomes an entry.
        auto read = ir::read_compiler_output(output);
        if (!read) return fail(read.error().to_string());
        doc = std::move(*read);
        // Keeping the output is only a saving: a failure to store it changes nothing.
        if (entry) (void)store_entry(*entry, output);
    }

    io::ParsedTavix parsed;
    // Constraint names are looked up in the finished document and are not among the compiler's
    // arguments, so calls that differ only in them share one cache entry.
    for (const auto& name : constraint_names)
        parsed.state_constraints.push_back(TAVIX_TRY(main_definition(*doc, name)));
    parsed.init = TAVIX_TRY(main_definition(*doc, "tv::init"));
    parsed.step = TAVIX_TRY(main_definition(*doc, "tv::step"));
    parsed.invariants.push_back(TAVIX_TRY(main_definition(*doc, "tv::inv")));
    // The expressions taken above are looked up in this table by id, so it must travel with them
    // in the record.
    parsed.table = std::move(doc->table);
    return parsed;
}

} // namespace

Result<io::ParsedTavix> parse_from_path_with_constraints(const fs::path& source, const std::string& init,
                                                         const std::string& step,
                                                         const std::optional<std::string>& invariant,
                                                         const std::optional<std::string>& main,
                                                         const std::vector<std::string>& constraint_names) {
    return parse(source, init, step, invariant, main, constraint_names, false);
}

Result<io::ParsedTavix> parse_for_run(const fs::path& source, const std::string& init, const std::string& step,
                                      const std::optional<std::string>& invariant,
                                      const std::optional<std::string>& main) {
    return parse(source, init, step, invariant, main, {}, true);
}

} // namespace tavix::engine::source
