// The two draft reads of a component's running work: the specification draft a loop is
// writing and what the running step has drafted so far. Both name a file on this computer
// whose text is read on the blocking pool.
#include "common/sys.hpp"
#include "common/text.hpp"
#include "studio/core/loops/client.hpp"
#include "studio/core/loops/step_draft_read.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/rt/rt.hpp"

#include <fmt/format.h>

namespace tavix::studio::loops {
namespace fs = std::filesystem;

namespace {

// The file's whole text, or the reason it is not UTF-8 text.
[[nodiscard]] Result<std::string> read_text_file(const fs::path& file) {
    auto bytes = sys::read_file(file.string());
    if (!bytes) return fail(sys::error_text(bytes.error()));
    if (!is_valid_utf8(*bytes)) return fail("stream did not contain valid UTF-8");
    return std::move(*bytes);
}

// The draft's text read off the runtime's workers: the read's own outcome, or the failure of
// the blocking work itself.
rt::Task<std::expected<Result<std::string>, std::string>> read_off_runtime(fs::path file) {
    auto job = [file = std::move(file)] { return read_text_file(file); };
    std::optional<Result<std::string>> text;
    std::optional<std::string> broken;
    try {
        text = co_await rt::blocking(std::move(job));
    } catch (const std::exception& e) {
        broken = e.what();
    }
    if (broken) co_return std::unexpected(std::move(*broken));
    co_return std::move(*text);
}

Json component_params(std::string component) {
    Json params = Json::object();
    params["component"] = std::move(component);
    return params;
}

} // namespace

rt::Task<Result<std::optional<DraftText>>> LoopsClient::draft(std::string component) {
    auto ref = co_await call<std::optional<records::DraftRef>>("read.draft", component_params(std::move(component)));
    if (!ref) co_return fail(std::move(ref.error()));
    if (!*ref) co_return std::optional<DraftText>();
    auto text = co_await read_off_runtime((*ref)->file);
    if (!text) co_return fail("read the draft: " + text.error());
    if (!*text) co_return fail(fmt::format("read the draft {}: {}", paths::text((*ref)->file), text->error()));
    co_return std::optional<DraftText>(DraftText{std::move((*ref)->path), std::move(**text)});
}

rt::Task<Result<std::optional<StepDraftRead>>> LoopsClient::step_draft(std::string component) {
    auto step =
        co_await call<std::optional<records::StepDraft>>("read.stepDraft", component_params(std::move(component)));
    if (!step) co_return fail(std::move(step.error()));
    if (!*step) co_return std::optional<StepDraftRead>();
    StepDraftRead read{std::move((*step)->loop), std::nullopt, std::move((*step)->made)};
    if ((*step)->spec) {
        auto text = co_await read_off_runtime((*step)->spec->file);
        if (!text) co_return fail("read the draft: " + text.error());
        // A draft file that does not read leaves the step without its specification.
        if (*text) read.spec = DraftText{std::move((*step)->spec->path), std::move(**text)};
    }
    co_return std::optional<StepDraftRead>(std::move(read));
}

} // namespace tavix::studio::loops
