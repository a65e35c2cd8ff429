/*
 * Holds two mutex-guarded stores, one for components a user described and one for keys a user
 * discarded. Described entries are turned into rows afresh on each call, so a row gains its name
 * and path purely by growing older. Discards are kept apart from the rows: set checks a key
 * against rows the caller has gathered, and mark stamps the stored times onto such rows.
 */
#include "studio/mock/loops/described.hpp"

#include "studio/mock/loops/behaviour.hpp"

#include <algorithm>

namespace tavix::studio::tavix_studio_mock::loops {

namespace {
constexpr auto kMappingTime = std::chrono::seconds(2);

std::string trimmed(const std::string& s) {
    auto is_space = [](unsigned char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    auto b = std::find_if_not(s.begin(), s.end(), is_space);
    // The reverse search stops at the last kept character, and base() turns that into the position
    // just after it.
    auto e = std::find_if_not(s.rbegin(), s.rend(), is_space).base();
    // For text made only of spaces b is at the end and e at the beginning, so the test gives an
    // empty string instead of an inverted range.
    return b < e ? std::string(b, e) : std::string();
}
} // namespace

void DemoDescribed::add(const std::string& key, const std::string& definition) {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_) {
        if (e.key == key) return;
    }
    entries_.push_back({key, trimmed(definition), std::chrono::steady_clock::now()});
}

std::vector<records::ComponentRow> DemoDescribed::rows(const Behaviour& behaviour) {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    auto mapped = [&](const Described& e) { return now - e.added_at >= kMappingTime; };
    std::vector<std::string> files;
    // The scan's files are fetched only when some entry is old enough to show a path.
    if (std::any_of(entries_.begin(), entries_.end(), mapped)) files = behaviour.scan_files();
    std::vector<records::ComponentRow> out;
    for (const auto& e : entries_) {
        records::ComponentRow row;
        row.key = e.key;
        row.description = e.definition;
        row.definition = e.definition;
        row.origin = records::ComponentOrigin::User;
        row.role = records::Role::Central;
        if (mapped(e)) {
            row.name = e.key;
            // The key "gift-cards" is shown as "gift cards".
            std::replace(row.name.begin(), row.name.end(), '-', ' ');
            if (!files.empty()) row.paths.push_back(files.front());
        }
        out.push_back(std::move(row));
    }
    return out;
}

Status DemoDiscarded::set(const std::string& key, bool discard, const std::vector<records::ComponentRow>& rows) {
    if (std::none_of(rows.begin(), rows.end(), [&](const auto& r) { return r.key == key; }))
        return fail("Studio has no component named " + key);
    std::lock_guard lock(mutex_);
    if (discard) {
        auto secs =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
        // Discarding a key again replaces its earlier time, and a clock set before 1970 is stored
        // as 0.
        discarded_[key] = std::to_string(secs.count() > 0 ? secs.count() : 0);
    } else {
        discarded_.erase(key);
    }
    return {};
}

void DemoDiscarded::mark(std::vector<records::ComponentRow>& rows) {
    std::lock_guard lock(mutex_);
    for (auto& r : rows) {
        auto it = discarded_.find(r.key);
        // Both outcomes are assigned, so a row whose key was restored loses a time it already
        // carried.
        r.discarded_at = it == discarded_.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
}

} // namespace tavix::studio::tavix_studio_mock::loops
