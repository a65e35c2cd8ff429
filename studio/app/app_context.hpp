#pragma once
// The application configuration the window shell is built from: product name, version,
// identifier, window and security settings, the updater's endpoint and key, the capability
// of the window "main", and the built-in user-interface files.
#include "common/expected.hpp"
#include "studio/app/shell/shell.hpp"

#include <span>
#include <string>
#include <vector>

namespace tavix::studio::app {

struct WindowConfig {
    std::string label;
    std::string url;
    std::string title;
    int width = 0;
    int height = 0;
};

struct Capability {
    std::string identifier;
    std::vector<std::string> windows;
    std::vector<std::string> permissions;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    WindowConfig main_window;
    std::string content_security_policy;
    std::string updater_endpoint;
    std::string updater_public_key;
    Capability main_capability;
    std::span<const shell::Asset> assets;
};

// Builds the configuration on a thread with an 8 MiB stack and waits for it; a failure
// writes one line to standard error and exits with 101.
AppConfig context();

// The same, answering the failure (for tests).
[[nodiscard]] Result<AppConfig> build_context();

std::span<const shell::Asset> embedded_assets();

// The page's content security policy (the window's, and sent with index.html in served mode).
std::string page_policy();

} // namespace tavix::studio::app
