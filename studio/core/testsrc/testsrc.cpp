/*
 * Finds the source of a named test and returns its file, line and code, or a state that tells why
 * there is none. locate_test judges a recorded path first, then reads that file, and turns to git
 * grep when the name is not there or no path was given. Each search hit is read again by read_at,
 * which prefers a whole block from slice_test and falls back to window_from. needles supplies the
 * name variants for both routes. Indexes into text count from 0, while Match and Located lines
 * count from 1.
 */
#include "studio/core/testsrc/testsrc.hpp"

#include "common/sys.hpp"
#include "common/text.hpp"
#include "common/white_space.hpp"
#include "studio/core/proc/child_process.hpp"
#include "studio/core/store/git_settings.hpp"
#include "studio/wire/pipeline/lines.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace tavix::studio::testsrc {

namespace fs = std::filesystem;
using json::Json;
using pipeline::join_lines;
using pipeline::split_lines;

namespace {

bool comment_line(std::string_view line) {
    std::string_view rest = trim_white_space_start(line);
    // The space in "# " matters: "#[test]" must not count as a comment. A leading "*" covers the
    // inner lines of block comments.
    return rest.starts_with("//") || rest.starts_with("/*") || rest.starts_with("*") || rest.starts_with("# ");
}

// Gives only the net change of a line: "} else {" is 0, so a block continues across it.
int brace_change(std::string_view line) {
    int depth = 0;
    for (char c : line) {
        if (c == '{') ++depth;
        if (c == '}') --depth;
    }
    return depth;
}

std::optional<std::string> read_text(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    auto text = sys::read_file(file.string());
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    return std::move(*text);
}

// Component-wise: "/a/bc" does not lie under "/a/b".
bool lies_under(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue; // a trailing separator
        // The end test has to come first, as an end iterator must not be dereferenced.
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

bool outside(const fs::path& project, const fs::path& path) {
    if (path.is_absolute()) return true;
    // Refuses ".." anywhere, even in "a/../b.rs", which would stay inside.
    for (const auto& part : path)
        if (part == "..") return true;
    std::error_code ec;
    fs::path root = fs::canonical(project, ec);
    if (ec) return false;
    // Resolves symbolic links, so a link inside the project that leads elsewhere is caught.
    fs::path resolved = fs::canonical(project / path, ec);
    // A missing file cannot be resolved and counts as not outside, which lets locate_test go on to
    // search and report FileGone.
    if (ec) return false;
    return !lies_under(resolved, root);
}

// Looks at the whole path with ASCII case ignored, so "spec/a.rb" ranks as well as
// "src/TestUtils.ts".
bool ranked(const Match& m) {
    std::string lower = m.path;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower.find("test") != std::string::npos || lower.find("spec") != std::string::npos;
}

// Nothing and Failed stay apart because search_repo tries a shorter needle after the first, but
// another mode, and then gives up, after the second.
enum class Ran { Matched, Nothing, Failed };

Ran grep(const fs::path& project, const std::string& needle, bool no_index, std::vector<Match>& out) {
    proc::Command command{.program = "git", .args = store::kNoRepositoryPrograms, .cwd = project};
    // "-n" prints the line numbers parse_matches needs, "-F" takes the needle literally, and "-e"
    // lets it begin with a dash.
    for (const char* arg :
         {"grep", "-n", "-I", no_index ? "--no-index" : "--untracked", "--exclude-standard", "-F", "-e"})
        command.arg(arg);
    command.arg(needle).arg("--").arg(".");
    auto output = proc::run(command);
    if (!output || !output->exit_code) return Ran::Failed;
    // git grep exits with 1 when it ran properly and matched nothing.
    if (*output->exit_code == 1) return Ran::Nothing;
    if (*output->exit_code != 0) return Ran::Failed;
    // Matched lines can hold bytes that are not UTF-8, so the output is converted before it is
    // parsed.
    out = parse_matches(lossy_utf8(output->out));
    return Ran::Matched;
}

TestLocation state(TestState word, std::string_view name, const std::optional<std::string>& file) {
    TestLocation out;
    out.state = word;
    out.name = name;
    out.file = file;
    return out;
}

TestLocation found(std::string_view name, const std::string& file, const Located& at,
                   const std::optional<std::string>& from) {
    TestLocation out = state(TestState::Found, name, file);
    out.line = at.line;
    out.code = at.code;
    out.window = at.window;
    // emplace fills the outer optional even when from is empty, so a found result writes movedFrom
    // as null rather than leaving it unset.
    out.moved_from.emplace(from);
    return out;
}

std::optional<TestLocation> found_by_search(const fs::path& project, std::string_view name,
                                            const std::vector<Match>& matches, const std::optional<std::string>& from) {
    // The order of matches decides: the first one that can be read gives the result, and
    // unreadable files are passed over.
    for (const auto& match : matches)
        if (auto at = read_at(project, match.path, name, match.line)) return found(name, match.path, *at, from);
    return std::nullopt;
}

} // namespace

// Drops one leading word at a time, longest text first: "it adds two numbers" gives itself, "adds
// two numbers" and "two numbers", then stops, as "numbers" has only 7 bytes. A blank name gives an
// empty list.
std::vector<std::string> needles(std::string_view name) {
    std::vector<std::string> out;
    std::string_view last = trim_white_space(name);
    if (last.empty()) return out;
    out.emplace_back(last);
    while (true) {
        std::size_t at = 0;
        std::size_t width = 0;
        while (at < last.size()) {
            // Steps by whole code points, so white space outside ASCII separates words too.
            auto [c, n] = decode_utf8(last.substr(at));
            if (is_white_space(c)) {
                width = n;
                break;
            }
            at += n;
        }
        if (width == 0) break;
        std::string_view tail = trim_white_space(last.substr(at + width));
        if (tail.size() < 8) break;
        out.emplace_back(tail);
        // Set anew after each append, since growth of the vector can move the string that last
        // viewed before.
        last = out.back();
    }
    return out;
}

std::optional<std::size_t> declaration_line(std::string_view text, std::string_view name) {
    const auto lines = split_lines(text);
    for (const auto& needle : needles(name)) {
        std::optional<std::size_t> first_comment;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].find(needle) == std::string_view::npos) continue;
            if (!comment_line(lines[i])) return i;
            if (!first_comment) first_comment = i;
        }
        // Returned before a shorter needle is tried, so a comment with the longer text beats code
        // with only the tail.
        if (first_comment) return first_comment;
    }
    return std::nullopt;
}

