/*
 * Packs a component's findings into one tagged JSON document and checks such documents when they
 * come back. On export, the page and the component record are built first, then wrapped and
 * written. On import, a file becomes bytes, then parsed JSON, then a checked document, and the
 * first check that fails ends the reading with an EnvelopeProblem. That value holds only the facts
 * of the refusal; its two text methods turn them into wording when a caller asks for it.
 */
#include "studio/core/commands/findings_envelope.hpp"
#include "studio/core/rt/rt.hpp"

#include "common/sys.hpp"
#include "common/text.hpp"
#include "studio/core/build_info/build_info.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/loops_view/component.hpp"
#include "studio/core/loops_view/page.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/store/studio_state.hpp"
#include "studio/core/store/text_rules.hpp"

#include <fmt/format.h>

#include <chrono>

namespace tavix::studio::commands {

namespace fs = std::filesystem;
using json::Json;
using Kind = EnvelopeProblem::Kind;

// `format` is read only for OtherFormat, and `found` and `supported` only for NewerVersion, so
// code that builds one of those kinds must fill them in. A file of version 3 reads "it is findings
// version 3; this Studio reads up to 2".
std::string EnvelopeProblem::message(std::string_view name) const {
    switch (kind) {
    case Kind::NotJson:
        return fmt::format(
            "Studio couldn't read {} \u2014 the file isn't valid JSON. Ask for a fresh export, or remove this import.",
            name);
    case Kind::NoFormat:
        return fmt::format("Studio couldn't read {} as exported findings \u2014 it doesn't say what kind of file it "
                           "is. Export it again from Studio, or remove this import.",
                           name);
    case Kind::OtherFormat:
        return fmt::format("{} isn't exported findings \u2014 it's a \"{}\" file. Import the file Studio's export "
                           "produced, or remove this import.",
                           name, format);
    case Kind::NewerVersion:
        return fmt::format("{} came from a newer Studio (it is findings version {}; this Studio reads up to {}). "
                           "Update Studio to open it.",
                           name, found, supported);
    case Kind::NoBundle:
        return fmt::format("{} is a Studio export but carries no findings. Export it again from Studio, or remove "
                           "this import.",
                           name);
    }
    // Every named kind has returned by now. This covers a value outside the enumeration, because
    // running off the end of a function that returns a string is undefined.
    return std::string(name);
}

std::string EnvelopeProblem::detail(const fs::path& path) const {
    const std::string shown = paths::text(path);
    switch (kind) {
    case Kind::NotJson:
        return fmt::format("{} is not readable JSON", shown);
    case Kind::NoFormat:
        return fmt::format("{} has no format tag", shown);
    case Kind::OtherFormat:
        return fmt::format("{} is not a Studio findings file (its format is \"{}\")", shown, format);
    case Kind::NewerVersion:
        return fmt::format("{}: findings version {}; this Studio reads up to {}", shown, found, supported);
    case Kind::NoBundle:
        return fmt::format("{} carries no findings", shown);
    }
    return shown;
}

Json findings_envelope(const Json& component, const Json& bundle) {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // Before 1970 the count is negative, and the cast to unsigned would turn it into a huge
    // number; hence the test before the cast.
    return Json{{"bundle", bundle},
                {"component", component},
                {"exportedAt", seconds < 0 ? 0u : static_cast<std::uint64_t>(seconds)},
                {"format", kFindingsFormat},
                {"studioVersion", build_info::product_version()},
                {"version", kFindingsVersion}};
}

std::string findings_filename(std::string_view key) {
    return fmt::format("findings-{}.json", store::slugify(key));
}

Result<std::string> write_findings(const Ctx& ctx, const fs::path& project, const std::string& key,
                                   const fs::path& dest) {
    // Blocks the calling thread until the page is built. Each TAVIX_TRY leaves with its error, so
    // `dest` is not touched unless both parts exist.
    const Json page = TAVIX_TRY(rt::block_on(loops_view::component_page(ctx, project, key)));
    const Json component =
        TAVIX_TRY(loops_view::component_pipeline(ctx->loop_runner().view(project), ctx, project, key));
    // The page travels as `bundle` and the pipeline record as `component`. Both parameters are
    // Json, so the compiler would not notice them swapped.
    TAVIX_TRY_VOID(store::write_json(dest, findings_envelope(component, page)));
    return paths::text(dest);
}

std::expected<Json, EnvelopeProblem> check_findings_text(std::string_view bytes) {
    if (!is_valid_utf8(bytes)) return std::unexpected(EnvelopeProblem{Kind::NotJson});
    auto parsed = json::parse(bytes);
    if (!parsed) return std::unexpected(EnvelopeProblem{Kind::NotJson});
    const Json& document = *parsed;
    // Only an object has members to look up; other JSON gets end(). Both `[]` and `{"format": 1}`
    // are therefore refused as NoFormat, not as OtherFormat.
    auto format = document.is_object() ? document.find("format") : document.end();
    if (!document.is_object() || format == document.end() || !format->is_string())
        return std::unexpected(EnvelopeProblem{Kind::NoFormat});
    // Tested before the version, so a foreign file that happens to carry a high version number is
    // never reported as coming from a newer Studio.
    if (format->get_ref<const std::string&>() != kFindingsFormat)
        return std::unexpected(EnvelopeProblem{Kind::OtherFormat, format->get<std::string>()});
    // Only a plain unsigned number above what this program reads is refused: 3.0, -1, "3" and a
    // missing version all pass.
    if (auto version = document.find("version"); version != document.end() && version->is_number_unsigned()) {
        const auto found = version->get<std::uint64_t>();
        if (found > kFindingsVersion) return std::unexpected(EnvelopeProblem{Kind::NewerVersion, "", found});
    }
    auto bundle = document.find("bundle");
    // An array or null counts as no bundle, while an empty object passes. The other members are
    // not checked, so users of the document must cope with their absence, as import_summary does.
    if (bundle == document.end() || !bundle->is_object()) return std::unexpected(EnvelopeProblem{Kind::NoBundle});
    // `document`, `format` and `bundle` all point into `parsed`, so the move has to come last.
    // Without std::move the whole document would be copied, as `*parsed` is not a plain local
    // name.
    return std::move(*parsed);
}

std::expected<Json, EnvelopeProblem> check_findings_envelope(const fs::path& file) {
    auto bytes = sys::read_file(file.string());
    if (!bytes) return std::unexpected(EnvelopeProblem{Kind::NotJson});
    return check_findings_text(*bytes);
}

std::string envelope_name(const fs::path& file) {
    // A path that ends in a slash has an empty last component, and the whole path is shown
    // instead.
    const std::string last = file.filename().native();
    if (!last.empty() && is_valid_utf8(last)) return last;
    return paths::text(file);
}

Result<Json> read_findings_envelope(const fs::path& file) {
    auto document = check_findings_envelope(file);
    // The kind of refusal is lost here; a caller that must tell the kinds apart uses
    // check_findings_envelope.
    if (!document) return fail(document.error().message(envelope_name(file)));
    return std::move(*document);
}

catalog::ImportSummary import_summary(std::string_view name, const fs::path& path, const Json& document) {
    // Copies a member so that the summary does not depend on the document's lifetime. A missing
    // member, or a document that is no object, gives null instead of a failure.
    auto copied = [&](const char* member) {
        if (!document.is_object()) return Json(nullptr);
        auto it = document.find(member);
        return it == document.end() ? Json(nullptr) : *it;
    };
    return catalog::ImportSummary{.component = copied("component"),
                                  .exported_at = copied("exportedAt"),
                                  .name = std::string(name),
                                  .path = paths::text(path),
                                  .studio_version = copied("studioVersion")};
}

} // namespace tavix::studio::commands
