#include "studio/core/mcp/run_pages/run_pages.hpp"

#include "common/crypto/crypto.hpp"
#include "studio/core/paths/compare.hpp"

#include <algorithm>
#include <compare>

#include <fmt/format.h>

namespace tavix::studio::mcp::run_pages {

namespace {

constexpr std::uint32_t kCursorVersion = 1;

// ---- units ------------------------------------------------------------------------------------

enum class Kind { Head, Project, Component, Unanswered, ContinueWith };

struct Part {
    Kind kind = Kind::Head;
    std::string name{};      // component
    std::uint64_t index = 0; // unanswered

    bool operator==(const Part&) const = default;
    std::strong_ordering operator<=>(const Part& o) const {
        if (auto c = kind <=> o.kind; c != 0) return c;
        if (kind == Kind::Component) return name.compare(o.name) <=> 0;
        if (kind == Kind::Unanswered) return index <=> o.index;
        return std::strong_ordering::equal;
    }
    Json value() const {
        switch (kind) {
        case Kind::Head:
            return "head";
        case Kind::Project:
            return "project";
        case Kind::Component:
            return Json{{"component", name}};
        case Kind::Unanswered:
            return Json{{"unanswered", index}};
        case Kind::ContinueWith:
            return "continueWith";
        }
        return "head";
    }
    static std::optional<Part> read(const Json& v) {
        if (v.is_string()) {
            const auto& s = v.get_ref<const std::string&>();
            if (s == "head") return Part{Kind::Head};
            if (s == "project") return Part{Kind::Project};
            if (s == "continueWith") return Part{Kind::ContinueWith};
            return std::nullopt;
        }
        if (!v.is_object() || v.size() != 1) return std::nullopt;
        if (auto c = v.find("component"); c != v.end() && c->is_string())
            return Part{Kind::Component, c->get<std::string>()};
        if (auto u = v.find("unanswered"); u != v.end() && u->is_number_unsigned())
            return Part{Kind::Unanswered, {}, u->get<std::uint64_t>()};
        return std::nullopt;
    }
};

struct Key {
    std::uint64_t created_at = 0;
    std::string run_id;
    Part part;
    std::uint64_t piece = 0;