std::optional<std::string> slice_test(std::string_view text, std::size_t index) {
    const auto lines = split_lines(text);
    if (index >= lines.size()) return std::nullopt;
    std::size_t start = index;
    while (start > 0) {
        std::string_view above = trim_white_space_start(lines[start - 1]);
        // Attributes, decorators and "//" lines directly above belong to the test; a blank line or
        // other code ends the walk.
        if (!(above.starts_with("#[") || above.starts_with("@") || above.starts_with("//"))) break;
        --start;
    }
    int depth = 0;
    for (std::size_t i = index; i < lines.size() && i < index + kBlockLines; ++i) {
        int before = depth;
        depth += brace_change(lines[i]);
        // Requires a depth above zero before this line, so a signature spread over several lines
        // does not end the block before its brace opens.
        if (depth <= 0 && before > 0)
            return join_lines({lines.begin() + static_cast<std::ptrdiff_t>(start),
                               lines.begin() + static_cast<std::ptrdiff_t>(i + 1)});
    }
    return std::nullopt;
}

std::optional<std::string> window_from(std::string_view text, std::size_t index) {
    const auto lines = split_lines(text);
    if (index >= lines.size()) return std::nullopt;
    // Cut to the end of the text, so a window near the end is shorter.
    std::size_t end = std::min(lines.size(), index + kWindowLines);
    return join_lines(
        {lines.begin() + static_cast<std::ptrdiff_t>(index), lines.begin() + static_cast<std::ptrdiff_t>(end)});
}

std::vector<Match> parse_matches(std::string_view output) {
    std::vector<Match> out;
    auto lines = split_lines(output);
    // The cap applies before parsing, so lines skipped below count towards it.
    if (lines.size() > kMatchLines) lines.resize(kMatchLines);
    for (std::string_view line : lines) {
        // Only the first two colons separate fields; later ones belong to the matched text.
        auto first = line.find(':');
        if (first == std::string_view::npos) continue;
        std::string_view path = line.substr(0, first);
        std::string_view rest = line.substr(first + 1);
        auto second = rest.find(':');
        if (second == std::string_view::npos) continue;
        std::string_view number = rest.substr(0, second);
        if (number.starts_with('+')) number.remove_prefix(1);
        if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        std::uint64_t value = 0;
        auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
        // All digits can still be too large for 64 bits; such a line is skipped.
        if (ec != std::errc{} || end != number.data() + number.size()) continue;
        // Has to come before the folder test, or "./.studio/x.rs" would have "." as its top
        // folder.
        if (path.starts_with("./")) path.remove_prefix(2);
        std::string_view top = path.substr(0, path.find('/'));
        if (top == ".studio" || top == "tavix-specs") continue;
        out.push_back(Match{std::string(path), value});
    }
    return out;
}

