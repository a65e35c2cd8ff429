#pragma once
// Turning a project folder into a working connection to a model server that has the project
// open: the server that publishes the project when it is this instance's own, else this
// instance's own server (found in its host folder or started under the start marker), then
// "project.open", retried while another server still keeps the project.
#include "studio/core/context/ctx.hpp"
#include "studio/core/loops/attach.hpp"
#include "studio/core/store/project_store.hpp"
#include "studio/wire/loops_wire/handshake.hpp"

#include <filesystem>
#include <utility>

namespace tavix::studio::loops {

inline constexpr std::string_view kWaitingNotice = "Another Studio is closing this project; waiting for it to let go.";

using Connected = std::expected<std::pair<LoopsClient::Ptr, lw::ProjectOpenResult>, ConnectError>;

rt::Task<Connected> connect(Ctx ctx, std::filesystem::path project, ConnectLimits limits = {});

// The "project.open" params for the folder, and its store layout.
[[nodiscard]] Result<std::pair<lw::ProjectOpenParams, store::ProjectStore>>
open_params(const Ctx& ctx, const std::filesystem::path& project);

} // namespace tavix::studio::loops
