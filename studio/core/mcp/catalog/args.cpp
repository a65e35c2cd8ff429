#include "studio/core/mcp/catalog/args.hpp"

#include "common/check.hpp"

namespace tavix::studio::mcp::catalog {

namespace {
template <typename T> json::Json written(const T& record) {
    auto out = json::to_json(record);
    // These records hold only text, lists and numbers: writing cannot fail.
    TAVIX_CHECK_MSG(out.has_value(), "a forwarded argument record writes");
    return std::move(*out);
}
} // namespace

json::Json to_params(const ReadProjectSummaryArgs& args) {
    return written(args);
}
json::Json to_params(const ReadProjectDashboardArgs& args) {
    return written(args);
}
json::Json to_params(const ReadComponentSummaryArgs& args) {
    return written(args);
}
json::Json to_params(const ReadComponentEntryArgs& args) {
    return written(args);
}
json::Json to_params(const PipelineStatusArgs& args) {
    return written(args);
}

std::string_view word_of(DisputeChoice choice) {
    return json::word_of(choice);
}
std::string_view word_of(QuestionAnswer answer) {
    return json::word_of(answer);
}

} // namespace tavix::studio::mcp::catalog

namespace tavix::json {

TAVIX_JSON_INSTANTIATE(tavix::studio::mcp::catalog::SetupProjectArgs);
TAVIX_JSON_INSTANTIATE(tavix::studio::mcp::catalog::DefineComponentArgs);
TAVIX_JSON_INSTANTIATE(tavix::studio::mcp::catalog::ReadProjectSummaryArgs);
TAVIX_JSON_INSTANTIATE(tavix::studio::mcp::catalog::ReadProjectDashboardArgs);
TAVIX_JSON_INSTANTIATE(tavix::studio::mcp::catalog::ReadComponentSummaryArgs);
TAVIX_JSON_INSTANTIATE(tavix::studio::mcp::catalog::PipelineStatusArgs);
TAVIX_JSON_INSTANTIATE(tavix::studio::mcp::catalog::DeleteComponentModelArgs);
TAVIX_JSON_INSTANTIATE(tavix::studio::mcp::catalog::CloseFixedBugArgs);
TAVIX_JSON_INSTANTIATE(tavix::studio::mcp::catalog::SettleDisputeArgs);
TAVIX_JSON_INSTANTIATE(tavix::studio::mcp::catalog::ProjectSnapshotArgs);
TAVIX_JSON_INSTANTIATE(tavix::studio::mcp::catalog::RunWorkflowArgs);
TAVIX_JSON_INSTANTIATE(tavix::studio::mcp::catalog::RunStateAtArgs);
TAVIX_JSON_INSTANTIATE(tavix::studio::mcp::catalog::ReadRunArgs);
TAVIX_JSON_INSTANTIATE(tavix::studio::mcp::catalog::CancelRunArgs);
TAVIX_JSON_INSTANTIATE(tavix::studio::mcp::catalog::ReadProjectRunsArgs);
TAVIX_JSON_INSTANTIATE(tavix::studio::mcp::catalog::ResumePausedArgs);
TAVIX_JSON_INSTANTIATE(tavix::studio::mcp::catalog::RetryWithFoldersArgs);
TAVIX_JSON_INSTANTIATE(tavix::studio::mcp::catalog::ReadQuestionsArgs);
TAVIX_JSON_INSTANTIATE(tavix::studio::mcp::catalog::AnswerQuestionArgs);
TAVIX_JSON_INSTANTIATE(tavix::studio::mcp::catalog::RunStageArgs);
TAVIX_JSON_INSTANTIATE(tavix::studio::mcp::catalog::EditComponentArgs);
TAVIX_JSON_INSTANTIATE(tavix::studio::mcp::catalog::ReadComponentEntryArgs);

} // namespace tavix::json
