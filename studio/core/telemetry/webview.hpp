#pragma once
// Analytics data handed to other parts of the program: the page's own analytics
// configuration and the envelope of a bug report.
#include "common/json/json.hpp"
#include "studio/core/commands/catalog/app_answers.hpp"

#include <string>
#include <string_view>

namespace tavix::studio::telemetry {

// Built fresh.
commands::catalog::TelemetryConfig webview_config(bool enabled);
// "window.__TAVIX_TELEMETRY__=" + the configuration + ";".
std::string webview_config_script(bool enabled);
// Header line, item header line and payload, joined by line feeds, no final line feed.
std::string feedback_envelope(std::string_view event_id, std::string_view sent_at, std::string_view payload);

} // namespace tavix::studio::telemetry
