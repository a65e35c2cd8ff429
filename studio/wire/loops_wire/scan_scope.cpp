/*
 * Decides which paths a rule map selects, edits that map and joins paged snapshots. Selecting and
 * editing share one ancestor test in opposite directions: a rule's key against the queried path,
 * or a change's path against each rule's key.
 */
#include "studio/wire/loops_wire/scan_scope.hpp"

#include <utility>

namespace tavix::studio::loops_wire {

namespace {

// `key` equals `path` or names one of its ancestors; the empty key covers every path.
bool covers(std::string_view key, std::string_view path) {
    if (key.empty() || key == path) return true;
    // The '/' check keeps siblings apart: "src" covers "src/a" but not "srcgen". The size check
    // comes first, so the index stays in range.
    return path.size() > key.size() && path.starts_with(key) && path[key.size()] == '/';
}

} // namespace

bool selects(const ScanScopeRules& rules, std::string_view path) {
    // With "" true and "src" false, "src/a" is excluded and "doc" selected.
    const std::pair<const std::string, bool>* longest = nullptr;
    for (const auto& rule : rules)
        if (covers(rule.first, path) && (!longest || rule.first.size() > longest->first.size())) longest = &rule;
    return longest && longest->second;
}

void apply_change(ScanScopeRules& rules, const ScanScopeChange& change) {
    std::erase_if(rules, [&](const auto& rule) { return covers(change.path, rule.first); });
    rules[change.path] = change.selected;
}

ScanScopeSnapshot join_page(ScanScopeSnapshot so_far, ScanScopeSnapshot page) {
    so_far.folders.insert(so_far.folders.end(), std::make_move_iterator(page.folders.begin()),
                          std::make_move_iterator(page.folders.end()));
    page.folders = std::move(so_far.folders);
    return page;
}

} // namespace tavix::studio::loops_wire