// No value means that nothing could be searched, because the name is blank or both git modes
// failed; an empty list means that the search ran and found nothing.
std::optional<std::vector<Match>> search_repo(const fs::path& project, std::string_view name) {
    const auto list = needles(name);
    if (list.empty()) return std::nullopt;
    for (const auto& needle : list) {
        std::vector<Match> matches;
        Ran ran = grep(project, needle, false, matches);
        // The second mode needs no repository, so plain folders are searched too.
        if (ran == Ran::Failed) ran = grep(project, needle, true, matches);
        if (ran == Ran::Failed) return std::nullopt;
        // git may have matched only in folders that parse_matches skips, so an empty list also
        // moves on to the next needle.
        if (ran == Ran::Nothing || matches.empty()) continue;
        // Stable, so git's order is kept within each group.
        std::stable_partition(matches.begin(), matches.end(), ranked);
        return matches;
    }
    return std::vector<Match>{};
}

std::optional<Located> read_at(const fs::path& project, std::string_view path, std::string_view name,
                               std::uint64_t line) {
    auto text = read_text(project / fs::path(std::string(path)));
    if (!text) return std::nullopt;
    std::size_t index = declaration_line(*text, name).value_or(line > 0 ? static_cast<std::size_t>(line - 1) : 0);
    if (auto code = slice_test(*text, index)) return Located{std::move(*code), index + 1, false};
    if (auto code = window_from(*text, index)) return Located{std::move(*code), index + 1, true};
    return std::nullopt;
}

TestLocation locate_test(const fs::path& project, std::string_view name, const std::optional<std::string>& recorded) {
    std::optional<std::string> path;
    if (recorded) {
        std::string trimmed(trim_white_space(*recorded));
        if (!trimmed.empty()) path = std::move(trimmed);
    }
    if (!path) {
        auto matches = search_repo(project, name);
        if (!matches) return state(TestState::Unsearchable, name, std::nullopt);
        if (auto hit = found_by_search(project, name, *matches, std::nullopt)) return std::move(*hit);
        return state(TestState::NotFound, name, std::nullopt);
    }

    const fs::path relative(*path);
    // Has to precede the read below, so that no file outside the project is opened for a recorded
    // path.
    if (outside(project, relative)) return state(TestState::Outside, name, path);
    const fs::path file = project / relative;
    if (auto text = read_text(file)) {
        // A readable file without the name falls through to the search, just like a missing one.
        if (auto index = declaration_line(*text, name)) {
            Located at{"", *index + 1, false};
            if (auto code = slice_test(*text, *index)) {
                at.code = std::move(*code);
            } else {
                at.code = window_from(*text, *index).value_or("");
                at.window = true;
            }
            return found(name, *path, at, std::nullopt);
        }
    }
    auto matches = search_repo(project, name);
    if (!matches) return state(TestState::Unsearchable, name, path);
    // The recorded path goes along as the origin, so a hit reports where the test was before.
    if (auto hit = found_by_search(project, name, *matches, path)) return std::move(*hit);
    std::error_code ec;
    // Removed means that the file is still there without the test; FileGone means that the file
    // itself is missing.
    return state(fs::is_regular_file(file, ec) ? TestState::Removed : TestState::FileGone, name, path);
}

std::string code_from_test_diff(std::string_view diff, const std::optional<std::string>& file) {
    bool taking = !file.has_value();
    std::vector<std::string_view> taken;
    for (std::string_view line : split_lines(diff)) {
        // Tested before the plain "+" case, which would otherwise take file headers as added
        // lines.
        if (line.starts_with("+++ ")) {
            if (file) {
                std::string_view header = line.substr(4);
                // Git prefixes the new side with "b/", so "+++ b/tests/a.rs" is compared as
                // "tests/a.rs".
                if (header.starts_with("b/")) header.remove_prefix(2);
                taking = header == *file;
            }
            continue;
        }
        // Only added lines count, without their "+"; removed and context lines are left out.
        if (line.starts_with('+') && taking) taken.push_back(line.substr(1));
    }
    return join_lines(taken);
}

} // namespace tavix::studio::testsrc
