/*
 * Cuts runs into ordered units (a head, scopes or slices of them, folders gone without, a
 * continuation) and packs as many consecutive units as the byte budget takes into one JSON page.
 * RunView::of splits a run's JSON into its head and parts; answer sorts the views, has all_units
 * list their units, finds where the cursor left off and searches for the longest page that fits,
 * which Pager builds. Nothing is kept between calls: the units are made anew, and the cursor
 * carries the key of the last unit shown. That works because the unit list, Key's comparison and
 * before all follow one order, so a change to one of them must be made in the others.
 */
#include "studio/core/mcp/run_pages/run_pages.hpp"

#include "common/crypto/crypto.hpp"
#include "studio/core/paths/compare.hpp"

#include <algorithm>
#include <compare>
#include <variant>

#include <fmt/format.h>

namespace tavix::studio::mcp::run_pages {

namespace {

// read_cursor takes this number alone, so raising it turns cursors already handed out into
// malformed ones.
constexpr std::uint32_t kCursorVersion = 1;

// ---- units ------------------------------------------------------------------------------------

enum class Kind { Head, Project, Component, Unanswered, ContinueWith };

// Names a unit within its run. The order in which Kind declares its values is the order of the
// parts on a page, and cursors depend on it too.
struct Part {
    Kind kind = Kind::Head;
    std::string name{};      // component
    std::uint64_t index = 0; // unanswered

    // This compares all three members while the ordering below looks at the one its kind uses. The
    // two agree as long as name stays empty and index 0 for kinds that do not use them.
    bool operator==(const Part&) const = default;
    std::strong_ordering operator<=>(const Part& o) const {
        if (auto c = kind <=> o.kind; c != 0) return c;
        if (kind == Kind::Component) return name.compare(o.name) <=> 0;
        if (kind == Kind::Unanswered) return index <=> o.index;
        return std::strong_ordering::equal;
    }
    // The JSON form a cursor stores: a bare word for parts a run has once, a one-member object for
    // the others, such as {"unanswered":2} for the third folder. Part::read must take back
    // whatever this writes.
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
    // The inverse of value, for text that comes from a caller: an unknown word, an object with
    // extra members, or a negative or fractional index gives nothing, which read_cursor reports as
    // a malformed cursor.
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

// The place of a unit in the whole list. piece is 0 for an uncut unit and counts up from 0 through
// the pieces of a cut scope.
struct Key {
    std::uint64_t created_at = 0;
    std::string run_id;
    Part part;
    std::uint64_t piece = 0;

