/*
 * Answers what the build fixed about the program: names, versions, identifier and service
 * addresses. The update endpoint, the updater key and the release host go through one helper that
 * looks at the environment on every call, so a changed variable shows at the next call; the other
 * values come straight from the compile definitions.
 */
#include "studio/core/build_info.hpp"

#include <cstdlib>

namespace tavix::studio::build_info {
namespace {

// A variable that is set but empty still wins over the built-in value, since only a null result
// falls through.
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
    return TAVIX_STUDIO_ANALYTICS_KEY;
}
std::string crash_report_dsn() {
    return TAVIX_STUDIO_CRASH_REPORT_DSN;
}
std::string analytics_host() {
    return TAVIX_STUDIO_ANALYTICS_HOST;
}

} // namespace tavix::studio::build_info
