#pragma once
// Read-only questions about one component of a loops view: its findings (issue rows that
// stand on their own, without a parent), whether any finding shows a misbehaviour a caller
// cares about, and what the check of one declared invariant came to.
#include "studio/core/loop_runner/view.hpp"
#include "studio/wire/pipeline/invariants.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavix::studio::loops_view {

// The component's issue rows without a parent, in the server's order.
std::vector<const records::IssueRow*> findings(const loop_runner::LoopsView& view, std::string_view key);

// Some finding is a product bug (any spec snapshot) or a violation of the current spec
// found from a trace and not judged harmless, passes `accept`, and no closed fixed-bug row
// names it.
bool misbehaves(const loop_runner::LoopsView& view, std::string_view key,
                const std::function<bool(const records::IssueRow&)>& accept);

// The check of one property: "violated" from the first current violation naming it, "holds"
// when there is none and the spec counts as checked, else nothing.
std::optional<std::pair<std::string, pipeline::PropertyCheck>>
property_checks(const std::vector<records::IssueRow>& issues, const records::SpecRow<json::Json>& spec, bool checked,
                const std::string& name);

} // namespace tavix::studio::loops_view
