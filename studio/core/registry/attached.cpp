/*
 * Decides what a desktop start does with a folder by asking the instance that holds it.
 * desktop_outcome looks the holder up in the registry, and for a served one sends a single HTTP
 * question through tab_attached and ask_attached. Errors travel up as text as far as tab_attached,
 * which turns them into a yes, so doubt ends in a refusal and not in a second view of the page.
 */
#include "studio/core/registry/attached.hpp"

#include "common/json/codec.hpp"
#include "common/log.hpp"
#include "studio/core/http/client.hpp"
#include "studio/core/registry/registry.hpp"

#include <fmt/format.h>

namespace tavix::studio::registry {
namespace {
struct Attachment {
    bool attached = false;
};
} // namespace
} // namespace tavix::studio::registry

// A specialization has to stand in a namespace that encloses tavix::json, so the registry
// namespace is closed above and opened again below. It must also come before from_text<Attachment>
// is used.
template <> struct tavix::json::Record<tavix::studio::registry::Attachment> {
    using T = tavix::studio::registry::Attachment;
    static constexpr std::string_view name = "Attachment";
    // The member has no default for absence: an answer of {} is a reading error, not false.
    static constexpr auto fields = entries(field<&T::attached>("attached"));
};

namespace tavix::studio::registry {

std::string attached_address(const Page& page) {
    std::string_view address = page.address;
    while (address.ends_with('/')) address.remove_suffix(1);
    return std::string(address) + "/api/attached";
}

Result<bool> ask_attached(const Page& page) {
    const std::string address = attached_address(page);
    http::GetOptions options;
    options.timeout = kAttachedLimit;
    options.connect_timeout = kAttachedLimit;
    options.no_proxy = true;
    if (page.token) options.headers.push_back("Authorization: Bearer " + *page.token);
    auto got = http::get(address, options);
    if (!got) return fail(got.error().text);
    // Checked before the body is read, so a 401 is reported by its status and not as a badly
    // formed answer.
    if (got->status >= 400) return fail(fmt::format("{} from {}", http::status_text(got->status), address));
    auto answer = json::from_text<Attachment>(got->body);
    if (!answer) return fail(answer.error().to_string());
    return answer->attached;
}

bool tab_attached(const Page& page) {
    auto attached = ask_attached(page);
    if (attached) return *attached;
    log_plain("asking {} whether a tab shows it: {}", page.address, attached.error());
    return true;
}

DesktopOutcome desktop_outcome(const std::filesystem::path& workspace) {
    auto found = holder(workspace);
    // A free folder and a holder with its own window both start normally, and neither causes a
    // request.
    if (!found) return Normal{};
    auto page = found->entry.page();
    if (!page) return Normal{};
    if (tab_attached(*page)) return Refuse{fmt::format("already running at {}", page->address)};
    return Attach{std::move(*page)};
}

} // namespace tavix::studio::registry
