// The answers of every command of the table to three kinds of request — good arguments, each
// argument of a wrong kind, each required argument missing — on the window's path and on
// served mode's, against a committed golden file: how rows bind their arguments may change,
// what the page receives may not. TAVIX_UPDATE_GOLDENS=1 writes the file instead.
#include "studio/core/commands/tests/command_fixture.hpp"
#include "studio/core/commands/tests/command_keys.hpp"
#include "studio/core/mcp/catalog/tools.hpp"
#include "studio/core/mcp/operator/route.hpp"
#include "studio/core/mcp/tool_error/failures.hpp"
#include "studio/core/rt/rt.hpp"
#include "testing/pattern.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace tavix::studio::testing {
namespace {

namespace keys = commands::keys;
using keys::Kind;

const fs::path kGolden = "studio/core/commands/tests/testdata/command_answers.json";

// A value the row takes for the key; paths point into the test's folder.
Json good_value(const keys::Key& k, const fs::path& tmp, const fs::path& project) {
    const std::string_view key = k.key;
    switch (k.kind) {
    case Kind::Text:
    case Kind::OptText:
    case Kind::Path:
    case Kind::OptPath:
        if (key == "repoDir" || key == "repo" || key == "dir") return project.string();
        if (key == "dest") return (tmp / "out.json").string();
        if (key == "source" || key == "path") return (tmp / "missing.json").string();
        if (key == "url") return "https://example.com/";
        if (key == "kind") return "codex";
        if (key == "email") return "a@example.com";
        if (key == "decision") return "accepted";
        if (key == "folder") return "/srv/data";
        if (key == "name" || key == "key") return "alpha";
        if (key == "id") return "w-1";
        break;
    case Kind::U64:
    case Kind::OptU64:
        if (key == "memMb") return 1024; // within what any machine's caps allow
        if (key == "swapMb") return 0;
        if (key == "revision") return 0;
        break;
    case Kind::U32:
    case Kind::OptU32:
        // One core (the sample): the caps are held to the machine's cores.
        if (key == "percent") return 110;
        break;
    default:
        break;
    }
    return keys::sample(k.kind);
}

// What varies from run to run: the test's folder, the process id in the instance folder,
// random and path-derived identifiers, dates and times.
std::string normalised_text(std::string text, const std::string& tmp) {
    static const std::vector<std::pair<::tavix::testing::Pattern, std::string>> patterns = {
        {::tavix::testing::Pattern("/instances/[0-9]+"), "/instances/<pid>"},
        {::tavix::testing::Pattern("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"), "<uuid>"},
        {::tavix::testing::Pattern("workspace-[0-9a-f]{32}"), "workspace-<id>"},
        {::tavix::testing::Pattern("project-[0-9a-f]{8}"), "project-<key>"},
        {::tavix::testing::Pattern("/worktrees/[0-9a-f]{8}"), "/worktrees/<key>"},
        {::tavix::testing::Pattern("[0-9]{4}-[0-9]{2}-[0-9]{2}([T ][0-9:.]+Z?)?"), "<date>"},
    };
    static const std::string bin = [] {
        std::error_code ec;
        return fs::read_symlink("/proc/self/exe", ec).parent_path().string();
    }();
    for (const auto& [from, to] : {std::pair<const std::string&, std::string_view>(tmp, "<tmp>"), {bin, "<bin>"}})
        for (auto at = text.find(from); !from.empty() && at != std::string::npos; at = text.find(from, at))
            text.replace(at, from.size(), to);
    for (const auto& [pattern, replacement] : patterns) text = pattern.replace_all(text, replacement);
    return text;
}

bool varying_member(std::string_view key) {
    return key == "at" || key.ends_with("At") || key == "component_id" || key == "project_id" || key == "app_version";
}

// What the machine decides: its cores and memory, and the caps made from them.
bool machine_member(std::string_view key) {
    return key == "cores" || key == "memTotalMb" || key == "swapTotalMb" || key == "defaults";
}

void normalise(Json& value, const std::string& tmp) {
    if (value.is_string()) {
        value = normalised_text(value.get<std::string>(), tmp);
    } else if (value.is_array()) {
        for (auto& v : value) normalise(v, tmp);
    } else if (value.is_object()) {
        if (value.contains("defaults") && value.contains("caps") && value["caps"] == value["defaults"])
            value["caps"] = "<machine>";
        Json out = Json::object();
        for (auto& [k, v] : value.items()) {
            if (varying_member(k) && (v.is_number() || v.is_string())) {
                out[normalised_text(k, tmp)] = "<varies>";
                continue;
            }
            if (machine_member(k)) {
                out[k] = "<machine>";
                continue;
            }
            normalise(v, tmp);
            out[normalised_text(k, tmp)] = v;
        }
        value = std::move(out);
    }
}

class CommandAnswers : public CommandTest {
protected:
    void SetUp() override {
        fs::create_directories(tmp_ / "home");
        home_.emplace("HOME", (tmp_ / "home").string());
        CommandTest::SetUp();
        // A project with a folder and a file to list.
        fs::create_directories(project_ / "src");
        tavix::testing::write_text(project_ / "README.md", "");
        record_launches();
        serve_reads();
    }