    // Newer runs first, then run id, part and piece.
    std::strong_ordering operator<=>(const Key& o) const {
        // The operands are swapped to put newer runs first: for runs created at 200 and 100, the
        // first compares 100 with 200 and comes out less.
        if (auto c = o.created_at <=> created_at; c != 0) return c;
        if (auto c = run_id.compare(o.run_id) <=> 0; c != 0) return c;
        if (auto c = part <=> o.part; c != 0) return c;
        return piece <=> o.piece;
    }
    // Goes through the ordering, so equality and order cannot disagree.
    bool operator==(const Key& o) const { return (*this <=> o) == 0; }
};

// What a unit holds: nothing (the head), a scope or a piece of one, a folder gone without, or
// the continuation.
using UnitValue = std::variant<std::monostate, PageScope, Unanswered, Json>;

// The smallest thing a page can hold. cut is the fingerprint of the full scope text, the same on
// each piece of a scope and unset on uncut units; view indexes the list of views; pieces is the
// number of units the scope was made into, repeated on each of them.
struct Unit {
    Key key;
    std::optional<std::string> cut;
    UnitValue value;
    // Points into the views, so they must outlive the units and must not be moved or resized while
    // units are in use.
    const RunScope* whole = nullptr; // the first piece of a cut scope: the scope it was cut from
    std::size_t view = 0;
    std::size_t pieces = 1;
};

// SHA-256 in base64url. Cursors carry this instead of the project's path or a scope's text, which
// keeps them short and still shows when either differs.
std::string fingerprint(std::string_view bytes) {
    const auto digest = crypto::sha256(bytes);
    return crypto::base64url_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

bool continuation_byte(char c) {
    // UTF-8 bytes after the first of a character have the form 10xxxxxx: 0xA9, the second byte of
    // é, masks to 0x80. The cast keeps the test independent of whether char is signed.
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

ToolError unwritable(const std::string& why) {
    return ToolError::of(FailureClass::Other, "the run page cannot be written: " + why);
}

template <typename T> std::expected<std::string, ToolError> text_of(const T& record) {
    auto written = json::to_json(record);
    if (!written) return std::unexpected(unwritable(written.error()));
    return json::to_compact(*written);
}

bool has_outcome(const Present& p) {
    return p.value && !p.value->is_null();
}

// A scope is one unit, or, when its JSON text is over a quarter of the budget, its other
// members followed by slices of its result's and its error's text.
std::expected<void, ToolError> scope_units(std::vector<Unit>& out, const RunView& view, std::size_t view_index,
                                           Part part, const RunScope& scope, std::uint64_t budget) {
    // Stays empty for a scope with no result or error, or with null ones. Such a scope passes the
    // size test below and is kept whole even if its message is long, since there is nothing to
    // slice.
    std::string text;
    if (has_outcome(scope.result) || has_outcome(scope.error)) {
        auto t = text_of(scope);
        if (!t) return std::unexpected(std::move(t.error()));
        text = std::move(*t);
    }
    // With a budget of 8000, a scope of up to 2000 bytes stays whole. A larger one gets slices of
    // at most 1000 bytes, so a result text of 2500 bytes makes three slices and, with the first
    // piece, four units.
    if (text.size() <= budget / 4) {
        out.push_back(Unit{Key{view.created_at, view.run_id, std::move(part), 0}, std::nullopt, PageScope(scope),
                           nullptr, view_index, 1});
        return {};
    }
    std::vector<PageScope> pieces;
    RunScope first = scope;
    // Cleared to absent rather than null: null would tell the reader that the scope has no result,
    // while here the text follows in slices.
    first.result = {};
    first.error = {};
    pieces.emplace_back(std::move(first));
    for (auto [outcome, slice_text] : {std::pair{&RunScope::result, &ScopeSlice::result_text},
                                       std::pair{&RunScope::error, &ScopeSlice::error_text}}) {
        if (!has_outcome(scope.*outcome)) continue;
        for (auto& chunk : chunks(json::to_compact(*(scope.*outcome).value), std::max<std::uint64_t>(1, budget / 8))) {
            // Each slice repeats the component's name, because it may open a page on its own and
            // the reader must know what it continues.
            ScopeSlice slice{scope.component};
            slice.*slice_text = std::move(chunk);
            pieces.emplace_back(std::move(slice));
        }
    }
    // Taken over the whole scope, not just the sliced outcome, so a change to any written member
    // between two reads makes a cursor inside this scope stale.
    const std::string print = fingerprint(text);
    const std::size_t count = pieces.size();
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(Unit{Key{view.created_at, view.run_id, part, i}, print, std::move(pieces[i]),
                           i == 0 ? &scope : nullptr, view_index, count});
    return {};
}

// Lists the units in Key order: views come in sorted by before, and within a run the calls below
// follow the order of Kind. Components keep the order they arrive in, so they must already be in
// name order for the search in answer to hold.
std::expected<std::vector<Unit>, ToolError> all_units(const std::vector<RunView>& views, std::uint64_t budget) {
    std::vector<Unit> out;
    auto unit = [&](const RunView& view, std::size_t v, Part part, UnitValue value) {
        out.push_back(
            Unit{Key{view.created_at, view.run_id, std::move(part), 0}, std::nullopt, std::move(value), nullptr, v, 1});
    };
    for (std::size_t v = 0; v < views.size(); ++v) {
        const RunView& view = views[v];
        unit(view, v, Part{Kind::Head}, std::monostate{});
        if (view.project)
            if (auto made = scope_units(out, view, v, Part{Kind::Project}, *view.project, budget); !made)
                return std::unexpected(std::move(made.error()));
        for (const auto& c : view.components)
            if (auto made = scope_units(out, view, v, Part{Kind::Component, c.component.value_or("")}, c, budget);
                !made)
                return std::unexpected(std::move(made.error()));
        for (std::size_t i = 0; i < view.unanswered.size(); ++i)
            unit(view, v, Part{Kind::Unanswered, {}, i}, view.unanswered[i]);
        if (view.continue_with) unit(view, v, Part{Kind::ContinueWith}, *view.continue_with);
    }
    return out;
}

// ---- cursors ----------------------------------------------------------------------------------

struct Cursor {
    // The tool's name, the project's fingerprint and the run id tie a cursor to the read that made
    // it. run is unset for read_project_runs, and cut is set when the page ended inside a cut
    // scope.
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
    // The doubled brace closes the "after" object; the outer object stays open for the optional
    // cut.
    out += fmt::format(",\"piece\":{}}}", c.after.piece);
    if (c.cut) {
        out += ",\"cut\":";
        json::append_quoted(out, *c.cut);
    }
    out += '}';
    return out;
}

// Checks shape and types and gives nothing on the first mismatch. Whether the cursor fits this
// tool, project and run is left to answer, which can then tell a malformed cursor from one that
// belongs elsewhere.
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
        // Absent and null both mean unset, which is how the "run":null of a read_project_runs
        // cursor comes back. A value of another type fails the whole cursor.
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

// Adds the way out to the reason, as in "the cursor is malformed; call read_run again without
// cursor".
ToolError refusal(FailureClass klass, std::string_view reason, Tool tool) {
    return ToolError::of(klass, fmt::format("{}; call {} again without cursor", reason, tool_name(tool)));
}

// ---- pages ------------------------------------------------------------------------------------

const std::optional<std::string>& component_of(const PageScope& scope) {
    return std::visit([](const auto& s) -> const std::optional<std::string>& { return s.component; }, scope);
}

// A later piece of a cut scope joins the piece before it on the same page: its slices are added
// to that piece's.
void absorb(PageScope& target, const PageScope& piece) {
    const auto* slice = std::get_if<ScopeSlice>(&piece);
    if (!slice) {
        target = piece; // a scope's first piece always opens it
        return;
    }
    // Leaves an absent text absent instead of making it empty, so a result slice does not give the
    // scope an error text. Slices are joined in the order they come, which must be piece order to
    // restore the JSON text.
    auto join = [](std::optional<std::string>& into, const std::optional<std::string>& more) {
        if (!more) return;
        if (into)
            *into += *more;
        else
            into = more;
    };
    std::visit(
        [&](auto& t) {
            if (!t.component) t.component = slice->component;
            join(t.result_text, slice->result_text);
            join(t.error_text, slice->error_text);
        },
        target);
}

// Adds one unit to the run being built. Units must come in list order, since a piece is joined to
// what was placed just before it.
void place(RunPage& run, const Part& part, const UnitValue& value) {
    switch (part.kind) {
    case Kind::Head:
        return;
    case Kind::Project: {
        const auto& scope = std::get<PageScope>(value);
        if (run.project)
            absorb(*run.project, scope);
        else
            run.project = scope;
        return;
    }
    case Kind::Component: {
        const auto& scope = std::get<PageScope>(value);
        // Only the last component is compared, as the pieces of a scope are neighbours. On a page
        // that opens in the middle of a scope nothing matches, and the slice becomes an entry of
        // its own.
        if (!run.components.empty()) {
            const auto& last = component_of(run.components.back());
            if (last && *last == part.name) {
                absorb(run.components.back(), scope);
                return;
            }
        }
        run.components.push_back(scope);
        return;
    }
    case Kind::Unanswered:
        run.unanswered.push_back(std::get<Unanswered>(value));
        return;
    case Kind::ContinueWith:
        run.continue_with = std::get<Json>(value);
        return;
    }
}

struct Pager {
    Tool tool;
    const std::vector<RunView>& views;
    const std::vector<Unit>& units;
    std::string project_print;
    std::optional<std::string> expected_run;

    // Builds the page for the units from start up to, not including, end. It changes nothing, so
    // answer can call it for trial ranges and measure the results.
    std::expected<Json, ToolError> page_of(std::size_t start, std::size_t end) const {
        // read_run always has its one run; without it there is nothing to show.
        if (tool == Tool::ReadRun && views.empty()) return Json::object();
        std::vector<RunPage> runs;
        // When no units are left, read_run still answers with the run's head, while
        // read_project_runs answers with an empty list.
        if (start >= end && tool == Tool::ReadRun) runs.push_back(views.front().head);
        std::optional<std::size_t> open_view;
        for (std::size_t p = start; p < end;) {
            const Unit& u = units[p];
            // A run is opened when the view changes, not when a Head unit turns up, so a page that
            // resumes in the middle of a run repeats its head.
            if (!open_view || *open_view != u.view) {
                runs.push_back(views[u.view].head);
                open_view = u.view;
            }
            // If every piece of a cut scope is on this page, the uncut scope is shown instead,
            // with a real result rather than text. Four pieces at positions 5 to 8 give last = 8
            // and need an end of at least 9; otherwise the pieces are placed one by one.
            const std::size_t last = p + u.pieces - 1;
            if (u.whole && last < end && units[last].view == u.view && units[last].key.part == u.key.part) {
                place(runs.back(), u.key.part, PageScope(*u.whole));
                p += u.pieces;
            } else {
                place(runs.back(), u.key.part, u.value);
                ++p;
            }
        }
        std::optional<std::string> next;
        // An empty range has no last unit to continue after, and a page that reaches the end of
        // the list needs no cursor.
        if (start < end && end < units.size()) next = next_cursor(end);
        Result<Json> written = Json();
        if (tool == Tool::ReadRun) {
            // A read_run page is the run itself and carries the cursor as its own member; for
            // read_project_runs the cursor sits beside the list. runs has an entry here, from the
            // empty range above or from the first unit placed.
            runs.back().next_cursor = std::move(next);
            written = json::to_json(runs.back());
        } else {
            written = json::to_json(ProjectRunsPage{std::move(runs), std::move(next)});
        }
        if (!written) return std::unexpected(unwritable(written.error()));
        return std::move(*written);
    }

    // Needs a unit on both sides of end, which page_of has checked. The cursor names the last unit
    // shown, not the next one, so it still works if the next one is gone by the following call.
    std::string next_cursor(std::size_t end) const {
        const Unit& last = units[end - 1];
        const Unit& next = units[end];
        Cursor c{std::string(tool_name(tool)), project_print, expected_run, last.key, std::nullopt};
        // The fingerprint goes in only when the page break falls between two pieces of one scope.
        // After the last piece, a later change to that scope no longer matters to what follows.
        if (last.cut && next.cut && next.key.part == last.key.part && next.view == last.view) c.cut = last.cut;
        return crypto::base64url_encode(cursor_text(c));
    }
};

} // namespace

std::string_view tool_name(Tool tool) {
    // These names are also written into cursors, and read_cursor compares them with its own
    // literals, so both places must change together.
    return tool == Tool::ReadRun ? "read_run" : "read_project_runs";
}

// Cuts text into pieces of at most size bytes without splitting a UTF-8 character; joined in order
// they give the text back. Empty text gives no pieces. With size 2, "aé" (bytes 61 C3 A9) would
// break before A9, so the end steps back and the pieces are "a" and "é".
std::vector<std::string> chunks(std::string_view text, std::size_t size) {
    // With a size of 0 the loop would ask for empty pieces.
    size = std::max<std::size_t>(size, 1);
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = std::min(text.size(), at + size);
        while (end > at && end < text.size() && continuation_byte(text[end])) --end;
        // The character at this position is longer than size. It is taken whole, over the limit,
        // because an empty piece would leave at where it is and the loop would not end.
        if (end == at) {
            end = at + 1;
            while (end < text.size() && continuation_byte(text[end])) ++end;
        }
        out.emplace_back(text.substr(at, end - at));
        at = end;
    }
    return out;
}

// Moves the large members out of the run's JSON, so that what remains can be read as the head and
// repeated on pages without them. A part that cannot be decoded fails the whole run.
std::expected<RunView, ToolError> RunView::of(Json value) {
    auto unreadable = [](const json::Error& e) {
        return std::unexpected(
            ToolError::of(FailureClass::Other, "the run cannot be read as a page: " + e.to_string()));
    };
    if (!value.is_object()) value = Json::object();
    auto take = [&](const char* key) -> std::optional<Json> {
        auto it = value.find(key);
        if (it == value.end()) return std::nullopt;
        // The value is moved out before the erase, which invalidates the iterator.
        Json out = std::move(*it);
        value.erase(it);
        return out;
    };
    RunView view;
    if (auto p = take("project"); p && !p->is_null()) {
        auto scope = json::from_json<RunScope>(*p);
        if (!scope) return unreadable(scope.error());
        view.project = std::move(*scope);
    }
    if (auto c = take("components")) {
        auto scopes = json::from_json<std::vector<RunScope>>(*c);
        if (!scopes) return unreadable(scopes.error());
        view.components = std::move(*scopes);
    }
    if (auto u = take("unanswered")) {
        auto list = json::from_json<std::vector<Unanswered>>(*u);
        if (!list) return unreadable(list.error());
        view.unanswered = std::move(*list);
    }
    view.continue_with = take("continueWith");
    // Every other member is the head, which each page showing the run repeats.
    value["components"] = Json::array();
    // Counts that came with the input are dropped and made again from the scopes read above.
    value["counts"] = Json::object();
    auto head = json::from_json<RunPage>(value);
    if (!head) return unreadable(head.error());
    view.head = std::move(*head);
    // Counts scopes by status before any paging, so each page's head gives totals for the whole
    // run: a project scope and two components with the same status make 3 under that status's
    // word.
    auto count = [&](const RunScope& scope) { ++view.head.counts[std::string(word(scope.status))]; };
    if (view.project) count(*view.project);
    for (const auto& c : view.components) count(c);
    view.created_at = view.head.created_at;
    view.run_id = view.head.run_id;
    return view;
}

// Newest first, ties by run id: the same order as the first two steps of Key's comparison, which
// the search in answer relies on.
bool before(const RunView& a, const RunView& b) {
    if (a.created_at != b.created_at) return a.created_at > b.created_at;
    return a.run_id < b.run_id;
}

std::expected<Json, ToolError> answer(Tool tool, std::vector<RunView> views, const std::filesystem::path& project,
                                      const std::optional<std::string>& cursor, std::uint64_t budget) {
    std::sort(views.begin(), views.end(), before);
    auto made = all_units(views, budget);
    if (!made) return std::unexpected(std::move(made.error()));
    // From here on views and units must stay as they are: Pager holds references to both, and
    // units of cut scopes point into views.
    const std::vector<Unit>& units = *made;
    Pager pager{tool, views, units, fingerprint(paths::text(project)), std::nullopt};
    // Stays unset for read_project_runs, whose cursors hold a null run, so the comparison below
    // works for both tools.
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
        // The slices already sent belong to one exact text. If no unit of that scope has the same
        // fingerprint now, because it changed or is no longer cut, going on would join pieces of
        // two different texts.
        if (c->cut) {
            const bool same = std::any_of(units.begin(), units.end(), [&](const Unit& u) {
                return u.key.run_id == c->after.run_id && u.key.part == c->after.part && u.cut == c->cut;
            });
            if (!same)
                return std::unexpected(refusal(FailureClass::Rejected, "a scope this read was cutting changed", tool));
        }
        // Finds the first unit past the cursor's key by binary search: after component a in head,
        // project, a, b, start is 3. The key itself need not exist any more. Runs newer than the
        // cursor sort before it and do not appear on later pages.
        start = static_cast<std::size_t>(
            std::partition_point(units.begin(), units.end(), [&](const Unit& u) { return u.key <= c->after; }) -
            units.begin());
    }

