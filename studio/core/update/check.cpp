/*
 * Asks the update service which release it offers, keeps the answer in a JSON record and builds
 * the update notice from that record. The background loop runs refresh_if_stale, which stamps the
 * attempt and then calls check_now; a good answer replaces the whole record, while a failed one
 * leaves the stamp in place to hold off the next try. take_notice uses the record alone, without
 * the network, and saves that an audience was told before it returns the text. The record file is
 * the state that these paths share.
 */
#include "studio/core/update/check.hpp"
#include "studio/core/rt/rt.hpp"

#include "common/atomic_file.hpp"
#include "common/json/json.hpp"
#include "common/time.hpp"
#include "studio/core/build_info/build_info.hpp"
#include "studio/core/http/client.hpp"
#include "studio/core/store/studio_state.hpp"
#include "studio/core/update/semver.hpp"

#include <system_error>

#include <fmt/format.h>

namespace tavix::studio::update {
namespace fs = std::filesystem;
using json::Json;

namespace {

std::uint64_t now_seconds() {
    return tavix::now_ms() / 1000;
}

std::uint64_t distance(std::uint64_t a, std::uint64_t b) {
    // The smaller value is taken from the larger because an unsigned difference would wrap: a
    // stamp an hour ahead of the clock gives 3600, not a number near 2^64.
    return a > b ? a - b : b - a;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes behind the inserted text, so a replacement that contains `from` is not
    // replaced again. `from` must not be empty, as an empty text matches everywhere.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::optional<Record> decode(const Json& v) {
    if (!v.is_object()) return std::nullopt;
    auto u64 = [&](const char* key) -> std::optional<std::uint64_t> {
        auto it = v.find(key);
        if (it == v.end() || !it->is_number_unsigned()) return std::nullopt;
        return it->get<std::uint64_t>();
    };
    auto flag = [&](const char* key) -> std::optional<bool> {
        auto it = v.find(key);
        if (it == v.end() || !it->is_boolean()) return std::nullopt;
        return it->get<bool>();
    };
    Record r;
    auto checked = u64("checkedAt");
    auto cli = flag("shownCli");
    auto mcp = flag("shownMcp");
    // These three members are required. Below, a missing `attemptedAt` stays 0 and a missing or
    // null `latest` stays empty, but a wrong type in either rejects the whole record.
    if (!checked || !cli || !mcp) return std::nullopt;
    r.checked_at = *checked;
    r.shown_cli = *cli;
    r.shown_mcp = *mcp;
    if (auto it = v.find("attemptedAt"); it != v.end()) {
        if (!it->is_number_unsigned()) return std::nullopt;
        r.attempted_at = it->get<std::uint64_t>();
    }
    if (auto it = v.find("latest"); it != v.end() && !it->is_null()) {
        if (!it->is_string()) return std::nullopt;
        r.latest = it->get<std::string>();
    }
    return r;
}

// The record's members in their order, pretty-printed as every data-folder file is.
std::string encode(const Record& r) {
    std::string latest = "null";
    if (r.latest) {
        latest.clear();
        // The version text comes from the service, so it is quoted as JSON; a quotation mark in it
        // would otherwise break the file.
        json::append_quoted(latest, *r.latest);
    }
    return fmt::format("{{\n  \"checkedAt\": {},\n  \"attemptedAt\": {},\n  \"latest\": {},\n  \"shownCli\": {},\n"
                       "  \"shownMcp\": {}\n}}",
                       r.checked_at, r.attempted_at, latest, r.shown_cli, r.shown_mcp);
}

} // namespace

std::string endpoint_url() {
    std::string url = build_info::update_endpoint_template();
    replace_all(url, "{{target}}", "linux");
    replace_all(url, "{{arch}}", "x86_64");
    replace_all(url, "{{bundle_type}}", "appimage");
    replace_all(url, "{{current_version}}", build_info::product_version());
    return url;
}

fs::path record_path(const fs::path& data_dir) {
    const std::string endpoint = build_info::update_endpoint_template();
    std::string channel = "stable";
    if (auto at = endpoint.find("/update/"); at != std::string::npos) {
        const auto start = at + std::string_view("/update/").size();
        // "/update/beta/x" gives "beta". With no further slash, find returns npos, the count
        // becomes larger than the rest, and substr stops at the end of the text.
        channel = endpoint.substr(start, endpoint.find('/', start) - start);
    }
    return data_dir / fmt::format("update-check-{}.json", channel);
}

Record read(const fs::path& data_dir) {
    return store::read_json_or_default<Record>(record_path(data_dir), decode);
}

Status write(const fs::path& data_dir, const Record& record) {
    std::error_code ec;
    fs::create_directories(data_dir, ec); // a failure shows in the write's own error
    return write_file_atomic(record_path(data_dir), encode(record));
}

bool is_newer(std::string_view candidate, std::string_view own) {
    return semver::is_newer(candidate, own);
}

rt::Task<Result<std::optional<std::string>>> check_now(fs::path data_dir) {
    const std::string url = endpoint_url();
    auto request = [url] {
        http::GetOptions options;
        options.timeout = kRequestLimit;
        return http::get(url, options);
    };
    auto response = co_await rt::blocking(std::move(request));
    // Every failure from here to the parsed version returns before the write, so a failed check
    // leaves the record as it was.
    if (!response) {
        if (response.error().kind == http::FailureKind::Client)
            co_return fail(fmt::format("update check client: {}", response.error().text));
        co_return fail(fmt::format("could not reach the update service: {}", response.error().text));
    }
    if (response->status < 200 || response->status > 299)
        co_return fail(fmt::format("the update service answered {}", http::status_text(response->status)));
    auto parsed = json::parse(response->body);
    if (!parsed)
        co_return fail(fmt::format("the update service's answer does not parse: {}", parsed.error().to_string()));
    auto version = parsed->is_object() ? parsed->find("version") : parsed->end();
    if (!parsed->is_object() || version == parsed->end() || !version->is_string()) {
        co_return fail("the update service's answer does not parse: the member `version` (a string) is missing");
    }
    const std::string latest = version->get<std::string>();
    // Both flags start again at false, so each audience is told once more after every successful
    // check, even about the same version. The record is stored for an older or unreadable version
    // too, which lets the check count as fresh.
    Record record{now_seconds(), 0, latest, false, false};
    if (auto written = write(data_dir, record); !written) co_return std::unexpected(written.error());
    if (is_newer(latest, build_info::product_version())) co_return std::optional<std::string>(latest);
    co_return std::optional<std::string>();
}

rt::Task<void> refresh_if_stale(fs::path data_dir) {
    Record record = read(data_dir);
    const std::uint64_t now = now_seconds();
    // A check 23 hours ago (82,800 s) stops here, and so does one 25 hours ago with an attempt
    // 1,800 s ago. An `attempted_at` of 0 lies so far back that it never holds a check off.
    if (distance(now, record.checked_at) < kFreshSeconds || distance(now, record.attempted_at) < kRetrySeconds)
        co_return;
    // The stamp is saved before the request, so an attempt that fails or is cut short still counts
    // for the hour. If it cannot be saved, no request is made, or each pass would ask again.
    record.attempted_at = now;
    if (!write(data_dir, record)) co_return;
    (void)co_await check_now(data_dir); // failures wait for the next pass
}

void start_refresh_loop(fs::path data_dir) {
    // The folder is a parameter, not a capture: parameters live in the coroutine's frame, while
    // captures would go with the lambda object at the end of this statement.
    rt::spawn([](fs::path dir) -> rt::Task<void> {
        for (;;) {
            co_await refresh_if_stale(dir);
            co_await rt::sleep_for(kLoopPause);
        }
    }(std::move(data_dir)));
}

std::optional<std::string> take_notice(const fs::path& data_dir, Audience audience) {
    Record record = read(data_dir);
    // A reference into `record`, so that setting it below changes what is written.
    bool& shown = audience == Audience::Cli ? record.shown_cli : record.shown_mcp;
    const std::string own(build_info::product_version());
    // The comparison is made again with the running version, so a record from before an upgrade
    // gives no notice afterwards.
    if (!record.latest || shown || !is_newer(*record.latest, own)) return std::nullopt;
    shown = true;
    if (!write(data_dir, record)) return std::nullopt;
    return fmt::format("Tavix Studio {} is available (you have {}): run {} upgrade", *record.latest, own,
                       build_info::program_name());
}

} // namespace tavix::studio::update
