#pragma once
// Launches that find the workspace held by another instance: a window attached to that
// instance's browser page, or a refusal when a browser tab already shows it.
#include "studio/app/app_context.hpp"
#include "studio/core/context/page.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace tavix::studio::shell {
class App;
struct DialogShown;
struct DialogReply;
} // namespace tavix::studio::shell

namespace tavix::studio::app {

// Runs the window "attached" on the page's link until it is closed: 0, or 101 when the
// window application cannot be built.
// `probe` (tests) runs on a worker thread once the window exists.
int attach(const std::string& link, const OriginPattern& pattern, const AppConfig& config,
           const std::function<void(shell::App&)>& probe = {});

// Tells the user where the workspace is open and answers 1 once the dialog is closed.
// `responder` (tests) answers the dialog.
int refuse(std::string_view text, const AppConfig& config,
           const std::function<shell::DialogReply(const shell::DialogShown&)>& responder = {});

inline constexpr std::string_view kAttachedScript = "window.__TAVIX_ATTACHED__=true;";

} // namespace tavix::studio::app
