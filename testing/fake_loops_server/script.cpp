/*
 * Turns script text, one JSON object per line, into a Script of rules and ordered steps.
 * parse_script sends a line with "on" to read_rule and any other object to read_step, which looks
 * up the step's key in kActions to learn its kind and the modifiers it may carry. Parsing is
 * strict: the first unknown key or wrong type ends it with an error naming the line, and no
 * partial script is returned.
 */
#include "testing/fake_loops_server/script.hpp"

#include "common/sys.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace tavix::testing::loops {
namespace {

// One row of the step grammar: the key that names the step, and the other keys allowed beside it.
struct Action {
    std::string_view key;
    Step::Kind kind;
    std::initializer_list<std::string_view> modifiers;
};

// A modifier listed here is only permitted; read_step has to read it as well. A new kind of step
// needs a row, a larger array size and a case in read_step's switch.
const std::array<Action, 15> kActions{{
    {"expect", Step::Kind::Expect, {"params", "as", "within"}},
    {"reply", Step::Kind::Reply, {"to", "chunks"}},
    {"error", Step::Kind::Error, {"to", "chunks"}},
    {"notify", Step::Kind::Notify, {"params", "chunks"}},
    {"request", Step::Kind::Request, {"params", "as", "id", "chunks"}},
    {"await-answer", Step::Kind::AwaitAnswer, {"result", "error", "within"}},
    {"await-close", Step::Kind::AwaitClose, {"within"}},
    {"sleep", Step::Kind::Sleep, {}},
    {"raw", Step::Kind::Raw, {"newline"}},
    {"cut", Step::Kind::Cut, {}},
    {"exit", Step::Kind::Exit, {}},
    {"kill", Step::Kind::Kill, {}},
    {"cancellation", Step::Kind::Cancellation, {}},
    {"unpublish", Step::Kind::Unpublish, {}},
    {"fatal", Step::Kind::Fatal, {}},
}};

std::string at_line(std::size_t line, std::string_view what) {
    return fmt::format("script line {}: {}", line, what);
}

// Accepts integers from zero up: 5 passes, while -5, 5.0 and "5" are refused.
[[nodiscard]] Result<std::uint64_t> whole_number(const Json& v, std::string_view key, std::size_t line) {
    if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0))
        return fail(at_line(line, fmt::format("\"{}\" must be a whole number", key)));
    return v.get<std::uint64_t>();
}

[[nodiscard]] Result<std::string> text_of(const Json& v, std::string_view key, std::size_t line) {
    if (!v.is_string()) return fail(at_line(line, fmt::format("\"{}\" must be a string", key)));
    return v.get<std::string>();
}

// Appends to the script only after every check has passed, so a refused line adds no rule.
[[nodiscard]] Status read_rule(const Json& line_value, std::size_t line, Script& script) {
    Rule rule;
    rule.method = TAVIX_TRY(text_of(line_value["on"], "on", line));
    const bool reply = line_value.contains("reply"), error = line_value.contains("error");
    // Equal flags mean that both keys are there or neither is, and both cases are refused.
    if (reply == error) return fail(at_line(line, "a rule needs exactly one of \"reply\" and \"error\""));
    for (const auto& [key, _] : line_value.items())
        if (key != "on" && key != "reply" && key != "error" && key != "chunks")
            return fail(at_line(line, fmt::format("unknown key \"{}\"", key)));
    if (line_value.contains("chunks")) {
        auto n = TAVIX_TRY(whole_number(line_value["chunks"], "chunks", line));
        if (n == 0) return fail(at_line(line, "\"chunks\" must be at least 1"));
        rule.chunks = static_cast<std::size_t>(n);
    }
    rule.error = error;
    rule.value = line_value[error ? "error" : "reply"];
    if (error && !rule.value.is_object()) return fail(at_line(line, "\"error\" must be an object"));
    script.rules.push_back(std::move(rule));
    return {};
}