    // Newer runs first, then run id, part and piece.
    std::strong_ordering operator<=>(const Key& o) const {
        if (auto c = o.created_at <=> created_at; c != 0) return c;
        if (auto c = run_id.compare(o.run_id) <=> 0; c != 0) return c;
        if (auto c = part <=> o.part; c != 0) return c;
        return piece <=> o.piece;
    }
    bool operator==(const Key& o) const { return (*this <=> o) == 0; }
};

struct Unit {
    Key key;
    std::optional<std::string> cut;
    Json value;
    std::optional<Json> whole;
    std::size_t view = 0;
    std::size_t pieces = 1;
};

std::string fingerprint(std::string_view bytes) {
    const auto digest = crypto::sha256(bytes);
    return crypto::base64url_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

bool continuation_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

void units_of(std::vector<Unit>& out, const RunView& view, std::size_t view_index, Part part, const Json& value,
              std::uint64_t budget) {
    auto has_outcome = [&](const char* member) {
        auto it = value.find(member);
        return it != value.end() && !it->is_null();
    };
    bool cut = false;
    std::string text;
    if (value.is_object() && (has_outcome("result") || has_outcome("error"))) {
        text = json::to_compact(value);
        cut = text.size() > budget / 4;
    }
    if (!cut) {
        out.push_back(Unit{Key{view.created_at, view.run_id, std::move(part), 0}, std::nullopt, value, std::nullopt,
                           view_index, 1});
        return;
    }
    std::vector<Json> pieces;
    Json first = value;
    first.erase("result");
    first.erase("error");
    pieces.push_back(std::move(first));
    for (const auto& [member, text_member] : {std::pair{"result", "resultText"}, std::pair{"error", "errorText"}}) {
        if (!has_outcome(member)) continue;
        for (auto& chunk : chunks(json::to_compact(value[member]), std::max<std::uint64_t>(1, budget / 8))) {
            Json piece{{text_member, std::move(chunk)}};
            if (auto c = value.find("component"); c != value.end()) piece["component"] = *c;
            pieces.push_back(std::move(piece));
        }
    }
    const std::string print = fingerprint(text);
    const std::size_t count = pieces.size();
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(Unit{Key{view.created_at, view.run_id, part, i}, print, std::move(pieces[i]),
                           i == 0 ? std::optional<Json>(value) : std::nullopt, view_index, count});
}

std::vector<Unit> all_units(const std::vector<RunView>& views, std::uint64_t budget) {
    std::vector<Unit> out;
    for (std::size_t v = 0; v < views.size(); ++v) {
        const RunView& view = views[v];
        units_of(out, view, v, Part{Kind::Head}, Json(), budget);
        if (view.project) units_of(out, view, v, Part{Kind::Project}, *view.project, budget);
        for (const auto& c : view.components) {
            std::string name;
            if (c.is_object())
                if (auto n = c.find("component"); n != c.end() && n->is_string()) name = n->get<std::string>();
            units_of(out, view, v, Part{Kind::Component, std::move(name)}, c, budget);
        }
        for (std::size_t i = 0; i < view.unanswered.size(); ++i)
            units_of(out, view, v, Part{Kind::Unanswered, {}, i}, view.unanswered[i], budget);
        if (view.continue_with) units_of(out, view, v, Part{Kind::ContinueWith}, *view.continue_with, budget);
    }
    return out;
}

// ---- cursors ----------------------------------------------------------------------------------

struct Cursor {
    std::string tool;
    std::string project;
    std::optional<std::string> run;
    Key after;
    std::optional<std::string> cut;
};

// Written by hand: a cursor keeps its members in this order.
std::string cursor_text(const Cursor& c) {
    std::string out = fmt::format("{{\"version\":{},\"tool\":", kCursorVersion);
    json::append_quoted(out, c.tool);
    out += ",\"project\":";
    json::append_quoted(out, c.project);
    out += ",\"run\":";
    if (c.run)
        json::append_quoted(out, *c.run);
    else
        out += "null";
    out += fmt::format(",\"after\":{{\"createdAt\":{},\"runId\":", c.after.created_at);
    json::append_quoted(out, c.after.run_id);
    out += ",\"part\":" + json::to_compact(c.after.part.value());
    out += fmt::format(",\"piece\":{}}}", c.after.piece);
    if (c.cut) {
        out += ",\"cut\":";
        json::append_quoted(out, *c.cut);
    }
    out += '}';
    return out;
}

std::optional<Cursor> read_cursor(const std::string& text) {
    auto bytes = crypto::base64url_decode(text);
    // Only the one canonical spelling of the bytes is a cursor.
    if (!bytes || crypto::base64url_encode(*bytes) != text) return std::nullopt;
    auto parsed = json::parse(*bytes);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& v = *parsed;
    auto string_member = [&](const Json& o, const char* key) -> std::optional<std::string> {
        auto it = o.find(key);
        if (it == o.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto version = v.find("version");
    if (version == v.end() || !version->is_number_unsigned() || version->get<std::uint64_t>() != kCursorVersion)
        return std::nullopt;
    Cursor c;
    auto tool = string_member(v, "tool");
    auto project = string_member(v, "project");
    if (!tool || (*tool != "read_run" && *tool != "read_project_runs") || !project) return std::nullopt;
    c.tool = *tool;
    c.project = *project;
    for (const char* key : {"run", "cut"}) {
        auto it = v.find(key);
        if (it == v.end() || it->is_null()) continue;
        if (!it->is_string()) return std::nullopt;
        (std::string_view(key) == "run" ? c.run : c.cut) = it->get<std::string>();
    }
    auto after = v.find("after");
    if (after == v.end() || !after->is_object()) return std::nullopt;
    auto created = after->find("createdAt");
    auto piece = after->find("piece");
    auto part = after->find("part");
    auto run_id = string_member(*after, "runId");
    if (created == after->end() || !created->is_number_unsigned() || piece == after->end() ||
        !piece->is_number_unsigned() || part == after->end() || !run_id)
        return std::nullopt;
    auto read_part = Part::read(*part);
    if (!read_part) return std::nullopt;
    c.after = Key{created->get<std::uint64_t>(), *run_id, std::move(*read_part), piece->get<std::uint64_t>()};
    return c;
}

ToolError refusal(FailureClass klass, std::string_view reason, Tool tool) {
    return ToolError::of(klass, fmt::format("{}; call {} again without cursor", reason, tool_name(tool)));
}

// ---- pages ------------------------------------------------------------------------------------

Json shell(const RunView& view) {
    Json out = view.head;
    out["project"] = Json();
    out["components"] = Json::array();
    return out;
}

void absorb(Json& target, const Json& piece) {
    if (!target.is_object() || !piece.is_object()) {
        target = piece;
        return;
    }
    for (auto it = piece.begin(); it != piece.end(); ++it) {
        auto found = target.find(it.key());
        if (found == target.end()) {
            target[it.key()] = it.value();
        } else if (found->is_string() && it->is_string() && it.key().ends_with("Text")) {
            found->get_ref<std::string&>() += it->get_ref<const std::string&>();
        }
    }
}

void place(Json& run, const Part& part, const Json& value) {
    switch (part.kind) {
    case Kind::Head:
        return;
    case Kind::Project:
        if (!run.contains("project")) run["project"] = Json();
        absorb(run["project"], value);
        return;
    case Kind::Component: {
        if (!run.contains("components")) run["components"] = Json::array();
        Json& list = run["components"];
        if (list.is_array() && !list.empty()) {
            Json& last = list.back();
            if (last.is_object())
                if (auto c = last.find("component"); c != last.end() && c->is_string() && *c == part.name) {
                    absorb(last, value);
                    return;
                }
        }
        if (list.is_array()) list.push_back(value);
        return;
    }
    case Kind::Unanswered: {
        if (!run.contains("unanswered")) run["unanswered"] = Json::array();
        Json& list = run["unanswered"];
        if (list.is_array()) list.push_back(value);
        return;
    }
    case Kind::ContinueWith:
        run["continueWith"] = value;
        return;
    }
}

struct Pager {
    Tool tool;
    const std::vector<RunView>& views;
    const std::vector<Unit>& units;
    std::string project_print;
    std::optional<std::string> expected_run;

    Json page_of(std::size_t start, std::size_t end) const {
        Json page;
        if (start >= end) {
            if (tool == Tool::ReadProjectRuns) return Json{{"runs", Json::array()}};
            return views.empty() ? Json::object() : shell(views.front());
        }
        std::vector<Json> runs;
        std::optional<std::size_t> open_view;
        for (std::size_t p = start; p < end;) {
            const Unit& u = units[p];
            if (!open_view || *open_view != u.view) {
                runs.push_back(shell(views[u.view]));
                open_view = u.view;
            }
            const std::size_t last = p + u.pieces - 1;
            if (u.whole && last < end && units[last].view == u.view && units[last].key.part == u.key.part) {
                place(runs.back(), u.key.part, *u.whole);
                p += u.pieces;
            } else {
                place(runs.back(), u.key.part, u.value);
                ++p;
            }
        }
        if (tool == Tool::ReadRun) {
            page = std::move(runs.back());
        } else {
            page = Json{{"runs", Json::array()}};
            for (auto& r : runs) page["runs"].push_back(std::move(r));
        }
        if (end < units.size()) page["nextCursor"] = next_cursor(end);
        return page;
    }

    std::string next_cursor(std::size_t end) const {
        const Unit& last = units[end - 1];
        const Unit& next = units[end];
        Cursor c{std::string(tool_name(tool)), project_print, expected_run, last.key, std::nullopt};
        if (last.cut && next.cut && next.key.part == last.key.part && next.view == last.view) c.cut = last.cut;
        return crypto::base64url_encode(cursor_text(c));
    }
};

} // namespace

std::string_view tool_name(Tool tool) {
    return tool == Tool::ReadRun ? "read_run" : "read_project_runs";
}

std::vector<std::string> chunks(std::string_view text, std::size_t size) {
    size = std::max<std::size_t>(size, 1);
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = std::min(text.size(), at + size);
        while (end > at && end < text.size() && continuation_byte(text[end])) --end;
        if (end == at) {
            end = at + 1;
            while (end < text.size() && continuation_byte(text[end])) ++end;
        }
        out.emplace_back(text.substr(at, end - at));
        at = end;
    }
    return out;
}

RunView RunView::of(Json value) {
    RunView view;
    if (!value.is_object()) value = Json::object();
    auto take = [&](const char* key) -> std::optional<Json> {
        auto it = value.find(key);
        if (it == value.end()) return std::nullopt;
        Json out = std::move(*it);
        value.erase(it);
        return out;
    };
    if (auto p = take("project"); p && !p->is_null()) view.project = std::move(*p);
    if (auto c = take("components"); c && c->is_array()) view.components = std::move(c->get_ref<Json::array_t&>());
    if (auto u = take("unanswered"); u && u->is_array()) view.unanswered = std::move(u->get_ref<Json::array_t&>());
    view.continue_with = take("continueWith");
    Json counts = Json::object();
    auto count = [&](const Json& scope) {
        if (!scope.is_object()) return;
        auto s = scope.find("status");
        if (s == scope.end() || !s->is_string()) return;
        const std::string& word = s->get_ref<const std::string&>();
        counts[word] = (counts.contains(word) ? counts[word].get<std::uint64_t>() : 0) + 1;
    };
    if (view.project) count(*view.project);
    for (const auto& c : view.components) count(c);
    value["counts"] = std::move(counts);
    if (auto c = value.find("createdAt"); c != value.end() && c->is_number_unsigned())
        view.created_at = c->get<std::uint64_t>();
    if (auto r = value.find("runId"); r != value.end() && r->is_string()) view.run_id = r->get<std::string>();
    view.head = std::move(value);
    return view;
}

bool before(const RunView& a, const RunView& b) {
    if (a.created_at != b.created_at) return a.created_at > b.created_at;
    return a.run_id < b.run_id;
}

std::expected<Json, ToolError> answer(Tool tool, std::vector<RunView> views, const std::filesystem::path& project,
                                      const std::optional<std::string>& cursor, std::uint64_t budget) {
    std::sort(views.begin(), views.end(), before);
    const std::vector<Unit> units = all_units(views, budget);
    Pager pager{tool, views, units, fingerprint(paths::text(project)), std::nullopt};
    if (tool == Tool::ReadRun && !views.empty()) pager.expected_run = views.front().run_id;

    std::size_t start = 0;
    if (cursor) {
        auto c = read_cursor(*cursor);
        if (!c) return std::unexpected(refusal(FailureClass::Malformed, "the cursor is malformed", tool));
        if (c->tool != tool_name(tool))
            return std::unexpected(refusal(FailureClass::Rejected,
                                           fmt::format("the cursor belongs to {}, not {}", c->tool, tool_name(tool)),
                                           tool));
        if (c->project != pager.project_print)
            return std::unexpected(refusal(FailureClass::Rejected, "the cursor belongs to another project", tool));
        if (c->run != pager.expected_run)
            return std::unexpected(refusal(FailureClass::Rejected, "the cursor belongs to another run", tool));
        if (c->cut) {
            const bool same = std::any_of(units.begin(), units.end(), [&](const Unit& u) {
                return u.key.run_id == c->after.run_id && u.key.part == c->after.part && u.cut == c->cut;
            });
            if (!same)
                return std::unexpected(refusal(FailureClass::Rejected, "a scope this read was cutting changed", tool));
        }
        start = static_cast<std::size_t>(
            std::partition_point(units.begin(), units.end(), [&](const Unit& u) { return u.key <= c->after; }) -
            units.begin());
    }

    const std::size_t n = units.size();
    if (start >= n) return pager.page_of(start, start);
    auto fits = [&](std::size_t end) { return json::to_compact(pager.page_of(start, end)).size() <= budget; };
    // Doubling first: the pages tried stay within about twice the budget, however many units
    // the store holds.
    std::size_t lo = start + 1, hi = n, best = start + 1;
    for (std::size_t step = 1;; step *= 2) {
        const std::size_t end = start + 1 + step;
        if (end > n) break;
        if (!fits(end)) {
            hi = end - 1;
            break;
        }
        best = end;
        lo = end + 1;
    }
    while (lo <= hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (fits(mid)) {
            best = mid;
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    return pager.page_of(start, best);
}

std::expected<Json, ToolError> run_page(RunView view, const std::filesystem::path& project,
                                        const std::optional<std::string>& cursor, std::uint64_t budget) {
    std::vector<RunView> views;
    views.push_back(std::move(view));
    return answer(Tool::ReadRun, std::move(views), project, cursor, budget);
}

} // namespace tavix::studio::mcp::run_pages
