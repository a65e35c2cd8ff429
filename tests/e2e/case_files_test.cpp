// The end-to-end case files, tests/e2e/cases/**/*.jsonl (their format: cases/README.md): each
// file runs tavix-engine once with its request and must get exactly its answer lines back.
// Every file is a test of its own, named after its path.
#include "testing/child.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tavix::case_files_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using ::tavix::testing::run_child;

const std::string kEngine = TAVIX_ENGINE_PATH;
const fs::path kCases = TAVIX_E2E_CASES;

struct CaseFile {
    std::vector<std::string> command; // after the program's path
    std::string stdin_text;
    int exit_code = 0;
    std::optional<std::string> stderr_text; // checked only when the file gives it
    std::vector<std::string> answer;        // the expected lines of standard output
    std::vector<std::size_t> answer_line;   // where each of them stands in the file
    bool answer_ends_with_newline = false;

    // Joins the lines with breaks between them and adds a last one only on request: [1] and [2]
    // give "[1]\n[2]", or "[1]\n[2]\n" with the flag. Without answer lines the result is empty,
    // whatever the flag says.
    std::string stdout_text() const {
        std::string text;
        for (std::size_t i = 0; i < answer.size(); ++i) text += (i == 0 ? "" : "\n") + answer[i];
        if (answer_ends_with_newline && !answer.empty()) text += "\n";
        return text;
    }
};

std::string at(const std::string& name, std::size_t line) {
    return name + ":" + std::to_string(line) + ": ";
}

// Turns the parser's exception into an error value, to which the caller adds the file and line.
// ordered_json keeps members in the order of the file, so {"b":1,"a":[2.5]} reaches the engine
// with b first.
std::expected<ordered_json, std::string> parse_line(const std::string& line) {
    try {
        return ordered_json::parse(line);
    } catch (const nlohmann::json::parse_error& e) {
        return std::unexpected(std::string("not a JSON value: ") + e.what());
    }
}

