// Folder questions of runs and their answers; unanswered folders, their merging, and the
// retry with chosen folders.
#include "studio/wire/loops_wire/permission.hpp"

#include "testing/records/record_table.hpp"

#include <gtest/gtest.h>

namespace tavix::studio::loops_wire {
namespace {

using namespace tavix::testing::records;

// This has to be a macro, not a constant: the tables set it beside string literals, and only
// neighbouring literals are joined into one message at compile time.
#define ANSWERS "one of `once`, `run`, `reject`"
// Members come out sorted by name, `choices` first and `written` last. That differs from the order
// of the array form, which is tool, written, folder, choices, loop, scope. Object and array rows
// share this text, so both forms must lead to the same record.
#define QUESTION_OUT                                                                                                   \
    R"({"choices":["once","run","reject"],"folder":"/etc","loop":"checker","scope":"cart","tool":"bash",)"             \
    R"("written":"cat /etc/hosts"})"

// An array needs all six elements: five are refused with the expected count, seven as too many. An
// unlisted member such as `risk` is dropped, while a missing one is refused by name. A row with a
// third string holds a second outcome for the same input: for `tool` given twice, these are the
// last value, `u`, and the refusal `duplicate field`.
TEST(PermissionQuestions, Question) {
    check_table<PermissionQuestion>({
        {R"({"tool":"bash","written":"cat /etc/hosts","folder":"/etc","choices":["once","run","reject"],)"
         R"("loop":"checker","scope":"cart"})",
         "ok " QUESTION_OUT},
        {R"(["bash","cat /etc/hosts","/etc",["once",{"run":null},"reject"],"checker","cart"])", "ok " QUESTION_OUT},
        {R"({"tool":"bash","written":"cat /etc/hosts","folder":"/etc","choices":["once","run","reject"],)"
         R"("loop":"checker","scope":"cart","risk":"high"})",
         "ok " QUESTION_OUT},
        {R"({"tool":"t","written":"w","folder":"f","choices":[],"loop":"l","scope":"s"})",
         R"(ok {"choices":[],"folder":"f","loop":"l","scope":"s","tool":"t","written":"w"})"},
        {R"({"tool":"t","written":"w","folder":"f","choices":["maybe"],"loop":"l","scope":"s"})",
         "unknown variant `maybe`, expected " ANSWERS},
        {R"({"tool":"t","written":"w","folder":"f","choices":[{"run":null}],"loop":"l","scope":"s"})",
         R"(ok {"choices":["run"],"folder":"f","loop":"l","scope":"s","tool":"t","written":"w"})"},
        {R"({"tool":"t","written":"w","folder":"f","choices":[{"run":1}],"loop":"l","scope":"s"})",
         "invalid type: integer `1`, expected unit"},
        {R"({"tool":"t","written":"w","folder":"f","choices":[{}],"loop":"l","scope":"s"})",
         "invalid value: map, expected map with a single key", "expected value"},
        {R"({"tool":"t","written":"w","folder":"f","choices":[1],"loop":"l","scope":"s"})",
         "invalid type: integer `1`, expected string or map", "expected value"},
        {R"({"tool":"t","written":"w","folder":"f","choices":"once","loop":"l","scope":"s"})",
         R"(invalid type: string "once", expected a sequence)"},
        {R"({"tool":"t","written":"w","folder":null,"choices":[],"loop":"l","scope":"s"})",
         "invalid type: null, expected a string"},
        {R"({"tool":"t","written":"w","folder":"f","choices":[],"loop":"l"})", "missing field `scope`"},
        {R"({})", "missing field `tool`"},
        {R"(["t","w","f",[],"l"])", "invalid length 5, expected struct PermissionQuestion with 6 elements"},
        {R"(["t","w","f",[],"l","s","x"])", "invalid length 7, expected fewer elements in array",
         "trailing characters"},
        {R"("question")", R"(invalid type: string "question", expected struct PermissionQuestion)"},
        {R"({"tool":"t","tool":"u","written":"w","folder":"f","choices":[],"loop":"l","scope":"s"})",
         R"(ok {"choices":[],"folder":"f","loop":"l","scope":"s","tool":"u","written":"w"})", "duplicate field `tool`"},
    });
}

// The first two rows put an object inside an array and an array inside an object, and both must
// give the same text. In the row with `id` 4 the empty question would be refused too, but the
// fault in `id` is the one reported.
TEST(PermissionQuestions, Params) {
    check_table<RunPermissionParams>({
        {R"(["studio:4",{"tool":"bash","written":"cat /etc/hosts","folder":"/etc","choices":["once","run","reject"],)"
         R"("loop":"checker","scope":"cart"}])",
         R"(ok {"id":"studio:4","question":)" QUESTION_OUT "}"},
        {R"({"id":"studio:4","question":["bash","cat /etc/hosts","/etc",["once","run","reject"],"checker","cart"]})",
         R"(ok {"id":"studio:4","question":)" QUESTION_OUT "}"},
        {R"({"id":"studio:4"})", "missing field `question`"},
        {R"({"id":4,"question":[]})", "invalid type: integer `4`, expected a string"},
        {R"({"id":"studio:4","question":null})", "invalid type: null, expected struct PermissionQuestion"},
        {R"(["studio:4"])", "invalid length 1, expected struct RunPermissionParams with 2 elements"},
        {R"(["studio:4",["t","w","f",[],"l","s"],1])", "invalid length 3, expected fewer elements in array",
         "trailing characters"},
        {R"(1)", "invalid type: integer `1`, expected struct RunPermissionParams"},
    });
}

// Words match by exact case, so `Reject` and `RUN` are refused. An answer may also be a map with a
// single key whose value is null: `{"run":null}` reads as `run` and is written back as the plain
// word. No key or two keys give the same refusal.
TEST(PermissionQuestions, Answers) {
    check_table<PermissionAnswer>({
        {R"("once")", R"(ok "once")"},
        {R"("run")", R"(ok "run")"},
        {R"("reject")", R"(ok "reject")"},
        {R"({"run":null})", R"(ok "run")"},
        {R"("Reject")", "unknown variant `Reject`, expected " ANSWERS},
        {R"("Once")", "unknown variant `Once`, expected " ANSWERS},
        {R"("RUN")", "unknown variant `RUN`, expected " ANSWERS},
        {R"("")", "unknown variant ``, expected " ANSWERS},
        {R"({})", "invalid value: map, expected map with a single key", "expected value"},
        {R"({"run":null,"once":null})", "invalid value: map, expected map with a single key", "expected value"},
        {R"({"run":"yes"})", R"(invalid type: string "yes", expected unit)"},
        {R"(true)", "invalid type: boolean `true`, expected string or map", "expected value"},
    });
}

// The answer goes out as a JSON-RPC response that repeats the id of the question, with the word
// itself as `result` and no object around it.
TEST(PermissionQuestions, TheAnswerIsTheBareWord) {
    EXPECT_EQ(json::to_compact(permission_answer_message("q7", PermissionAnswer::Run)),
              R"({"id":"q7","jsonrpc":"2.0","result":"run"})");
    EXPECT_EQ(json::to_compact(permission_answer_message("q8", PermissionAnswer::Once)),
              R"({"id":"q8","jsonrpc":"2.0","result":"once"})");
    // A rejection is also sent under `result`, not as a JSON-RPC `error`, so the asking side gets
    // it as an ordinary answer.
    EXPECT_EQ(json::to_compact(permission_answer_message("q9", PermissionAnswer::Reject)),
              R"({"id":"q9","jsonrpc":"2.0","result":"reject"})");
}

TEST(PermissionQuestions, RoundTrips) {
    // The choices leave out `run`: a question may offer a part of the answers, and the list must
    // come back with the same entries in the same order.
    PermissionQuestion question{"bash", "ls /opt", "/opt", {PermissionAnswer::Once, PermissionAnswer::Reject},
                                "l",    "s"};
    expect_round_trip(question, "question");
    expect_round_trip(RunPermissionParams{"studio:1", question}, "params");
}

// ---- unanswered folders ------------------------------------------------------------------

TEST(Unanswered, Records) {
    // Only `steps` may be missing. It then counts as empty, and an empty list is left out when
    // written, but an explicit null is refused. In the array form this makes two elements enough,
    // while `["/f"]` fails because `calls` has no default.
    check_table<Unanswered>({
        {R"({"folder":"/f","calls":[]})", R"(ok {"calls":[],"folder":"/f"})"},
        {R"({"folder":"/f","calls":["read /f"],"steps":[]})", R"(ok {"calls":["read /f"],"folder":"/f"})"},
        {R"({"folder":"/f","calls":["read /f"],"steps":[["l","s"]],"count":2})",
         R"(ok {"calls":["read /f"],"folder":"/f","steps":[{"loop":"l","scope":"s"}]})"},
        {R"({"folder":"/f"})", "missing field `calls`"},
        {R"({"folder":"/f","calls":[],"steps":null})", "invalid type: null, expected a sequence"},
        {R"({"folder":"/f","calls":[1]})", "invalid type: integer `1`, expected a string"},
        {R"({"folder":"/f","calls":"read"})", R"(invalid type: string "read", expected a sequence)"},
        {R"(["/f",["read /f"]])", R"(ok {"calls":["read /f"],"folder":"/f"})"},
        {R"(["/f"])", "invalid length 1, expected struct Unanswered with 3 elements"},
        {R"(["/f",[],[],1])", "invalid length 4, expected fewer elements in array", "trailing characters"},
        {R"("/f")", R"(invalid type: string "/f", expected struct Unanswered)"},
        {R"({"folder":"/f","folder":"/g","calls":[]})", R"(ok {"calls":[],"folder":"/g"})", "duplicate field `folder`"},
    });
    // Neither member has a default here, so an array of one element is refused, unlike the
    // shortened array of an unanswered folder.
    check_table<MissedStep>({
        {R"({"loop":"l","scope":"s","at":1})", R"(ok {"loop":"l","scope":"s"})"},
        {R"(["l","s"])", R"(ok {"loop":"l","scope":"s"})"},
        {R"(["l"])", "invalid length 1, expected struct MissedStep with 2 elements"},
        {R"(["l","s","x"])", "invalid length 3, expected fewer elements in array", "trailing characters"},
        {R"({})", "missing field `loop`"},
        {R"(1)", "invalid type: integer `1`, expected struct MissedStep"},
    });
    // `folders` must be given even though it is a list; leaving it out does not mean "no folders".
    check_table<Reconsider>({
        {R"({"loop":"l","scope":"s","folders":["/a"]})", R"(ok {"folders":["/a"],"loop":"l","scope":"s"})"},
        {R"(["l","s",["/a","/b"]])", R"(ok {"folders":["/a","/b"],"loop":"l","scope":"s"})"},
        {R"(["l","s"])", "invalid length 2, expected struct Reconsider with 3 elements"},
        {R"({"loop":"l","scope":"s"})", "missing field `folders`"},
        {R"(null)", "invalid type: null, expected struct Reconsider"},
    });
    // Both lists are required, and both are written even when empty, so a reader can tell "nothing
    // declined" from a missing answer.
    check_table<FolderAnswers>({
        {R"({"allowed":["/a"],"declined":[]})", R"(ok {"allowed":["/a"],"declined":[]})"},
        {R"([[],["/b"]])", R"(ok {"allowed":[],"declined":["/b"]})"},
        {R"([["/a"]])", "invalid length 1, expected struct FolderAnswers with 2 elements"},
        {R"({"allowed":["/a"]})", "missing field `declined`"},
        {R"("a")", R"(invalid type: string "a", expected struct FolderAnswers)"},
    });
    // One bad element refuses the whole list, with the element's own message and no hint of its
    // position. Array and object elements may be mixed.
    check_table<std::vector<Unanswered>>({
        {R"([])", R"(ok [])"},
        {R"([["/a",[]],{"folder":"/b"}])", "missing field `calls`"},
    });
    check_table<std::vector<MissedStep>>({
        {R"([["l","s"],{"loop":"l","scope":"t"}])", R"(ok [{"loop":"l","scope":"s"},{"loop":"l","scope":"t"}])"},
        {R"({})", "invalid type: map, expected a sequence"},
    });
}

// The merge and retry tests below compare whole records with `==`, so they check order only
// because equality depends on it, both inside a record and between records.
TEST(Unanswered, EqualityKeepsOrder) {
    Reconsider a{"l", "s", {"/a", "/b"}};
    Reconsider b{"l", "s", {"/b", "/a"}};
    EXPECT_NE(a, b);
    // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
    // commas inside the braces.
    EXPECT_EQ(a, (Reconsider{"l", "s", {"/a", "/b"}}));
    EXPECT_NE((std::vector<Reconsider>{a, b}), (std::vector<Reconsider>{b, a}));
    EXPECT_EQ((std::vector<Reconsider>{a, b}), (std::vector<Reconsider>{a, b}));
    EXPECT_NE((FolderAnswers{{"/a"}, {"/b"}}), (FolderAnswers{{"/b"}, {"/a"}}));
    EXPECT_EQ((FolderAnswers{{"/a"}, {"/b"}}), (FolderAnswers{{"/a"}, {"/b"}}));
}

Unanswered record(std::string folder, std::vector<std::string> calls, std::vector<MissedStep> steps = {}) {
    return Unanswered{std::move(folder), std::move(calls), std::move(steps)};
}

// Folders are matched by their exact text. A folder not yet kept is appended as a whole record;
// for a known one, the calls and steps are compared one by one with those already there.
TEST(Unanswered, Merging) {
    std::vector<Unanswered> kept{record("/a", {"c1"}, {{"l", "s"}})};
    const auto before = kept;
    merge_unanswered(kept, {});
    EXPECT_EQ(kept, before);

    // Into an empty list the reported records come over as they are, duplicates included.
    std::vector<Unanswered> empty;
    // The duplicates survive because there is no kept record to compare them with: the repeated
    // `c1` and the repeated pair arrive inside a single new record.
    std::vector<Unanswered> reported{record("/a", {"c1", "c1"}, {{"l", "s"}, {"l", "s"}})};
    merge_unanswered(empty, reported);
    EXPECT_EQ(empty, reported);

    // Only new calls and new (loop, scope) pairs are added, at the end; the record keeps its place.
    kept = {record("/z", {"z"}), record("/a", {"c1"}, {{"l", "s"}})};
    // For `/a`, `c1` is known and `c2` is added. Of the four steps, (l, s) is known, (l, t) and
    // (m, s) are added, and the second (l, t) now meets the one just added, which leaves three
    // steps.
    merge_unanswered(kept, {record("/a", {"c1", "c2"}, {{"l", "s"}, {"l", "t"}, {"m", "s"}, {"l", "t"}})});
    // The test must stop here on a wrong size, because the next lines index the list.
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0], record("/z", {"z"}));
    EXPECT_EQ(kept[1], record("/a", {"c1", "c2"}, {{"l", "s"}, {"l", "t"}, {"m", "s"}}));

