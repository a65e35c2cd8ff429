#include "studio/core/loops_view/artifacts.hpp"

#include "common/json/codec.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/loops/client.hpp"

namespace tavix::studio::loops_view {

using json::Json;

namespace {

Json absent(const char* artifact) {
    return Json{{"artifact", artifact}, {"exists", false}};
}

} // namespace

rt::Task<Result<Json>> model_artifact(Ctx ctx, std::filesystem::path project, std::string key) {
    auto client = co_await ctx->loop_runner().client(ctx, project);
    if (!client) co_return fail(std::move(client.error()));
    // A draft that cannot be read gives way to the landed specification.
    auto draft = co_await (*client)->draft(key);
    if (draft && *draft)
        co_return Json{{"artifact", "spec"},
                       {"draft", true},
                       {"exists", true},
                       {"path", (*draft)->path},
                       {"text", (*draft)->text}};
    auto row = co_await (*client)->spec(key);
    if (!row) co_return fail(std::move(row.error()));
    if (!*row) co_return absent("spec");
    auto text = co_await (*client)->tavix_file((*row)->main);
    if (!text) co_return fail(std::move(text.error()));
    if (!*text) co_return absent("spec");
    co_return Json{{"artifact", "spec"}, {"exists", true}, {"path", (*row)->main}, {"text", std::move(**text)}};
}

rt::Task<Result<Json>> step_artifact(Ctx ctx, std::filesystem::path project, std::string key) {
    auto client = co_await ctx->loop_runner().client(ctx, project);
    if (!client) co_return fail(std::move(client.error()));
    auto step = co_await (*client)->step_draft(key);
    if (!step || !*step) co_return absent("step");
    Json spec(nullptr);
    if ((*step)->spec) spec = Json{{"path", (*step)->spec->path}, {"text", (*step)->spec->text}};
    Json made(nullptr);
    if ((*step)->made) {
        auto written = json::to_json(*(*step)->made);
        if (written) made = std::move(*written);
    }
    co_return Json{{"artifact", "step"},
                   {"exists", true},
                   {"loop", (*step)->loop},
                   {"made", std::move(made)},
                   {"spec", std::move(spec)}};
}

} // namespace tavix::studio::loops_view