// A JSON value is written as its compact text, a string as it stands (input that is not JSON).
std::string input_line(const ordered_json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

std::expected<CaseFile, std::string> read_request(const ordered_json& request) {
    CaseFile c;
    // Must come first, since value() below throws when it is called on anything but an object.
    if (!request.is_object()) return std::unexpected("the request line must be a JSON object");
    // Unknown members are refused so that a misspelt one is noticed: "exit_code" would otherwise
    // be ignored and the exit code expected to be 0.
    static const std::set<std::string> known = {
        "about", "command", "stdin", "stdin_ends_with_newline", "stdout_ends_with_newline", "stderr", "exit"};
    for (const auto& [key, value] : request.items())
        if (!known.contains(key)) return std::unexpected("unknown request member \"" + key + "\"");
    if (request.contains("about") && !request["about"].is_string())
        return std::unexpected("\"about\" must be a string");
    // The order of the tests matters: the iterator is dereferenced only once it is known to have
    // found something, and the items are looked at only in a list.
    const auto command = request.find("command");
    if (command == request.end() || !command->is_array() || command->empty() ||
        !std::ranges::all_of(*command, [](const ordered_json& a) { return a.is_string(); }))
        return std::unexpected("\"command\" must be a non-empty list of strings (the arguments after tavix-engine)");
    for (const auto& a : *command) c.command.push_back(a.get<std::string>());
    if (request.contains("stdin")) {
        if (!request["stdin"].is_array()) return std::unexpected("\"stdin\" must be a list of input lines");
        const auto& lines = request["stdin"];
        for (std::size_t i = 0; i < lines.size(); ++i) c.stdin_text += (i == 0 ? "" : "\n") + input_line(lines[i]);
    }
    // Checked before the value() calls below, which throw when the member has a type that does not
    // convert to bool. "about" and the other members are checked at their own place.
    for (const char* flag : {"stdin_ends_with_newline", "stdout_ends_with_newline"})
        if (request.contains(flag) && !request[flag].is_boolean())
            return std::unexpected(std::string("\"") + flag + "\" must be true or false");
    // The break ends the last input line, so without input lines none is added and standard input
    // stays empty.
    if (request.value("stdin_ends_with_newline", false) && !request.value("stdin", ordered_json::array()).empty())
        c.stdin_text += "\n";
    c.answer_ends_with_newline = request.value("stdout_ends_with_newline", false);
    if (request.contains("stderr")) {
        if (!request["stderr"].is_string()) return std::unexpected("\"stderr\" must be a string");
        c.stderr_text = request["stderr"].get<std::string>();
    }
    if (request.contains("exit")) {
        // get<int> would quietly turn 1.5 into 1, so a number that is not an integer is refused
        // first.
        if (!request["exit"].is_number_integer()) return std::unexpected("\"exit\" must be an integer");
        c.exit_code = request["exit"].get<int>();
    }
    return c;
}

// `name` is the file's path, for the messages.
std::expected<CaseFile, std::string> read_case(std::string_view text, const std::string& name) {
    std::vector<std::string> lines;
    // A break at the very end adds no empty line: "a\n" gives just "a". An empty line in the
    // middle is kept, and fails below as not being JSON.
    for (std::size_t start = 0; start < text.size();) {
        // A missing break gives npos, the largest size_t, which min turns into the end of the
        // text.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (lines.empty()) return std::unexpected(name + ": empty; a case file starts with its request line");
    CaseFile c;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Answer lines are parsed too, but only to catch a slip in the case file; the parsed value
        // is not kept.
        auto value = parse_line(lines[i]);
        if (!value) return std::unexpected(at(name, i + 1) + value.error());
        if (i > 0) {
            // Compared as text: the engine's own spelling of numbers and the order of members count.
            c.answer.push_back(lines[i]);
            c.answer_line.push_back(i + 1);
            continue;
        }
        auto request = read_request(*value);
        if (!request) return std::unexpected(at(name, 1) + request.error());
        // Replaces the whole of `c`, which loses nothing because the request is the first line and
        // answers are added only after it.
        c = std::move(*request);
    }
    return c;
}

// Where the answer first parts from the expected lines, as a place in the case file.
std::string first_difference(const CaseFile& c, const std::string& out, const std::string& name) {
    // Split by the same rule as the case file, so "[1]\n[2]" and "[1]\n[2]\n" both give two lines,
    // and a difference in the last break alone shows up in no line.
    std::vector<std::string> got;
    for (std::size_t start = 0; start < out.size();) {
        const std::size_t end = std::min(out.find('\n', start), out.size());
        got.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    for (std::size_t i = 0; i < c.answer.size(); ++i) {
        // An index past the end of `got` means that all lines so far agreed and the output was too
        // short.
        if (i >= got.size()) return at(name, c.answer_line[i]) + "the answer ended before this line";
        if (got[i] != c.answer[i]) return at(name, c.answer_line[i]) + "the answer differs here: " + got[i];
    }
    // Reached only when each expected line was found in its place, so a surplus is the first thing
    // that can differ.
    if (got.size() > c.answer.size()) return name + ": the answer goes on after the last line: " + got[c.answer.size()];
    // What remains is a difference in the last line break. This holds only for texts that differ,
    // so callers must not pass an output equal to the expected one.
    return name + ": the answer differs only in its line break at the end";
}

// Returns paths relative to kCases with forward slashes, which serve both as test parameters and
// as the source of the test names. An error while walking ends the search without a message, and
// the files found so far are returned.
std::vector<std::string> find_case_files() {
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(kCases, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file() && it->path().extension() == ".jsonl")
            found.push_back(it->path().lexically_relative(kCases).generic_string());
    // Folders are listed in no particular order; sorting keeps the order of the tests the same
    // from run to run.
    std::ranges::sort(found);
    return found;
}

// "explain/empty_trace.jsonl" -> "explain_empty_trace"
std::string test_name(const ::testing::TestParamInfo<std::string>& info) {
    // GoogleTest accepts only letters, digits and underscores here, and each name must be unique
    // within the suite. "a/b.jsonl" and "a_b.jsonl" would both become "a_b", so two such files
    // cannot stand side by side.
    std::string name = fs::path(info.param).replace_extension().generic_string();
    // isalnum is undefined for negative values, which a plain char can hold for bytes outside
    // ASCII; hence the cast.
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

class CaseFileTest : public ::testing::TestWithParam<std::string> {};

TEST_P(CaseFileTest, AnswersWithItsExpectedLines) {
    const std::string path = (kCases / GetParam()).string();
    // A file that cannot be read comes back as "", so it is reported as an empty case file.
    auto c = read_case(::tavix::testing::read_text(path), path);
    ASSERT_TRUE(c) << c.error();
    std::vector<std::string> argv = c->command;
    // The case file names only the arguments; the program itself goes in front.
    argv.insert(argv.begin(), kEngine);
    ::tavix::testing::ChildOptions options;
    options.stdin_text = c->stdin_text;
    auto r = run_child(argv, options);
    // Not fatal, so the output is still compared after a wrong exit code; the engine's error
    // output is shown to explain it.
    EXPECT_EQ(r.exit_code, c->exit_code) << path << "\n" << r.err;
    // An empty text is an expectation too: "stderr":"" demands that nothing was written there,
    // while leaving the member out checks nothing.
    if (c->stderr_text) {
        EXPECT_EQ(r.err, *c->stderr_text) << path;
    }
    const std::string expected = c->stdout_text();
    // The whole text is compared, with the last line break. first_difference is called only for
    // texts that differ, as it requires.
    EXPECT_EQ(r.out, expected) << (r.out == expected ? "" : first_difference(*c, r.out, path));
}

// The files are listed when the tests are registered, before any test body runs. A case file added
// to the folder thus becomes a test without a change here.
INSTANTIATE_TEST_SUITE_P(Cases, CaseFileTest, ::testing::ValuesIn(find_case_files()), test_name);

// A wrong folder would otherwise run no case at all and pass.
TEST(CaseFiles, TheFolderHoldsCaseFiles) {
    EXPECT_FALSE(find_case_files().empty()) << kCases;
}

TEST(CaseFileReader, ReadsTheRequestAndTheAnswerLines) {
    struct Row {
        std::string text;
        std::string stdin_text;
        std::string stdout_text;
    };
    // The second row shows the two treatments side by side: input is written as compact text,
    // while the answer {"ok": true} keeps its space. In the third, a string that is no valid JSON
    // reaches the input without its quotes.
    const std::vector<Row> rows = {
        {"{\"command\":[\"x\"]}", "", ""},
        {"{\"command\":[\"x\"],\"stdin\":[{\"b\":1,\"a\":[2.5]}]}\n{\"ok\": true}\n", "{\"b\":1,\"a\":[2.5]}",
         "{\"ok\": true}"},
        {"{\"command\":[\"x\"],\"stdin\":[{\"cmd\":\"Reset\"},\"{\\\"cmd\\\": garbage}\"],"
         "\"stdin_ends_with_newline\":true,\"stdout_ends_with_newline\":true}\n[1]\n[2]",
         "{\"cmd\":\"Reset\"}\n{\"cmd\": garbage}\n", "[1]\n[2]\n"},
        {"{\"command\":[\"x\"],\"stdin\":[[1],\"trailing text\"]}\n{}", "[1]\ntrailing text", "{}"},
    };
    for (const auto& row : rows) {
        auto c = read_case(row.text, "c.jsonl");
        ASSERT_TRUE(c) << c.error();
        EXPECT_EQ(c->stdin_text, row.stdin_text) << row.text;
        EXPECT_EQ(c->stdout_text(), row.stdout_text) << row.text;
        EXPECT_EQ(c->exit_code, 0);
        EXPECT_FALSE(c->stderr_text);
    }
    // Here "stderr" is present and empty, which must read as an empty text and not as an absent
    // one.
    auto c = read_case("{\"command\":[\"a\",\"b\"],\"exit\":1,\"stderr\":\"\",\"about\":\"why\"}", "c.jsonl");
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->command, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(c->exit_code, 1);
    EXPECT_EQ(c->stderr_text, "");
}

TEST(CaseFileReader, NamesTheFileAndLineOfAMalformedCase) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"", "c.jsonl: empty; a case file starts with its request line"},
        {"command\n", "c.jsonl:1: not a JSON value: "},
        {"[\"run\"]\n", "c.jsonl:1: the request line must be a JSON object"},
        {"{\"stdin\":[]}", "c.jsonl:1: \"command\" must be a non-empty list of strings"},
        {"{\"command\":[]}", "c.jsonl:1: \"command\" must be a non-empty list of strings"},
        {"{\"command\":[\"run\",1]}", "c.jsonl:1: \"command\" must be a non-empty list of strings"},
        {"{\"command\":[\"x\"],\"exit_code\":1}", "c.jsonl:1: unknown request member \"exit_code\""},
        {"{\"command\":[\"x\"],\"exit\":\"1\"}", "c.jsonl:1: \"exit\" must be an integer"},
        {"{\"command\":[\"x\"],\"stderr\":[]}", "c.jsonl:1: \"stderr\" must be a string"},
        {"{\"command\":[\"x\"],\"stdin\":{}}", "c.jsonl:1: \"stdin\" must be a list of input lines"},
        {"{\"command\":[\"x\"],\"stdout_ends_with_newline\":1}",
         "c.jsonl:1: \"stdout_ends_with_newline\" must be true or false"},
        {"{\"command\":[\"x\"]}\n{\"ok\":true}\n{\"ok\":tru}\n", "c.jsonl:3: not a JSON value: "},
        {"{\"command\":[\"x\"]}\n\n{}\n", "c.jsonl:2: not a JSON value: "},
    };
    for (const auto& [text, message] : rows) {
        auto c = read_case(text, "c.jsonl");
        // Fatal, because error() may be asked for only when there is no value.
        ASSERT_FALSE(c) << text;
        EXPECT_TRUE(c.error().starts_with(message)) << c.error();
    }
}

TEST(CaseFileReader, PointsAtTheFirstAnswerLineThatDiffers) {
    auto c = read_case("{\"command\":[\"x\"],\"stdout_ends_with_newline\":true}\n[1]\n[2]\n", "c.jsonl");
    ASSERT_TRUE(c) << c.error();
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"[1]\n[3]\n", "c.jsonl:3: the answer differs here: [3]"},
        {"[1]\n", "c.jsonl:3: the answer ended before this line"},
        {"[1]\n[2]\n[4]\n", "c.jsonl: the answer goes on after the last line: [4]"},
        {"[1]\n[2]", "c.jsonl: the answer differs only in its line break at the end"},
    };
    for (const auto& [out, message] : rows) EXPECT_EQ(first_difference(*c, out, "c.jsonl"), message) << out;
}

} // namespace
} // namespace tavix::case_files_test
