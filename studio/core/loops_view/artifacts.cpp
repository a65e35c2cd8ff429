/*
 * Answers the pipeline view by getting the project's client from the loop runner and asking it for
 * drafts or files. Failing to get the client is an error in both functions, while having nothing
 * to show is a successful answer with a default artifact.
 */
#include "studio/core/loops_view/artifacts.hpp"

#include "common/json/codec.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/loops/client.hpp"
#include "studio/core/loops/step_draft_read.hpp"

namespace tavix::studio::loops_view {

namespace catalog = commands::catalog;

rt::Task<Result<catalog::PipelineArtifact>> model_artifact(Ctx ctx, std::filesystem::path project, std::string key) {
    auto client = co_await ctx->loop_runner().client(ctx, project);
    if (!client) co_return fail(std::move(client.error()));
    // A draft that cannot be read gives way to the landed specification.
    auto draft = co_await (*client)->draft(key);
    // A failed read and a missing draft both fall through to the landed file.
    if (draft && *draft)
        co_return catalog::SpecArtifact{
            .exists = true, .draft = true, .path = std::move((*draft)->path), .text = std::move((*draft)->text)};
    auto row = co_await (*client)->spec(key);
    // From here a failed request is reported, as there is nothing left to fall back on; a missing
    // row or file is not an error.
    if (!row) co_return fail(std::move(row.error()));
    if (!*row) co_return catalog::SpecArtifact{};
    auto text = co_await (*client)->tavix_file((*row)->main);
    if (!text) co_return fail(std::move(text.error()));
    if (!*text) co_return catalog::SpecArtifact{};
    // The draft flag is left empty, not false, for a landed file.
    co_return catalog::SpecArtifact{
        .exists = true, .draft = std::nullopt, .path = (*row)->main, .text = std::move(**text)};
}

rt::Task<Result<catalog::PipelineArtifact>> step_artifact(Ctx ctx, std::filesystem::path project, std::string key) {
    auto client = co_await ctx->loop_runner().client(ctx, project);
    if (!client) co_return fail(std::move(client.error()));
    auto step = co_await (*client)->step_draft(key);
    // A failed read is answered as no step, unlike in model_artifact's later requests.
    if (!step || !*step) co_return catalog::StepArtifact{};
    catalog::StepArtifact out{.exists = true,
                              .loop = std::move((*step)->loop),
                              .made = std::move((*step)->made),
                              .spec = std::optional<catalog::DraftFileText>()};
    // A step may have a draft without a specification; the field then stays empty.
    if ((*step)->spec)
        out.spec = catalog::DraftFileText{std::move((*step)->spec->path), std::move((*step)->spec->text)};
    co_return out;
}

} // namespace tavix::studio::loops_view