    // One folder reported twice ends as one record; a trailing slash makes another folder.
    kept = {};
    // Records added by this same call are already merge targets: the first `/b` is appended with
    // `x`, then the third record adds `y` and its step to it, while its `x` is found and skipped.
    merge_unanswered(kept, {record("/b", {"x"}), record("/b/", {"y"}), record("/b", {"y", "x"}, {{"l", "s"}})});
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0], record("/b", {"x", "y"}, {{"l", "s"}}));
    EXPECT_EQ(kept[1], record("/b/", {"y"}));
}

// At least one chosen folder must be among the unanswered ones; choosing nothing, choosing only
// other folders, or having nothing unanswered gives the same refusal.
TEST(Unanswered, RetryRefusesWithoutAChosenFolder) {
    const std::vector<Unanswered> unanswered{record("/a", {"c"}, {{"l", "s"}})};
    EXPECT_EQ(retry_of(unanswered, {"/b"}).error(), kNoFolderChosenText);
    EXPECT_EQ(retry_of(unanswered, {}).error(), kNoFolderChosenText);
    EXPECT_EQ(retry_of({}, {"/a"}).error(), kNoFolderChosenText);
    // The text is spelled out here, so a change to the constant's wording shows up. `/a/` does not
    // match `/a`, as in merging.
    EXPECT_EQ(retry_of(unanswered, {"/a/"}).error(), "check at least one folder the run went without to try it again");
}

