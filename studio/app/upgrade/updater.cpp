/*
 * Fills the build's endpoint template, asks the service for a release and, once the package's
 * signature holds, swaps the downloaded package in for the AppImage file. Settings pass from
 * settings_of_this_build through Updater::create, which insists on a key. Both operations are
 * const and keep nothing between calls, so the caller carries the Update that check returns into
 * download_and_install.
 */
#include "studio/app/upgrade/updater.hpp"

#include "common/atomic_file.hpp"
#include "common/json/json.hpp"
#include "studio/app/upgrade/minisign.hpp"
#include "studio/core/build_info/build_info.hpp"
#include "studio/core/http/client.hpp"
#include "studio/core/update/semver.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include <fmt/format.h>

namespace tavix::studio::app::upgrade {
namespace fs = std::filesystem;
using json::Json;

namespace {

constexpr std::chrono::milliseconds kCheckLimit{30'000};
constexpr const char* kTarget = "linux";
constexpr const char* kArch = "x86_64";
constexpr const char* kBundle = "appimage";

// The search resumes behind the inserted text, so a value that itself contains `from` is not
// expanded again and the loop ends. `from` must not be empty, because an empty pattern matches at
// every position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// A non-object, a missing member and a member of another type all give none, so callers need a
// single test.
std::optional<std::string> text_member(const Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

} // namespace

UpdaterSettings settings_of_this_build() {
    UpdaterSettings s;
    s.endpoint = build_info::update_endpoint_template();
    s.public_key = build_info::updater_public_key();
    s.current_version = std::string(build_info::product_version());
    // An unset and an empty APPIMAGE both leave the target unset: check still works then, while
    // download_and_install refuses.
    if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage) s.target = fs::path(appimage);
    return s;
}

Result<Updater> Updater::create(UpdaterSettings settings) {
    if (settings.public_key.empty()) return fail("the updater has no signature public key in this build");
    return Updater(std::move(settings));
}

Result<std::optional<Update>> Updater::check() const {
    std::string url = settings_.endpoint;
    // A template part "{{target}}/{{arch}}/{{bundle_type}}" becomes "linux/x86_64/appimage"; a
    // placeholder that the template lacks is simply skipped.
    replace_all(url, "{{target}}", kTarget);
    replace_all(url, "{{arch}}", kArch);
    replace_all(url, "{{bundle_type}}", kBundle);
    replace_all(url, "{{current_version}}", settings_.current_version);
    http::GetOptions options;
    options.timeout = kCheckLimit;
    auto response = http::get(url, options);
    if (!response) return fail(fmt::format("could not reach the update service: {}", response.error().text));
    // 204 lies inside the accepted 2xx range but carries no body, so it has to be handled before
    // the range test and the parser.
    if (response->status == 204) return std::optional<Update>();
    if (response->status < 200 || response->status > 299)
        return fail(fmt::format("the update service answered {}", http::status_text(response->status)));
    auto parsed = json::parse(response->body);
    if (!parsed) return fail(fmt::format("the update service's answer does not parse: {}", parsed.error().to_string()));
    auto version = text_member(*parsed, "version");
    if (!version) return fail("the update service's answer has no version");
    Update update;
    update.version = *version;
    // Points into `parsed`, which must stay alive while it is used. The address and signature come
    // from the top level or from a platform entry; the version is taken from the top level in both
    // cases.
    const Json* source = &*parsed;
    if (auto platforms = parsed->find("platforms"); platforms != parsed->end() && platforms->is_object()) {
        const std::string bundle_key = fmt::format("{}-{}-{}", kTarget, kArch, kBundle);
        const std::string plain_key = fmt::format("{}-{}", kTarget, kArch);
        // The key with the bundle type, "linux-x86_64-appimage", wins over the general
        // "linux-x86_64".
        auto entry = platforms->find(bundle_key);
        if (entry == platforms->end()) entry = platforms->find(plain_key);
        if (entry == platforms->end())
            return fail(fmt::format("the update service offers no package for {}", plain_key));
        source = &*entry;
    }
    auto package = text_member(*source, "url");
    auto signature = text_member(*source, "signature");
    if (!package || !signature) return fail("the update service's answer has no package address or signature");
    update.url = *package;
    update.signature = *signature;
    // Compared last, so an answer without an address or signature is reported as an error even
    // when its version is not newer.
    if (!update::semver::is_newer(update.version, settings_.current_version)) return std::optional<Update>();
    return std::optional<Update>(std::move(update));
}

Status Updater::download_and_install(const Update& update, const Chunk& on_chunk, const Finished& on_finish) const {
    // Tested before the request, so no package is fetched that could not be installed.
    if (!settings_.target) return fail("this copy is not an AppImage, so the updater cannot replace it");
    http::GetOptions options;
    options.on_piece = on_chunk;
    auto response = http::get(update.url, options);
    if (!response) return fail(fmt::format("the download failed: {}", response.error().text));
    if (response->status < 200 || response->status > 299)
        return fail(
            fmt::format("the download failed: the release host answered {}", http::status_text(response->status)));
    // Tells the caller that the transfer is over, not that the update succeeded: verification and
    // installation can still fail after it.
    if (on_finish) on_finish();
    // The whole package is in memory here and no file has been touched, so a bad signature returns
    // with the installed program unchanged.
    TAVIX_TRY_VOID(verify(response->body, update.signature, settings_.public_key));
    const fs::path target = *settings_.target;
    return replace_atomically(target, [&](const fs::path& temp) -> Status {
        TAVIX_TRY_VOID(write_file_synced(temp, response->body, 0755));
        // chmod is not subject to the umask, whereas a mode given at file creation is: under umask
        // 077, 0755 would shrink to 0700.
        if (::chmod(temp.c_str(), 0755) != 0) return fail(fmt::format("make {} executable", temp.string()));
        return {};
    });
}

} // namespace tavix::studio::app::upgrade
