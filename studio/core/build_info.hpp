#pragma once
// Constants of the build: the product's name, version and application identifier, and the
// addresses and key of the outside services the program talks to. The service settings are
// CMake cache values; each has an environment override so that tests can point the program
// at loopback fakes.
#include <string>
#include <string_view>

namespace tavix::studio::build_info {

std::string_view product_name();           // "Tavix Studio"
std::string_view program_name();           // "tavix-studio"
std::string_view product_version();        // the release's version, e.g. "0.3.0"
std::string_view source_package_version(); // the source package's own version
std::string_view app_identifier();         // reverse-DNS name of the data folder and desktop entry

// The update service's address template, with {{target}}, {{arch}}, {{bundle_type}} and
// {{current_version}}. Override: TAVIX_STUDIO_UPDATE_ENDPOINT.
std::string update_endpoint_template();
// The updater's signature public key (base64 of a minisign public-key text). Override:
// TAVIX_STUDIO_UPDATER_PUBKEY.
std::string updater_public_key();
// Where the install script of the latest release is fetched from. Override:
// TAVIX_STUDIO_RELEASE_HOST.
std::string release_host();

// The analytics project key and the crash-report address; they hold a placeholder with
// "REPLACE" in it until a release build sets them, which keeps both off.
std::string analytics_key();
std::string crash_report_dsn();
// The analytics ingestion address handed to the model server.
std::string analytics_host();

} // namespace tavix::studio::build_info