    // One request on both paths, as the page sends it (through its text).
    Json send(const keys::Command& command, std::string_view request, const Json& args) {
        auto sent = json::parse(json::to_compact(args));
        EXPECT_TRUE(sent);
        Json entry{{"command", command.name}, {"request", request}, {"args", args}};
        const auto* row = table_.find(command.name);
        EXPECT_NE(row, nullptr) << command.name;
        if (!row) return entry;
        auto window = commands::run_row(*row, ctx(), *sent);
        entry["window"] = Json{{"ok", window.ok}, {"value", window.value}};
        entry["windowCounted"] = actions_recorded();
        restore_sign_in();
        auto served_answer = served(command.name, *sent);
        entry["status"] = server::dispatch::status_for(served_answer);
        entry["body"] = served_answer ? *served_answer : served_answer.error().wire();
        entry["servedCounted"] = actions_recorded();
        restore_sign_in();
        normalise(entry, tmp_.path().string());
        return entry;
    }
    // A good sign-out must not refuse the requests after it.
    void restore_sign_in() { ctx()->demo_bypass().set_signed_out(false); }

    Json good_args(const keys::Command& command) {
        Json args = Json::object();
        for (const auto& k : command.keys) args[std::string(k.key)] = good_value(k, tmp_.path(), project_);
        return args;
    }

    Json answers() {
        Json out = Json::array();
        // Requests that bind nothing first; the good ones may change what later ones find.
        for (const auto& command : keys::commands()) {
            const Json good = good_args(command);
            for (const auto& k : command.keys) {
                for (const Json& wrong : keys::wrong_values(k.kind)) {
                    Json args = good;
                    args[std::string(k.key)] = wrong;
                    out.push_back(send(command, "wrong " + std::string(k.key), args));
                }
                if (keys::optional(k.kind)) continue;
                Json args = good;
                args.erase(std::string(k.key));
                out.push_back(send(command, "missing " + std::string(k.key), args));
            }
        }
        for (const auto& command : keys::commands()) out.push_back(send(command, "good", good_args(command)));
        // Answers of more shapes: a folder listed and looked at, and the trust of the open
        // project and of a folder that is none.
        const std::string folder = project_.string();
        const std::pair<std::string_view, Json> more[] = {
            {"list_dir", Json{{"path", folder}}},
            {"stat_path", Json{{"path", folder}}},
            {"workspace_trust_status", Json::object()},
            {"workspace_trust_status", Json{{"dir", (tmp_ / "elsewhere").string()}}},
            {"project_folder_add", Json{{"repo", folder}, {"list", "denied"}, {"folder", "/srv/kept"}}},
            {"project_folders_get", Json{{"repo", folder}}},
        };
        for (const auto& [name, args] : more) out.push_back(send(keys::Command{name, {}}, "more", args));
        return out;
    }

