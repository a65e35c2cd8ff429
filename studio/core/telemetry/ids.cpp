/*
 * Keeps the process ids, the salt and the project keys in globals with a mutex each, and makes the
 * UUIDs, time stamps and hashes built around them. The ids appear by themselves on first use, but
 * salt() never loads anything, so load_salt must run before any hash that has to match between
 * runs.
 */
#include "studio/core/telemetry/ids.hpp"

#include "common/crypto/crypto.hpp"
#include "studio/core/store/project_keys.hpp"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

#include <fmt/format.h>

namespace tavix::studio::telemetry {
namespace fs = std::filesystem;
namespace {

std::mutex g_ids_mutex;
std::optional<Ids> g_ids;
std::mutex g_salt_mutex;
std::optional<std::string> g_salt;

// Folders compared component by component, as paths.
struct PathLess {
    bool operator()(const fs::path& a, const fs::path& b) const { return a.compare(b) < 0; }
};
std::mutex g_keys_mutex;
// Lookup follows path elements without normalizing: "/a/b" and "/a//b" share an entry, while
// "/a/./b" gets its own.
std::map<fs::path, std::string, PathLess> g_keys;

std::string trim_ascii(std::string text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && blank(text.back())) text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && blank(text[start])) ++start;
    return text.substr(start);
}

} // namespace

std::string random_uuid() {
    std::string b;
    if (auto bytes = crypto::random_bytes(16)) {
        b = *bytes;
    } else {
        // The clock and the process id stand in when the system has no randomness to give.
        const auto since = std::chrono::system_clock::now().time_since_epoch();
        // A clock set before 1970 counts as zero, which keeps the unsigned conversion below from
        // wrapping.
        const auto nanos = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
        const unsigned __int128 count = static_cast<unsigned __int128>(nanos);
        const std::uint64_t pid = static_cast<std::uint64_t>(::getpid());
        // Multiplying by an odd number keeps different process ids different, so two processes
        // that read the same nanosecond still get different low words.
        const std::uint64_t low = static_cast<std::uint64_t>(count) ^ (pid * 2654435769ull);
        const std::uint64_t high = static_cast<std::uint64_t>(count >> 64) ^ pid;
        b.assign(16, '\0');
        for (int i = 0; i < 8; ++i) b[i] = static_cast<char>((low >> (8 * i)) & 0xff);
        // Bytes 12 to 15 stay zero on this path.
        for (int i = 0; i < 4; ++i) b[8 + i] = static_cast<char>((high >> (8 * i)) & 0xff);
    }
    // These two masks set the UUID version and variant: a byte 6 of 0xff becomes 0x4f, and a byte
    // 8 of 0xff becomes 0xbf.
    b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);
    const std::string hex = crypto::hex(b);
    return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4),
                       hex.substr(20));
}

// Replaces any earlier pair, so events sent before and after a second call carry different ids.
void init_ids() {
    Ids fresh{random_uuid(), random_uuid()};
    std::lock_guard lock(g_ids_mutex);
    g_ids = std::move(fresh);
}

Ids ids() {
    std::lock_guard lock(g_ids_mutex);
    if (!g_ids) g_ids = Ids{random_uuid(), random_uuid()};
    return *g_ids;
}

std::string iso_timestamp() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms_total = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // For example, 90,061,001 ms is day 1 with 3,661,001 ms left over, which prints as
    // 1970-01-02T01:01:01.001Z.
    const std::chrono::sys_days days{std::chrono::days(ms_total / 86'400'000)};
    const std::chrono::year_month_day date{days};
    const long long in_day = ms_total % 86'400'000;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), in_day / 3'600'000,
                       in_day / 60'000 % 60, in_day / 1000 % 60, in_day % 1000);
}

void load_salt(const fs::path& folder) {
    const fs::path file = folder / kSaltFileName;
    std::string value;
    {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        if (in) text << in.rdbuf();
        value = trim_ascii(text.str());
    }
    // A missing, unreadable or blank file all end here and get a new salt of 32 hex digits.
    if (value.empty()) {
        value = random_uuid();
        std::erase(value, '-');
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << value; // a failed write keeps the new salt for this run all the same
    }
    // Locked only after the file work, so salt() never waits for the disk.
    std::lock_guard lock(g_salt_mutex);
    g_salt = std::move(value);
}

std::string salt() {
    std::lock_guard lock(g_salt_mutex);
    return g_salt.value_or("");
}

std::string short_hash(const std::vector<std::string_view>& pieces) {
    std::string bytes;
    for (auto piece : pieces) {
        bytes.append(piece);
        // The zero byte marks where a piece ends; without it {"ab", "c"} and {"a", "bc"} would
        // hash the same.
        bytes.push_back('\0');
    }
    return crypto::sha256_hex(bytes).substr(0, 12);
}

std::string project_key_for(const fs::path& project) {
    // The lock is held while the key is computed, so threads asking for the same new folder
    // compute it once; requests for other folders wait as well.
    std::lock_guard lock(g_keys_mutex);
    auto it = g_keys.find(project);
    if (it != g_keys.end()) return it->second;
    std::string key = store::project_key(project);
    g_keys.emplace(project, key);
    return key;
}

} // namespace tavix::studio::telemetry