    const std::size_t n = units.size();
    if (start >= n) return pager.page_of(start, start);
    std::optional<ToolError> failed;
    // Measures the finished page as compact JSON, cursor included. A page that cannot be written
    // counts as not fitting and leaves its error in failed, which then fails the whole answer.
    auto fits = [&](std::size_t end) {
        auto page = pager.page_of(start, end);
        if (!page) failed = std::move(page.error());
        return page && json::to_compact(*page).size() <= budget;
    };
    // Doubling first: the pages tried stay within about twice the budget, however many units
    // the store holds.
    std::size_t lo = start + 1, hi = n, best = start + 1;
    // From start 0 with 10 units this tries ends 2, 3, 5 and 9. If 5 is too large, lo and hi are
    // both 4 and one more try settles it; if 9 fits, the next end is past the list and 10 is left
    // to try.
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
    if (failed) return std::unexpected(std::move(*failed));
    return pager.page_of(start, best);
}

// The read_run entry: a single view, whose run id answer then requires of any cursor.
std::expected<Json, ToolError> run_page(RunView view, const std::filesystem::path& project,
                                        const std::optional<std::string>& cursor, std::uint64_t budget) {
    std::vector<RunView> views;
    views.push_back(std::move(view));
    return answer(Tool::ReadRun, std::move(views), project, cursor, budget);
}

} // namespace tavix::studio::mcp::run_pages