    std::optional<tavix::testing::ScopedEnv> home_;
};

TEST_F(CommandAnswers, EveryCommandAnswersGoodWrongAndMissingArgumentsAsBefore) {
    std::set<std::string> listed;
    for (const auto& command : keys::commands()) listed.emplace(command.name);
    const auto names = table_.names();
    ASSERT_EQ(std::set<std::string>(names.begin(), names.end()), listed) << "every command the table serves";

    const Json got = answers();
    const fs::path golden = tavix::testing::source_dir() / kGolden;
    const auto expected = golden_answers(golden, got);
    if (!expected) GTEST_SKIP() << "wrote " << golden;
    ASSERT_TRUE(expected->is_array()) << golden << " (TAVIX_UPDATE_GOLDENS=1 writes it)";
    ASSERT_EQ(expected->size(), got.size()) << "requests sent";
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ((*expected)[i], got[i]) << "expected " << (*expected)[i].dump() << "\n     got " << got[i].dump();
}

// The component commands' answers where they succeed (the golden file above holds only their
// refusals by a server that answers no read), byte for byte as the page receives them:
// the list, map and page of a project with a modelled and an unmodelled component, the
// pipeline state, the artifacts with and without drafts, the changes that answer null and the
// lifecycle's lists. TAVIX_UPDATE_GOLDENS=1 writes the file instead.
TEST_F(CommandAnswers, ComponentCommandsThatSucceedAnswerTheSameBytes) {
    const Json rows = Json::array(
        {Json{{"key", "alpha"},
              {"name", "Alpha"},
              {"description", "d"},
              {"role", "central"},
              {"operations", Json::array({Json{{"id", "o1"}, {"signature", "put(k)"}, {"kind", "mutates"}}})},
              {"adversarySurface", Json::array({Json{{"id", "t1"}, {"phrase", "A replay."}}})},
              {"modelOutdated", true},
              {"definition", "The store."}},
         Json{{"key", "beta"},
              {"name", "Beta"},
              {"description", "e"},
              {"role", "peripheral"},
              {"origin", "user"},
              {"discardedAt", "2026-12-01T10:00:00Z"}}});
    answer_view(rows, {"alpha"});
    answer("read.modelDrift alpha", Json{{"behind", 2}});
    const fs::path draft = tmp_ / "draft.tvx";
    tavix::testing::write_text(draft, "val drafted = true\n");
    answer("read.draft alpha", Json{{"path", "alpha/main.tvx"}, {"file", draft.string()}});
    answer("read.draft", Json(nullptr));
    answer("read.stepDraft alpha", Json{{"loop", "intent"},
                                        {"spec", Json{{"path", "alpha/main.tvx"}, {"file", draft.string()}}},
                                        {"made", Json{{"kind", "intents"}, {"intents", Json::array()}}}});
    answer("read.stepDraft", Json(nullptr));
    for (const char* change :
         {"issue.settleDispute", "issue.close", "component.restore", "component.discard", "component.delete"})
        answer(change, Json(nullptr));

    const std::string repo = project_.string();
    auto keyed_args = [&](const std::string& key, Json more = Json::object()) {
        Json args{{"repoDir", repo}, {"key", key}};
        args.update(more);
        return args;
    };
    const std::pair<std::string_view, Json> requests[] = {
        {"components_list", Json{{"repoDir", repo}}},
        {"component_map", Json{{"repoDir", repo}}},
        {"load_component_report", keyed_args("alpha")},
        {"load_component_report", keyed_args("beta")},
        {"pipeline_get", keyed_args("alpha")},
        {"pipeline_get", keyed_args("beta")},
        {"pipeline_get", keyed_args("gamma")},
        {"pipeline_get", keyed_args("__new__")},
        {"pipeline_artifact", keyed_args("alpha", {{"artifact", "spec"}})},
        {"pipeline_artifact", keyed_args("alpha", {{"artifact", "step"}})},
        {"pipeline_artifact", keyed_args("beta", {{"artifact", "spec"}})},
        {"pipeline_artifact", keyed_args("beta", {{"artifact", "step"}})},
        {"component_triage_settle", keyed_args("alpha", {{"issue", "i1"}, {"keep", "proposed"}})},
        {"component_bug_close", keyed_args("alpha", {{"issue", "i1"}})},
        {"pipeline_stop", keyed_args("alpha", {{"pause", true}})},
        {"component_restore", keyed_args("beta")},
        {"component_discard", keyed_args("beta")},
        {"component_remove", keyed_args("beta")},
    };
    Json got = Json::array();
    for (const auto& [name, args] : requests) {
        Json entry = send(keys::Command{name, {}}, "succeeds", args);
        ASSERT_TRUE(entry["window"]["ok"].get<bool>()) << name << ": " << entry["window"].dump();
        got.push_back(std::move(entry));
    }
    const fs::path golden = tavix::testing::source_dir() / "studio/core/commands/tests/testdata/component_answers.json";
    const auto expected = golden_answers(golden, got);
    if (!expected) GTEST_SKIP() << "wrote " << golden;
    ASSERT_TRUE(expected->is_array()) << golden << " (TAVIX_UPDATE_GOLDENS=1 writes it)";
    ASSERT_EQ(expected->size(), got.size()) << "requests sent";
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ((*expected)[i].dump(), got[i].dump()) << "request " << i;
}

// The argument error's words for each kind: a wrong value and what was found instead of it,
// and what an absent required argument reads as.
struct KindTexts {
    Kind kind;
    Json wrong;
    std::string_view wrong_reason;
    std::string_view missing_reason;   // "" for an optional kind
    std::string_view null_reason = {}; // a required argument sent as null, when not the missing one
};

const KindTexts kKindTexts[] = {
    {Kind::Text, 7, "invalid type: integer `7`, expected a string", "invalid type: null, expected a string"},
    {Kind::OptText, 7, "invalid type: integer `7`, expected a string", ""},
    {Kind::Path, 7, "invalid type: integer `7`, expected a string", "invalid type: null, expected a string"},
    {Kind::OptPath, 7, "invalid type: integer `7`, expected a string", ""},
    {Kind::Flag, "yes", "invalid type: string \"yes\", expected a boolean", "invalid type: null, expected a boolean"},
    {Kind::OptFlag, "yes", "invalid type: string \"yes\", expected a boolean", ""},
    {Kind::U64, -1, "invalid value: integer `-1`, expected u64", "invalid type: null, expected u64"},
    {Kind::OptU64, 1.5, "invalid type: floating point `1.5`, expected u64", ""},
    {Kind::U32, 4294967296ull, "invalid value: integer `4294967296`, expected u32", "invalid type: null, expected u32"},
    {Kind::OptU32, -1, "invalid value: integer `-1`, expected u32", ""},
    {Kind::OptU8, 256, "invalid value: integer `256`, expected u8", ""},
    {Kind::Number, "big", "invalid type: string \"big\", expected f64", "invalid type: null, expected f64"},
    {Kind::OptNumber, true, "invalid type: boolean `true`, expected f64", ""},
    {Kind::Texts, Json::array({1}), "invalid type: integer `1`, expected a string",
     "invalid type: null, expected a sequence"},
    {Kind::OptTexts, 7, "invalid type: integer `7`, expected a sequence", ""},
    {Kind::OptPaths, 7, "invalid type: integer `7`, expected a sequence", ""},
    {Kind::Values, Json::object(), "invalid type: a map, expected a sequence",
     "invalid type: null, expected a sequence"},
    {Kind::Changes, "x", "invalid type: string \"x\", expected a sequence", "invalid type: null, expected a value",
     "invalid type: null, expected a sequence"},
    {Kind::OptPeriod, "year", "unknown variant `year`, expected one of `day`, `week`, `month`", ""},
    {Kind::PermissionAnswer, "always", "unknown variant `always`, expected one of `once`, `run`, `reject`",
     "invalid type: null, expected a value", "invalid type: null, expected string or map"},
    {Kind::FolderList, "Allowed", "unknown variant `Allowed`, expected `allowed` or `denied`",
     "invalid type: null, expected a string"},
    {Kind::DisputeChoice, "later", "unknown variant `later`, expected `earlier` or `proposed`",
     "invalid type: null, expected a string"},
};

const KindTexts* texts_of(Kind kind) {
    for (const auto& t : kKindTexts)
        if (t.kind == kind) return &t;
    return nullptr;
}

class ArgumentTexts : public CommandTest {
protected:
    // Both forms of one argument error: the window's text and served mode's failure.
    // The arguments go through their text, as the page sends them.
    void expect_error(std::string_view command, const Json& sent, std::string_view key, std::string_view reason,
                      std::string_view window_reason) {
        const std::string what = std::string(command) + " " + json::to_compact(sent);
        const Json args = json::parse(json::to_compact(sent)).value();
        auto window = call(command, args);
        EXPECT_FALSE(window.ok) << what;
        EXPECT_EQ(window.value, Json("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                                     "`: " + std::string(window_reason)))
            << what;
        auto answer = served(command, args);
        ASSERT_FALSE(answer) << what;
        EXPECT_EQ(server::dispatch::status_for(answer), 400) << what;
        EXPECT_EQ(answer.error().wire(), (Json{{"error", "argument '" + std::string(key) + "': " + std::string(reason)},
                                               {"failureClass", "malformed"}}))
            << what;
    }
};

TEST_F(ArgumentTexts, EveryRowNamesTheFirstBadArgumentInItsOrderInTodaysWords) {
    for (const auto& command : keys::commands()) {
        if (command.keys.empty()) continue;
        // Every argument wrong: the first in the row's order is reported.
        Json all_wrong = Json::object();
        for (const auto& k : command.keys) {
            const KindTexts* texts = texts_of(k.kind);
            if (texts) all_wrong[std::string(k.key)] = texts->wrong;
        }
        for (const auto& k : command.keys) {
            const KindTexts* texts = texts_of(k.kind);
            if (!texts) continue;
            expect_error(command.name, all_wrong, k.key, texts->wrong_reason, texts->wrong_reason);
            break;
        }
        // Nothing sent: the first required argument is reported, as served mode reads a null.
        for (const auto& k : command.keys) {
            if (keys::optional(k.kind)) continue;
            expect_error(command.name, Json::object(), k.key, texts_of(k.kind)->missing_reason,
                         "command " + std::string(command.name) + " missing required key " + std::string(k.key));
            break;
        }
        // Each argument wrong alone, after the ones before it read well, and a required one
        // sent as null.
        Json before = Json::object();
        for (const auto& k : command.keys) {
            const KindTexts* texts = texts_of(k.kind);
            if (!texts) { // any value reads
                before[std::string(k.key)] = good_value(k, tmp_.path(), project_);
                continue;
            }
            Json args = before;
            args[std::string(k.key)] = texts->wrong;
            expect_error(command.name, args, k.key, texts->wrong_reason, texts->wrong_reason);
            if (!keys::optional(k.kind)) {
                args[std::string(k.key)] = nullptr;
                const auto null_reason = texts->null_reason.empty() ? texts->missing_reason : texts->null_reason;
                expect_error(command.name, args, k.key, null_reason, null_reason);
            }
            before[std::string(k.key)] = good_value(k, tmp_.path(), project_);
        }
    }
    EXPECT_TRUE(actions_recorded().empty()) << "argument errors are not counted";
}

// What a folder holds, to the byte: each entry's relative path with its contents (a folder's
// as "/"), and its time of change.
std::map<std::string, std::pair<std::string, fs::file_time_type>> contents_of(const fs::path& folder) {
    std::map<std::string, std::pair<std::string, fs::file_time_type>> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string bytes = entry.is_directory() ? "/" : tavix::testing::read_text(entry.path());
        out[fs::relative(entry.path(), folder).string()] = {bytes, entry.last_write_time()};
    }
    return out;
}

// A file or folder named by a text that holds a NUL is refused before the body runs: each path
// member of every command (the account's path kinds) after the arguments before it read well,
// and the path of the snapshot tools. A system call would stop at the NUL and act on the folder
// before it, while the answer named the whole text.
TEST_F(ArgumentTexts, AFileOrFolderNamedWithANulIsRefusedAndNothingIsTouched) {
    const fs::path scratch = tmp_ / "scratch";
    fs::create_directories(scratch / "src");
    tavix::testing::write_text(scratch / "README.md", "# scratch\n");
    const auto before = contents_of(scratch);
    const std::string held = scratch.string() + std::string("\0/elsewhere", 11);
    const std::string reason =
        "invalid value: string \"" + scratch.string() + "\\0/elsewhere\", expected a path without a NUL character";

    std::set<std::string> refused;
    for (const auto& command : keys::commands()) {
        Json args = Json::object();
        for (const auto& k : command.keys) {
            const std::string key(k.key);
            if (k.kind == Kind::Path || k.kind == Kind::OptPath || k.kind == Kind::OptPaths) {
                Json wrong = args;
                wrong[key] = k.kind == Kind::OptPaths ? Json::array({"src", held}) : Json(held);
                expect_error(command.name, wrong, k.key, reason, reason);
                refused.insert(std::string(command.name) + " " + key);
            }
            args[key] = good_value(k, tmp_.path(), project_);
        }
    }
    for (const char* named : {"workspace_trust dir", "stat_path path", "source_file path", "list_dir path",
                              "loops_project_export dest", "project_folder_add folder", "loops_task_restart folders"})
        EXPECT_TRUE(refused.contains(named)) << named;

    const auto tools = mcp::catalog::tools({});
    for (const std::string name : {"export_project", "import_project"}) {
        auto tool = std::find_if(tools.begin(), tools.end(), [&](const auto& t) { return t.name == name; });
        ASSERT_NE(tool, tools.end()) << name;
        const Json result = rt::block_on(
            mcp::call(mcp::route_for(*tool), mcp::CallContext{ctx(), mcp::Services::of_loop_runner(), nullptr, nullptr},
                      Json{{"path", held}}));
        EXPECT_EQ(result["isError"], true) << name;
        EXPECT_EQ(result["content"][0]["text"], "[malformed] " + name + ": invalid arguments — " + reason +
                                                    "\nNext: " + std::string(mcp::hint::kMalformed))
            << name;
    }

    EXPECT_EQ(ok("workspace_trust_status", Json{{"dir", scratch.string()}})["trusted"], false);
    EXPECT_EQ(contents_of(scratch), before) << "nothing created or changed under the folder";
}

} // namespace
} // namespace tavix::studio::testing