TEST(Unanswered, RetryWithChosenFolders) {
    const std::vector<Unanswered> unanswered{
        record("/a", {"c"}, {{"l", "s"}, {"m", "s"}}),
        record("/skip", {"c"}),
        record("/b", {"c"}, {{"l", "s"}, {"l", "t"}}),
        record("/bare", {"c"}),
    };
    // The choices are out of order, name `/a` twice and include a folder that was not asked about.
    // The result follows the order of the unanswered records, lists `/a` once and drops
    // `/unknown`.
    auto retry = retry_of(unanswered, {"/b", "/a", "/bare", "/a", "/unknown"});
    ASSERT_TRUE(retry) << retry.error();
    // Steps are grouped by (loop, scope) in the order first met. (l, s) appears under `/a` and
    // `/b`, so it gets both folders; (m, s) has only `/a` and (l, t) only `/b`. `/bare` has no
    // steps and so appears in no entry.
    EXPECT_EQ(retry->reconsider,
              (std::vector<Reconsider>{{"l", "s", {"/a", "/b"}}, {"m", "s", {"/a"}}, {"l", "t", {"/b"}}}));
    // Each unanswered folder lands in one of the two lists: `/bare` is allowed although it adds no
    // step, and `/skip` is declined because it was not chosen.
    EXPECT_EQ(retry->answered, (FolderAnswers{{"/a", "/b", "/bare"}, {"/skip"}}));

    // A chosen folder without steps is allowed and adds no step.
    retry = retry_of({record("/bare", {"c"}), record("/other", {})}, {"/bare"});
    ASSERT_TRUE(retry);
    // An empty list is still a success, so a caller cannot take "no steps" to mean that the retry
    // was refused.
    EXPECT_TRUE(retry->reconsider.empty());
    EXPECT_EQ(retry->answered, (FolderAnswers{{"/bare"}, {"/other"}}));
}

} // namespace
} // namespace tavix::studio::loops_wire
