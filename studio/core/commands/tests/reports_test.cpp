// Findings envelopes out of a project and into another: the export, the envelope's checks
// and texts, the imports folder as the page lists it, an import that is its own entry, and
// the opening of an entry.
#include "common/sys.hpp"
#include "studio/core/commands/findings_envelope.hpp"
#include "studio/core/commands/report_commands.hpp"
#include "studio/core/commands/tests/command_fixture.hpp"

#include <gmock/gmock.h>

#include <sys/stat.h>

namespace tavix::studio::testing {
namespace {

using ::tavix::testing::read_text;
using ::tavix::testing::write_text;

// The text carries the bare file name, so a test that compares against it has to call its file
// b.json. Listing, opening and adding share this one wording.
const std::string kNotJson =
    "Studio couldn't read b.json \u2014 the file isn't valid JSON. Ask for a fresh export, or remove this import.";

class Reports : public CommandTest {
protected:
    // The base set-up runs first because the calls after it belong to that fixture. The view is
    // given two components: one whose key holds a slash and a space, to exercise the file name
    // mapping, and a plain one. A key outside this pair, such as "nobody", counts as unknown.
    void SetUp() override {
        CommandTest::SetUp();
        serve_reads();
        answer_view(Json::array({row("payments/refund queue"), row("alpha")}), {"payments/refund queue", "alpha"});
    }
    fs::path imports() { return project_ / ".studio" / "imports"; }
    // Builds the smallest envelope that passes the checks; an empty object is enough for the
    // bundle. The version is a Json rather than a number so that a test can pass a fraction, a
    // string or a discarded value.
    static Json envelope(Json version) {
        Json out{{"bundle", Json::object()},
                 {"component", {{"key", "k"}}},
                 {"exportedAt", 5},
                 {"format", "tavix-studio-findings"},
                 {"studioVersion", "0.3.0"}};
        // A discarded value stands for "no version member". It must not be stored, since the
        // library would dump it as text that is not valid JSON.
        if (!version.is_discarded()) out["version"] = std::move(version);
        return out;
    }
};

TEST(FindingsNames, SlugOfTheKey) {
    // The slash and the space each become one underscore.
    EXPECT_EQ(commands::findings_filename("payments/refund queue"), "findings-payments_refund_queue.json");
    // The first letter is two UTF-8 bytes but yields a single underscore, so the mapping is not a
    // plain byte-by-byte replacement. The literal is split because the hex escape would otherwise
    // swallow the "be" that follows it.
    EXPECT_EQ(commands::findings_filename("\xc3\xbc"
                                          "ber app"),
              "findings-_ber_app.json");
    // Dots, hyphens and capitals are kept as they are.
    EXPECT_EQ(commands::findings_filename("a.b-C"), "findings-a.b-C.json");
}

TEST(FindingsChecks, EachRefusalWithItsMessageAndDetail) {
    using Kind = commands::EnvelopeProblem::Kind;
    struct Case {
        std::string text;
        // Empty means that the text must pass the check.
        std::optional<Kind> refused;
        // Empty means that only the kind is compared. The file name is filled in when the message
        // is asked for, here always as f.json.
        std::string message;
    };
    // Only a version written as a plain whole number above 2 is refused: 3 fails, while 3.0, 3e0,
    // 2.5, "3", -1 and a missing version pass. An empty format still counts as a format, so it is
    // OtherFormat, whereas an array or a bare string has none. Text after the closing brace and a
    // byte that is not UTF-8 both make the file NotJson. A null bundle is treated like an absent
    // one.
    const std::vector<Case> cases{
        {R"({"format": "tavix-studio-findings", "version": 3, "bundle": {}})", Kind::NewerVersion,
         "f.json came from a newer Studio (it is findings version 3; this Studio reads up to 2). Update Studio to open "
         "it."},
        {R"({"format": "tavix-studio-findings", "version": 3.0, "bundle": {}})", std::nullopt, ""},
        {R"({"format": "tavix-studio-findings", "version": 2.5, "bundle": {}})", std::nullopt, ""},
        {R"({"format": "tavix-studio-findings", "version": "3", "bundle": {}})", std::nullopt, ""},
        {R"({"format": "tavix-studio-findings", "version": -1, "bundle": {}})", std::nullopt, ""},
        {R"({"format": "tavix-studio-findings", "version": 3e0, "bundle": {}})", std::nullopt, ""},
        {R"({"format": "tavix-studio-findings", "bundle": {}})", std::nullopt, ""},
        {R"({"format": "", "bundle": {}})", Kind::OtherFormat,
         "f.json isn't exported findings \u2014 it's a \"\" file. Import the file Studio's export produced, or remove "
         "this import."},
        {R"(["format"])", Kind::NoFormat,
         "Studio couldn't read f.json as exported findings \u2014 it doesn't say what kind of file it is. Export it "
         "again from Studio, or remove this import."},
        {R"("tavix-studio-findings")", Kind::NoFormat, ""},
        {R"({"format": "tavix-studio-findings"} {})", Kind::NotJson, ""},
        {R"({"format": "tavix-studio-findings", "bundle": null})", Kind::NoBundle,
         "f.json is a Studio export but carries no findings. Export it again from Studio, or remove this import."},
        {R"({"format": "tavix-studio-findings"})", Kind::NoBundle, ""},
        {"{\"format\": \"tavix-studio-findings\", \"bundle\": {}, \"x\": \"\xff\"}", Kind::NotJson, ""},
    };
    for (const auto& c : cases) {
        auto checked = commands::check_findings_text(c.text);
        // A passing text has no error to look at, so the loop moves on before the comparisons
        // below.
        if (!c.refused) {
            EXPECT_TRUE(checked) << c.text;
            continue;
        }
        // This has to be an ASSERT, because the next lines read the error, which exists only when
        // the check failed.
        ASSERT_FALSE(checked) << c.text;
        EXPECT_EQ(checked.error().kind, *c.refused) << c.text;
        if (!c.message.empty()) {
            EXPECT_EQ(checked.error().message("f.json"), c.message) << c.text;
        }
    }
    // The problems are built by hand here to test the detail text alone. The second member is the
    // format found and the third the version, and each kind prints just the one it needs. The
    // detail takes the full path, where the message takes the bare name.
    commands::EnvelopeProblem newer{Kind::NewerVersion, "", 3};
    EXPECT_EQ(newer.detail("/x/f.json"), "/x/f.json: findings version 3; this Studio reads up to 2");
    commands::EnvelopeProblem other{Kind::OtherFormat, "zip"};
    EXPECT_EQ(other.detail("/x/f.json"), "/x/f.json is not a Studio findings file (its format is \"zip\")");
}

TEST_F(Reports, AnExportImportsIntoAnotherProjectAndOpensWhole) {
    // Into an existing folder: the key's file name there.
    const fs::path out = tmp_ / "out";
    // The folder has to exist before the export: that is what makes the command treat the
    // destination as a folder and add its own file name.
    fs::create_directories(out);
    auto exported = call("component_export", keyed("payments/refund queue", {{"dest", out.string()}}));
    ASSERT_TRUE(exported.ok) << exported.value.dump();
    const fs::path file = out / "findings-payments_refund_queue.json";
    EXPECT_EQ(exported.value, file.string());
    const std::string text = read_text(file);
    // Two-space indentation with the members in sorted order puts "bundle" first and "version"
    // last, which this check and the next pin down.
    EXPECT_TRUE(text.starts_with("{\n  \"bundle\": {")) << text.substr(0, 40);
    EXPECT_TRUE(text.ends_with("\"version\": 2\n}")) << "no newline after the last brace";
    auto document = json::parse(text);
    ASSERT_TRUE(document);
    EXPECT_EQ((*document)["format"], "tavix-studio-findings");
    EXPECT_EQ((*document)["component"]["key"], "payments/refund queue");
    // The page is loaded separately through its own command, so the comparison ties the export to
    // what the user sees rather than to a copy of the expected data.
    auto page = call("load_component_report", keyed("payments/refund queue"));
    ASSERT_TRUE(page.ok);
    Json bundle = (*document)["bundle"];
    EXPECT_EQ(bundle, page.value) << "the bundle is the component's page";
    EXPECT_GT((*document)["exportedAt"].get<std::uint64_t>(), 1'600'000'000u) << "seconds, not milliseconds";

    // Into folders that do not exist: exactly that name.
    auto nested = call("component_export", keyed("alpha", {{"dest", (tmp_ / "a" / "b" / "report.txt").string()}}));
    ASSERT_TRUE(nested.ok) << nested.value.dump();
    EXPECT_TRUE(fs::exists(tmp_ / "a" / "b" / "report.txt"));

    // Another project takes it in.
    const fs::path other = tmp_ / "other";
    fs::create_directories(other);
    auto added = call("imports_add", Json{{"repoDir", other.string()}, {"path", file.string()}});
    ASSERT_TRUE(added.ok) << added.value.dump();
    const fs::path entry = other / ".studio" / "imports" / "findings-payments_refund_queue.json";
    // The answer describes the entry without its bundle: three members come from the envelope, and
    // the name and path are those of the copy inside the other project, not of the source file.
    EXPECT_EQ(added.value, (Json{{"component", (*document)["component"]},
                                 {"exportedAt", (*document)["exportedAt"]},
                                 {"name", "findings-payments_refund_queue.json"},
                                 {"path", entry.string()},
                                 {"studioVersion", (*document)["studioVersion"]}}));
    EXPECT_EQ(read_text(entry), text) << "a byte-for-byte copy";
    auto listed = call("imports_list", Json{{"repoDir", other.string()}});
    // The listing rebuilds the same object from the file on disk, so adding and listing must keep
    // the same members.
    EXPECT_EQ(listed.value, Json::array({added.value}));
    auto opened =
        call("imports_open", Json{{"repoDir", other.string()}, {"name", "findings-payments_refund_queue.json"}});
    ASSERT_TRUE(opened.ok);
    // Opening returns the whole envelope, bundle included, unlike the short form that adding and
    // listing give.
    EXPECT_EQ(opened.value, *document);

    // The report txt becomes report.json.
    auto renamed = call("imports_add", Json{{"repoDir", other.string()}, {"path", (tmp_ / "a/b/report.txt").string()}});
    ASSERT_TRUE(renamed.ok) << renamed.value.dump();
    // The ending is replaced, not appended to. The listing skips files that do not end in .json,
    // so an entry kept as report.txt would never show up there.
    EXPECT_EQ(renamed.value["name"], "report.json");
}

TEST_F(Reports, AnExportOfAComponentTheViewDoesNotHoldWritesNothing) {
    // The key is looked up before anything is written, so the destination must not exist
    // afterwards.
    auto missing = call("component_export", keyed("nobody", {{"dest", (tmp_ / "x.json").string()}}));
    EXPECT_EQ(missing.value, (Json{{"error", "Studio has no component named nobody"}}));
    EXPECT_FALSE(fs::exists(tmp_ / "x.json"));
    // The component is known this time, so the call gets as far as writing. The error has the form
    // "write <path>: <reason>", and the empty path leaves nothing between "write " and the colon.
    auto empty = call("component_export", keyed("alpha", {{"dest", ""}}));
    EXPECT_FALSE(empty.ok);
    EXPECT_THAT(empty.value["error"].get<std::string>(), ::testing::StartsWith("write : "));
}

TEST_F(Reports, TheImportsFolderListsGoodAndRefusedFilesAndSkipsOthers) {
    // A missing folder is an empty list, not an error, and listing must not create it.
    EXPECT_EQ(call("imports_list", repo()).value, Json::array()) << "no folder: nothing";
    EXPECT_FALSE(fs::exists(imports()));
    fs::create_directories(imports());
    write_text(imports() / "a.json", envelope(2).dump());
    write_text(imports() / "b.json", "{not json");
    write_text(imports() / "notes.txt", "hello");
    write_text(imports() / "C.json", envelope(3).dump());
    write_text(imports() / "x.JSON", "{}");
    auto listed = call("imports_list", repo());
    ASSERT_TRUE(listed.ok) << listed.value.dump();
    // Five files are on disk and three are listed: notes.txt and x.JSON are left out, so the
    // ending is matched with its case.
    ASSERT_EQ(listed.value.size(), 3u) << listed.value.dump();
    // Capital C is byte 0x43 and small a is 0x61, so C.json comes first. The indexes used below
    // rest on this order.
    EXPECT_EQ(listed.value[0]["name"], "C.json") << "names sort by bytes";
    // A refused file keeps its place in the list with an error, so the page can show it and offer
    // its removal.
    EXPECT_EQ(listed.value[0]["error"],
              "C.json came from a newer Studio (it is findings version 3; this Studio reads up to 2). Update Studio to "
              "open it.");
    EXPECT_EQ(listed.value[1], (Json{{"component", {{"key", "k"}}},
                                     {"exportedAt", 5},
                                     {"name", "a.json"},
                                     {"path", (imports() / "a.json").string()},
                                     {"studioVersion", "0.3.0"}}));
    // A refused entry has the message for the user, a detail with the full path, and its name and
    // path, but none of the envelope's members.
    EXPECT_EQ(listed.value[2], (Json{{"error", kNotJson},
                                     {"errorDetail", (imports() / "b.json").string() + " is not readable JSON"},
                                     {"name", "b.json"},
                                     {"path", (imports() / "b.json").string()}}));
    // A version that is no plain whole number passes.
    for (const Json& version : {Json(3.0), Json(2.5), Json("3"), Json(json::Json::value_t::discarded)}) {
        // C.json is overwritten on each round, and index 0 below still means that file because of
        // the sort order. The discarded value in the list covers an envelope with no version
        // member.
        write_text(imports() / "C.json", envelope(version).dump());
        auto again = call("imports_list", repo());
        EXPECT_FALSE(again.value[0].contains("error")) << version.dump();
    }
    auto opened = call("imports_open", repo({{"name", "b.json"}}));
    // The refusal is repeated on opening with the same message, but without the errorDetail that
    // the listing adds.
    EXPECT_EQ(opened.value, (Json{{"error", kNotJson}})) << "a listed but refused entry";
}

TEST_F(Reports, AnImportsFolderThatIsAFileFailsTheListing) {
    fs::create_directories(project_ / ".studio");
    // A plain file sits where the folder should be. Unlike a missing folder this is an error, and
    // the system's own text is passed on.
    write_text(imports(), "x");
    auto listed = call("imports_list", repo());
    EXPECT_EQ(listed.value, (Json{{"error", "Not a directory (os error 20)"}}));
}

TEST_F(Reports, ARefusedImportLeavesNoFolder) {
    write_text(tmp_ / "b.json", "{not json");
    auto refused = call("imports_add", repo({{"path", (tmp_ / "b.json").string()}}));
    EXPECT_EQ(refused.value, (Json{{"error", kNotJson}}));
    // The check comes before any folder is made: not even .studio may be left behind by a refused
    // import.
    EXPECT_FALSE(fs::exists(project_ / ".studio"));
    auto missing = call("imports_add", repo({{"path", (tmp_ / "gone.json").string()}}));
    // A source that does not exist gets the same text as one with broken JSON; there is no
    // separate message for a missing file.
    EXPECT_EQ(missing.value["error"],
              "Studio couldn't read gone.json \u2014 the file isn't valid JSON. Ask for a fresh export, or remove this "
              "import.");
}

// Importing the entry itself must leave it whole (a copy onto itself would empty it first).
TEST_F(Reports, AFileThatIsItsOwnEntryStaysIntact) {
    fs::create_directories(imports());
    // Indented on purpose: an entry rewritten in compact form would no longer equal this text.
    const std::string text = envelope(2).dump(2);
    write_text(imports() / "self.json", text);
    ::chmod((imports() / "self.json").c_str(), 0640);
    // The second path has an extra "." in it. It names the same file with a different spelling, so
    // comparing the two path strings would not notice.
    for (const fs::path& path : {imports() / "self.json", project_ / ".studio" / "." / "imports" / "self.json"}) {
        auto added = call("imports_add", repo({{"path", path.string()}}));
        ASSERT_TRUE(added.ok) << added.value.dump();
        EXPECT_EQ(added.value["name"], "self.json");
        EXPECT_EQ(read_text(imports() / "self.json"), text);
    }
    // Through a hard link the file is the same too.
    fs::create_hard_link(imports() / "self.json", tmp_ / "self.json");
    // The hard link lies in another folder, so even a normalized path differs. Only the identity
    // of the file itself shows that both names are one file.
    ASSERT_TRUE(call("imports_add", repo({{"path", (tmp_ / "self.json").string()}})).ok);
    EXPECT_EQ(read_text(imports() / "self.json"), text);

    // A copy from elsewhere replaces the entry and takes the source's permission bits.
    write_text(tmp_ / "elsewhere" / "self.json", envelope(1).dump());
    ::chmod((tmp_ / "elsewhere" / "self.json").c_str(), 0600);
    ASSERT_TRUE(call("imports_add", repo({{"path", (tmp_ / "elsewhere" / "self.json").string()}})).ok);
    // The source has the entry's name but is a different file, so its text wins. This also shows
    // that the older version 1 is accepted.
    EXPECT_EQ(read_text(imports() / "self.json"), envelope(1).dump());
    struct stat st {};
    ASSERT_EQ(::stat((imports() / "self.json").c_str(), &st), 0);
    // The mask drops the file type bits. The old entry had 0640, so 0600 can only have come from
    // the source.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Both names shared one file until now. Writing into the entry in place would have changed
    // this text too, so the import has to put a new file under the entry's name.
    EXPECT_EQ(read_text(tmp_ / "self.json"), text) << "the hard link's other name kept the old text";
}

TEST_F(Reports, OpeningRefusesNamesOutsideTheFolder) {
    // Either kind of slash is refused, and so is an empty name. "a..b.json" has no separator and
    // is refused for its two dots alone. The error quotes the name as given, with no escaping of
    // the backslash.
    for (const std::string name : {"../x.json", "a/b.json", "a\\b.json", "a..b.json", ""}) {
        auto refused = call("imports_open", repo({{"name", name}}));
        EXPECT_EQ(refused.value, (Json{{"error", "\"" + name + "\" is not a valid imports entry"}})) << name;
    }
    // A well-formed name that matches no file gets a different text, so the two failures can be
    // told apart.
    auto missing = call("imports_open", repo({{"name", "gone.json"}}));
    EXPECT_EQ(missing.value, (Json{{"error", "Imported findings \"gone.json\" is not in the workspace"}}));
}

TEST_F(Reports, DialogsOnTheDesktop) {
    // One answer serves both dialogs: the export writes to this path and the import then picks the
    // same file. The export must therefore run first, or there would be nothing to import.
    host_->folder_answer = tmp_ / "saved.json";
    auto saved = call("component_export_dialog", keyed("alpha"));
    ASSERT_TRUE(saved.ok) << saved.value.dump();
    EXPECT_EQ(saved.value, (tmp_ / "saved.json").string());
    auto picked = call("imports_add_dialog", repo());
    ASSERT_TRUE(picked.ok) << picked.value.dump();
    EXPECT_EQ(picked.value["name"], "saved.json");
}

} // namespace
} // namespace tavix::studio::testing