[[nodiscard]] Result<Step> read_step(const Json& v, std::size_t line) {
    const Action* action = nullptr;
    // The search goes on after a match so that a line naming two steps is refused rather than half
    // obeyed: {"sleep": 5, "cut": true} fails with both "sleep" and "cut". For {"await-answer":
    // "a", "error": true} the "error" row is passed over and "await-answer" is the step.
    for (const auto& a : kActions) {
        if (!v.contains(a.key)) continue;
        // "error" is also a modifier of "await-answer".
        if (a.kind == Step::Kind::Error && v.contains("await-answer")) continue;
        if (action) return fail(at_line(line, fmt::format("both \"{}\" and \"{}\"", action->key, a.key)));
        action = &a;
    }
    if (!action) return fail(at_line(line, "no step"));
    // A misspelt or misplaced modifier fails here instead of being silently ignored: {"sleep": 5,
    // "within": 9} gives unknown key "within" for "sleep".
    for (const auto& [key, _] : v.items()) {
        if (key == action->key) continue;
        bool known = false;
        for (auto m : action->modifiers) known = known || m == key;
        if (!known) return fail(at_line(line, fmt::format("unknown key \"{}\" for \"{}\"", key, action->key)));
    }

    Step step;
    step.kind = action->kind;
    step.line = line;
    // The value under the step's own key; what it must be depends on the kind.
    const Json& main = v[std::string(action->key)];
    switch (step.kind) {
    case Step::Kind::Expect:
    case Step::Kind::Notify:
    case Step::Kind::Request:
        step.method = TAVIX_TRY(text_of(main, action->key, line));
        break;
    case Step::Kind::Reply:
        step.value = main;
        break;
    case Step::Kind::Error:
        if (!main.is_object()) return fail(at_line(line, "\"error\" must be an object"));
        step.value = main;
        break;
    case Step::Kind::AwaitAnswer:
        step.name = TAVIX_TRY(text_of(main, action->key, line));
        break;
    case Step::Kind::Sleep:
        step.duration = std::chrono::milliseconds(TAVIX_TRY(whole_number(main, "sleep", line)));
        break;
    case Step::Kind::Raw:
        step.text = TAVIX_TRY(text_of(main, "raw", line));
        break;
    case Step::Kind::Exit:
        if (!main.is_number_integer()) return fail(at_line(line, "\"exit\" must be an integer"));
        step.code = main.get<int>();
        break;
    case Step::Kind::Cancellation:
        step.text = TAVIX_TRY(text_of(main, "cancellation", line));
        if (step.text != "answer" && step.text != "defer" && step.text != "ignore")
            return fail(at_line(line, "\"cancellation\" is one of \"answer\", \"defer\" and \"ignore\""));
        break;
    case Step::Kind::Fatal:
        step.text = TAVIX_TRY(text_of(main, "fatal", line));
        break;
    // For these kinds the key alone is the step, and its value is not looked at.
    case Step::Kind::AwaitClose:
    case Step::Kind::Cut:
    case Step::Kind::Kill:
    case Step::Kind::Unpublish:
        break;
    }

    // The modifiers are read without regard to the kind, since the check against kActions has
    // already refused those that do not belong. "as" and "to" can share step.name because no row
    // allows both, and "await-answer", which fills the name from its own value, allows neither.
    if (v.contains("params")) step.params = v["params"];
    if (v.contains("as")) step.name = TAVIX_TRY(text_of(v["as"], "as", line));
    if (v.contains("to")) step.name = TAVIX_TRY(text_of(v["to"], "to", line));
    if (v.contains("id")) step.id = TAVIX_TRY(text_of(v["id"], "id", line));
    if (v.contains("within"))
        step.within = std::chrono::milliseconds(TAVIX_TRY(whole_number(v["within"], "within", line)));
    if (v.contains("chunks")) {
        auto n = TAVIX_TRY(whole_number(v["chunks"], "chunks", line));
        // Zero pieces could not carry a message, so the smallest count is 1.
        if (n == 0) return fail(at_line(line, "\"chunks\" must be at least 1"));
        step.chunks = static_cast<std::size_t>(n);
    }
    if (v.contains("newline")) {
        if (!v["newline"].is_boolean()) return fail(at_line(line, "\"newline\" must be true or false"));
        step.newline = v["newline"].get<bool>();
    }
    // Here "error" is a flag for the kind of answer awaited, unlike the "error" step, whose value
    // is the error object itself.
    if (step.kind == Step::Kind::AwaitAnswer) {
        if (v.contains("result")) step.value = v["result"];
        if (v.contains("error")) {
            if (!v["error"].is_boolean()) return fail(at_line(line, "\"error\" must be true or false"));
            step.expect_error = v["error"].get<bool>();
        }
    }
    return step;
}

} // namespace

// The first match wins, so a later rule for the same method has no effect. The pointer leads into
// this script's own rules and must not outlive them; it is null when no rule names the method.
const Rule* Script::rule_for(std::string_view method) const {
    for (const auto& r : rules)
        if (r.method == method) return &r;
    return nullptr;
}

Result<Script> parse_script(std::string_view text) {
    Script script;
    std::size_t line_no = 0;
    while (!text.empty()) {
        // Counted before blank lines and comments are skipped, so the numbers in errors match the
        // lines of the text.
        ++line_no;
        auto end = text.find('\n');
        // Without a newline `end` is npos and the rest of the text is the line. For "a\nb" the
        // passes see "a", then "b", and the loop ends; a trailing newline adds no further line.
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // The carriage return counts as blank, so an empty line ending in CRLF is skipped too.
        auto first = line.find_first_not_of(" \t\r");
        if (first == std::string_view::npos) continue;
        line.remove_prefix(first);
        if (line.starts_with("#") || line.starts_with("//")) continue;

        auto value = json::parse(line);
        if (!value) return fail(at_line(line_no, value.error().to_string()));
        if (!value->is_object()) return fail(at_line(line_no, "a step is a JSON object"));
        // "on" makes the line a rule wherever it stands among the steps; its position relative to
        // them is not recorded.
        if (value->contains("on")) {
            TAVIX_TRY_VOID(read_rule(*value, line_no, script));
            continue;
        }
        auto step = TAVIX_TRY(read_step(*value, line_no));
        // Gathered during parsing, so the methods of all "expect" steps are known before the first
        // step is played.
        if (step.kind == Step::Kind::Expect) script.expected_methods.insert(step.method);
        script.steps.push_back(std::move(step));
    }
    return script;
}

// Only a failure to read names the path; parse errors are passed on with just their line number.
Result<Script> load_script(const std::filesystem::path& path) {
    auto text = sys::read_file(path.native());
    if (!text) return fail(fmt::format("read {}: {}", path.string(), sys::error_text(text.error())));
    return parse_script(*text);
}

} // namespace tavix::testing::loops
