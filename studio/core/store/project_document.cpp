/*
 * Reads and rewrites a checkout's studio.json, names its report folders, and builds JSON for setup
 * states and definitions. A verdict travels through `update`, which locks DOCUMENT, reads the file
 * strictly, changes one entry and hands the whole document to `save_locked`. `load` is the lenient
 * way in and falls back to a fresh document, so what it returns does not prove that the file is
 * absent or sound.
 */
#include "studio/core/store/project_document.hpp"

#include "common/check.hpp"
#include "common/json/codec.hpp"
#include "common/sys.hpp"
#include "studio/core/host/host.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/store/studio_state.hpp"
#include "studio/core/store/text_rules.hpp"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace tavix::studio::store {

std::mutex DOCUMENT;

namespace fs = std::filesystem;
using json::Json;

namespace {

constexpr std::string_view kFindingVerdicts = "findingVerdicts";

Json fresh_document() {
    return Json{{"version", 1}};
}

// The document on disk: none when there is no file, an error when a file is there but
// cannot be read or parsed (its verdicts must not be written over).
[[nodiscard]] Result<std::optional<Json>> existing(const fs::path& file) {
    auto text = sys::read_file(file.string());
    if (!text) {
        // Only ENOENT means there is no document yet; another failure, such as a denied
        // permission, must stop the write because verdicts may be in the file.
        if (text.error() == ENOENT) return std::optional<Json>{};
        return fail(fmt::format("{} cannot be read, so Studio leaves it as it is: {}", paths::text(file),
                                sys::error_text(text.error())));
    }
    auto value = json::parse(*text);
    if (!value)
        return fail(fmt::format("{} is not valid JSON, so Studio leaves it as it is: {}", paths::text(file),
                                value.error().to_string()));
    return std::optional<Json>(std::move(*value));
}

// The caller must hold DOCUMENT. `update` calls this and not `save`, which would lock the same
// non-recursive mutex a second time.
[[nodiscard]] Status save_locked(const ProjectStore& store, const Json& document) {
    std::error_code ec;
    fs::create_directories(store.dir, ec);
    if (ec) return fail(sys::error_text(ec.value()));
    const fs::path file = store.dir / kDocumentFile;
    // The value read is dropped; the call is here for its failure, which returns before an
    // unreadable or unparsable file is replaced.
    TAVIX_TRY(existing(file));
    return store::write_json_atomic(file, document);
}

} // namespace

Json ProjectStore::load() const {
    return store::read_json(dir / kDocumentFile).value_or(fresh_document());
}

Status ProjectStore::save(const Json& document) const {
    std::lock_guard guard(DOCUMENT);
    return save_locked(*this, document);
}

Status ProjectStore::update(std::string_view component, std::string_view subject, const Verdict& verdict) const {
    std::lock_guard guard(DOCUMENT);
    const fs::path file = dir / kDocumentFile;
    Json document = TAVIX_TRY(existing(file)).value_or(fresh_document());
    // A level that is not an object is refused, never replaced: it may hold the user's data.
    if (!document.is_object()) return fail("studio.json is not an object");
    // Indexing adds a missing key as null, so the null test turns an absent level into an empty
    // object; a stored null is treated alike.
    Json& verdicts = document[std::string(kFindingVerdicts)];
    if (verdicts.is_null()) verdicts = Json::object();
    if (!verdicts.is_object()) return fail("findingVerdicts is not an object");
    Json& of_component = verdicts[std::string(component)];
    if (of_component.is_null()) of_component = Json::object();
    if (!of_component.is_object()) return fail("a component's findingVerdicts is not an object");
    // Replaces an earlier verdict on the same subject; other subjects and components keep theirs,
    // because the whole document is written back.
    of_component[std::string(subject)] = verdict_value(verdict);
    return save_locked(*this, document);
}

fs::path ProjectStore::component_reports_dir(std::string_view component) const {
    // The slug makes the component one folder name, so names with equal slugs share a folder.
    return dir / kReportsFolder / worktree_key / store::slugify(component);
}

Json verdict_value(const Verdict& verdict) {
    auto value = json::to_json(verdict);
    // Texts and an integer always have a JSON form.
    TAVIX_CHECK(value.has_value());
    return std::move(*value);
}

Result<fs::path> report_dir_for(const Host& host, const fs::path& folder, std::string_view component) {
    const fs::path data_dir = TAVIX_TRY(host.app_data_dir());
    // `layout` sets up the checkout's store on the way and can fail; the report folder below it is
    // only named.
    const ProjectStore store = TAVIX_TRY(layout(data_dir, folder));
    return store.component_reports_dir(component) / kLiveReports;
}

} // namespace tavix::studio::store

namespace tavix::studio::store {

using json::Json;

Json to_json(const SetupState& state) {
    if (std::holds_alternative<SetupUntouched>(state)) return Json{{"state", "untouched"}};
    if (std::holds_alternative<SetupReady>(state)) return Json{{"state", "ready"}};
    // std::get throws for any other alternative, so a state added to the variant needs its own
    // branch above.
    const auto& running = std::get<SetupInProgress>(state);
    return Json{{"state", "in_progress"},
                {"stage", pipeline::stage_word(running.stage)},
                {"worker", running.worker ? Json(*running.worker) : Json(nullptr)}};
}

Json extract_definitions(std::string_view text, const std::vector<std::string>& names, const DefinitionFinder& find) {
    Json out = Json::object();
    for (const auto& name : names) {
        // A repeated name keeps its first entry and is not searched for again.
        if (out.contains(name)) continue;
        auto found = find(text, name);
        if (!found) continue;
        Json entry{{"definition", definition_lines(found->text, found->indent)}};
        if (!found->doc.empty()) {
            std::string description;
            // The blank goes before each line but the first: "Adds a" and "user." give "Adds a
            // user.", and an empty line between two others leaves two blanks.
            for (std::size_t i = 0; i < found->doc.size(); ++i) {
                if (i > 0) description += ' ';
                description += found->doc[i];
            }
            entry["description"] = std::move(description);
        }
        out[name] = std::move(entry);
    }
    return out;
}

} // namespace tavix::studio::store
