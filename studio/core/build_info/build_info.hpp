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
// The one-line install command for builds that cannot replace themselves:
// sh -c "$(curl -fsSL <release host>/install.sh)", prefixed with TAVIX_STUDIO_CHANNEL=<channel>
// for a channel other than stable.
std::string reinstall_line();

// The analytics project key and the crash-report address; they hold a placeholder with
// "REPLACE" in it until a release build sets them, which keeps both off. Overrides:
// TAVIX_STUDIO_ANALYTICS_KEY, TAVIX_STUDIO_CRASH_REPORT_DSN. The address carries the
// crash-report service's key: never log or show it.
std::string analytics_key();
std::string crash_report_dsn();
// The analytics service's base address (batches go to "/batch/" under it), also handed to
// the model server. Override: TAVIX_STUDIO_ANALYTICS_HOST.
std::string analytics_host();

// Google sign-in: the desktop client's identifier and secret, and the authorization and token
// endpoints. Overrides: TAVIX_STUDIO_OAUTH_CLIENT_ID, TAVIX_STUDIO_OAUTH_CLIENT_SECRET,
// TAVIX_STUDIO_OAUTH_AUTH_ENDPOINT, TAVIX_STUDIO_OAUTH_TOKEN_ENDPOINT. The secret is never
// logged or shown.
std::string oauth_client_id();
std::string oauth_client_secret();
std::string oauth_auth_endpoint();
std::string oauth_token_endpoint();
// The account service that e-mails sign-in codes; "email/start" and "email/verify" go under
// it. Override: TAVIX_STUDIO_ACCOUNT_SERVICE.
std::string account_service();
// The terms and conditions page every sign-in status carries.
std::string terms_url();

} // namespace tavix::studio::build_info
