#pragma once
// Launches that find the workspace held by another instance: a window attached to that
// instance's browser page, or a refusal when a browser tab already shows it.
#include "studio/app/app_context.hpp"
#include "studio/core/stand_in/page.hpp"

#include <string>
#include <string_view>

namespace tavix::studio::served {

// Runs the window "attached" on the page's link until it is closed: 0, or 101 when the
// window application cannot be built.
int attach(const std::string& link, const OriginPattern& pattern, const tavix_studio::AppConfig& config);

// Tells the user where the workspace is open and answers 1 once the dialog is closed.
int refuse(std::string_view text, const tavix_studio::AppConfig& config);

inline constexpr std::string_view kAttachedScript = "window.__TAVIX_ATTACHED__=true;";

}  // namespace tavix::studio::served
