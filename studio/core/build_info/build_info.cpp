/*
 * Serves the build's constants, with the service settings resolved through a single helper that
 * prefers an environment variable to the compiled value. Nothing is cached, so each call reads the
 * environment again. The reinstall command is put together from two of those settings, so
 * overriding the endpoint or the host changes it too.
 */
#include "studio/core/build_info/build_info.hpp"

#include <fmt/format.h>

#include <cstdlib>

namespace tavix::studio::build_info {
namespace {

// Only an unset variable falls back to the built-in text; one set to the empty string yields an
// empty setting.
std::string setting(const char* env, const char* built_in) {
    if (const char* value = std::getenv(env)) return value;
    return built_in;
}

} // namespace

std::string_view product_name() {
    return "Tavix Studio";
}
std::string_view program_name() {
    return "tavix-studio";
}
std::string_view product_version() {
    return TAVIX_STUDIO_PRODUCT_VERSION;
}
std::string_view source_package_version() {
    return TAVIX_STUDIO_SOURCE_VERSION;
}
std::string_view app_identifier() {
    return TAVIX_STUDIO_APP_ID;
}

std::string update_endpoint_template() {
    return setting("TAVIX_STUDIO_UPDATE_ENDPOINT", TAVIX_STUDIO_UPDATE_ENDPOINT);
}
std::string updater_public_key() {
    return setting("TAVIX_STUDIO_UPDATER_PUBKEY", TAVIX_STUDIO_UPDATER_PUBKEY);
}
std::string release_host() {
    return setting("TAVIX_STUDIO_RELEASE_HOST", TAVIX_STUDIO_RELEASE_HOST);
}
std::string analytics_key() {
    return setting("TAVIX_STUDIO_ANALYTICS_KEY", TAVIX_STUDIO_ANALYTICS_KEY);
}
std::string crash_report_dsn() {
    return setting("TAVIX_STUDIO_CRASH_REPORT_DSN", TAVIX_STUDIO_CRASH_REPORT_DSN);
}
std::string analytics_host() {
    return setting("TAVIX_STUDIO_ANALYTICS_HOST", TAVIX_STUDIO_ANALYTICS_HOST);
}
std::string oauth_client_id() {
    return setting("TAVIX_STUDIO_OAUTH_CLIENT_ID", TAVIX_STUDIO_OAUTH_CLIENT_ID);
}
std::string oauth_client_secret() {
    return setting("TAVIX_STUDIO_OAUTH_CLIENT_SECRET", TAVIX_STUDIO_OAUTH_CLIENT_SECRET);
}
std::string oauth_auth_endpoint() {
    return setting("TAVIX_STUDIO_OAUTH_AUTH_ENDPOINT", TAVIX_STUDIO_OAUTH_AUTH_ENDPOINT);
}
std::string oauth_token_endpoint() {
    return setting("TAVIX_STUDIO_OAUTH_TOKEN_ENDPOINT", TAVIX_STUDIO_OAUTH_TOKEN_ENDPOINT);
}
std::string account_service() {
    return setting("TAVIX_STUDIO_ACCOUNT_SERVICE", TAVIX_STUDIO_ACCOUNT_SERVICE);
}
std::string terms_url() {
    return TAVIX_STUDIO_TERMS_URL;
}

// The channel is the path segment after "/update/" in the endpoint: ".../update/beta/{{target}}"
// gives "beta" and a line starting "TAVIX_STUDIO_CHANNEL=beta sh -c". An endpoint without that
// marker counts as stable.
std::string reinstall_line() {
    const std::string endpoint = update_endpoint_template();
    std::string channel = "stable";
    if (auto at = endpoint.find("/update/"); at != std::string::npos) {
        // 8 is the length of "/update/", so start is the first character of the channel.
        const auto start = at + 8;
        auto end = endpoint.find('/', start);
        if (auto again = endpoint.find("/update/", start); again != std::string::npos && again < end) end = again;
        // With no slash after the channel, the rest of the endpoint is taken as its name.
        channel = endpoint.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    std::string line = fmt::format("sh -c \"$(curl -fsSL {}/install.sh)\"", release_host());
    if (channel != "stable") line = fmt::format("TAVIX_STUDIO_CHANNEL={} {}", channel, line);
    return line;
}

} // namespace tavix::studio::build_info
