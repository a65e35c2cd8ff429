/*
 * Cuts named top-level declarations out of TypeScript sources by looking at how lines begin,
 * without parsing the language. For each listed name plugin_rules finds the one line that declares
 * it, widens that to the comment above and the body below, and appends the lines to the result.
 * This relies on formatted sources: declarations start at column zero and their bodies are
 * indented or closed by a bracket. The first unreadable file, or name not declared exactly once,
 * ends the work with an error and no partial text.
 */
#include "studio/typegen/plugin_rules.hpp"

#include <array>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

namespace tavix::studio::typegen {

namespace {

struct Source {
    // Both members view string literals, which live as long as the program, so the static table
    // owns no text.
    std::string_view path; // relative to the root
    // The order here is the order of the output, whatever the order in the source file.
    std::vector<std::string_view> names;
};

// What the Claude plug-in takes over as it stands. Its own differences stay hand-written in
// tavix.ts: the record names (`Overview`, `IssueBrief`, `Run`), the status line that also
// speaks of questions, skipped folders and the last edit, and the pane's scrolling by whole
// windows.
const std::array<Source, 2>& sources() {
    static const std::array<Source, 2> list{{
        {"studio/assets/agent-plugins/shared/folders.ts",
         {"FILTER_ABOVE", "SHOWN_CALLS", "VISIBLE_FOLDERS", "ANSWERS", "DECLINED_NOTE", "answersFor", "unansweredOf",
          "latestSkipped", "skippedLine", "matching", "positionLine", "toggledAll", "pickedIn", "retryLabel",
          "retryToast", "callsShown"}},
        {"studio/assets/agent-plugins/shared/model.ts",
         {"Standing",
          "Sensor",
          "PipelineStatus",
          "Status",
          "Summary",
          "CoverageState",
          "TodoAction",
          "Todo",
          "WidgetTodo",
          "CONTINUATION_LOOPS",
          "BAR_WIDTH",
          "followPages",
          "joinComponents",
          "joinDashboards",
          "joinScope",
          "joinRunPages",
          "isWhole",
          "parsedScope",
          "finishedRun",
          "readAllRunPages",
          "readAllDashboard",
          "readAllRuns",
          "readAllSensors",
          "readContinuingSensors",
          "runScopes",
          "continuationKeys",
          "coverageState",
          "productBugs",
          "reversals",
          "reversalLine",
          "statusOf",
          "plural",
          "statusLine",
          "summariesOf",
          "projectSummaries",
          "componentSummaries",
          "barSegments",
          "componentTodos",
          "RANK",
          "widgetTodos",
          "plainTodoLabel",
          "RunTone",
          "RunStatusLine",
          "ACTIVE",
          "isActive",
          "elapsed",
          "scopeName",
          "runStatus"}},
    }};
    return list;
}

std::vector<std::string> lines_of(const std::string& text) {
    // Blank lines are kept as empty strings, but a final newline adds none: "a\n\nb\n" gives "a",
    // "" and "b".
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Whether `line` is the head of the top-level declaration `name`.
bool declares(std::string_view line, std::string_view name) {
    // Each word is dropped at most once and in this order, so "export async function load(" is
    // tested as "function load(".
    for (std::string_view word : {"export ", "async "})
        if (line.starts_with(word)) line.remove_prefix(word.size());
    for (std::string_view kind : {"function ", "const ", "interface ", "type ", "class "}) {
        if (!line.starts_with(kind)) continue;
        line.remove_prefix(kind.size());
        if (!line.starts_with(name)) return false;
        line.remove_prefix(name.size());
        // The character after the name must end it, or "Status" would also match "StatusLine". A
        // line that stops right after the name does not count as a head.
        return !line.empty() && std::string_view("(<: =").find(line.front()) != std::string_view::npos;
    }
    return false;
}

// Prettier indents what continues a declaration, or starts it with a closing bracket.
bool continues(std::string_view line) {
    // Blank lines count too, since a body may contain them; the caller trims those that trail
    // after the declaration.
    return line.empty() || line.front() == ' ' || line.front() == '}' || line.front() == ']' || line.front() == ')';
}

bool is_comment(std::string_view line) {
    return line.starts_with("//");
}

} // namespace

std::expected<std::string, std::string> plugin_rules(const std::filesystem::path& root) {
    std::string out;
    for (const auto& source : sources()) {
        std::ifstream in(root / source.path, std::ios::binary);
        if (!in) return std::unexpected(std::string(source.path) + ": cannot read it");
        std::ostringstream text;
        text << in.rdbuf();
        const auto lines = lines_of(text.str());
        for (const auto name : source.names) {
            // The line count stands for "not found yet". The search goes on after a match so that
            // a second declaration is reported instead of ignored.
            std::size_t head = lines.size();
            for (std::size_t i = 0; i < lines.size(); ++i) {
                if (!declares(lines[i], name)) continue;
                if (head != lines.size())
                    return std::unexpected(std::string(source.path) + ": declares " + std::string(name) + " twice");
                head = i;
            }
            if (head == lines.size())
                return std::unexpected(std::string(source.path) + ": declares no " + std::string(name));
            // Takes the unbroken run of `//` lines directly above the head; a blank line in
            // between leaves the comment behind.
            std::size_t first = head;
            while (first > 0 && is_comment(lines[first - 1])) --first;
            std::size_t end = head + 1;
            while (end < lines.size() && continues(lines[end])) ++end;
            while (end > head + 1 && lines[end - 1].empty()) --end;
            // One blank line parts two declarations, also across source files, and none comes
            // before the first.
            if (!out.empty()) out += '\n';
            for (std::size_t i = first; i < end; ++i) out += lines[i] + '\n';
        }
    }
    return out;
}

} // namespace tavix::studio::typegen
