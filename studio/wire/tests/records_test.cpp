// Every loops-protocol record read from JSON and written back: the input, and either the
// written record or the exact refusal.
#include "studio/wire/loops_wire/cancel.hpp"
#include "studio/wire/loops_wire/chunk.hpp"
#include "studio/wire/loops_wire/failure_reason.hpp"
#include "studio/wire/loops_wire/handshake.hpp"
#include "studio/wire/loops_wire/open_failure.hpp"
#include "studio/wire/loops_wire/run_command.hpp"
#include "studio/wire/loops_wire/run_result.hpp"
#include "studio/wire/loops_wire/server_location.hpp"
#include "studio/wire/loops_wire/status.hpp"
#include "studio/wire/loops_wire/step.hpp"
#include "studio/wire/loops_wire/sync.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tavix::studio::loops_wire {
namespace {

using json::Json;

// "ok " and the record written back, or the reader's refusal.
template <typename T> std::string read_write(const Json& value) {
    // Reading starts from an already parsed value, so a refusal from here carries no line or
    // column. Both outcomes are turned into one string, which lets a table row hold a single
    // expected text.
    auto got = json::from_json<T>(value);
    if (!got) return got.error().to_string();
    // Writing is a second step that can fail by itself, for example for a path that is not valid
    // UTF-8, so its result is checked before it is used.
    auto written = json::to_json(*got);
    // The prefix tells a failed write apart from a refused read; without it, a row could not show
    // which half of the trip went wrong.
    if (!written) return "write: " + written.error();
    // The compact text has its members sorted by name and no spaces, so the expected strings must
    // be spelled that way whatever the order of the input.
    return "ok " + json::to_compact(*written);
}

// This differs from the reader above only in its source: the record is read straight from text.
// Here a refusal can name the line and column, and a member given twice is still visible.
template <typename T> std::string read_write_text(std::string_view text) {
    auto got = json::from_text<T>(text);
    if (!got) return got.error().to_string();
    auto written = json::to_json(*got);
    if (!written) return "write: " + written.error();
    return "ok " + json::to_compact(*written);
}

using Reader = std::string (*)(const Json&);

// Each entry is the same template made for another record type. The record type appears only
// inside the function, not in its signature, so all of them fit the one pointer type and a row can
// pick its reader by name at run time.
const std::map<std::string_view, Reader>& readers() {
    // The map is built on the first call and kept until the program ends. Its keys are views of
    // string literals, which live equally long. The cancel records are entered without their
    // namespace, so rows use the bare name.
    static const std::map<std::string_view, Reader> table{
        {"HelloResult", &read_write<HelloResult>},
        {"ProjectOpenParams", &read_write<ProjectOpenParams>},
        {"Sibling", &read_write<Sibling>},
        {"ProjectOpenResult", &read_write<ProjectOpenResult>},
        {"SeededFrom", &read_write<SeededFrom>},
        {"OpenFailureData", &read_write<OpenFailureData>},
        {"FailureClass", &read_write<FailureClass>},
        {"FailureReason", &read_write<FailureReason>},
        {"RunCommand", &read_write<RunCommand>},
        {"TierModels", &read_write<TierModels>},
        {"RunStartedParams", &read_write<RunStartedParams>},
        {"RunResult", &read_write<RunResult>},
        {"Unanswered", &read_write<Unanswered>},
        {"StepEvent", &read_write<StepEvent>},
        {"RunStepParams", &read_write<RunStepParams>},
        {"StatusResult", &read_write<StatusResult>},
        {"RunStatus", &read_write<RunStatus>},
        {"CancelParams", &read_write<cancel::CancelParams>},
        {"CancelledData", &read_write<cancel::CancelledData>},
        {"CancelledBy", &read_write<cancel::CancelledBy>},
        {"ChunkParams", &read_write<ChunkParams>},
        {"SnapshotParams", &read_write<SnapshotParams>},
        {"SnapshotResult", &read_write<SnapshotResult>},
        {"PullParams", &read_write<PullParams>},
        {"PullResult", &read_write<PullResult>},
        {"SnapshotRef", &read_write<SnapshotRef>},
        {"ServerStatus", &read_write<ServerStatus>},
        {"PushStatus", &read_write<PushStatus>},
        {"ShareAgainResult", &read_write<ShareAgainResult>},
        {"ServerDescriptor", &read_write<ServerDescriptor>},
    };
    // A reference is enough because the map is static, and every call gives the same map. The
    // table test depends on that when it compares an iterator from one call with `end()` from
    // another.
    return table;
}

// A row holds only views of string literals, so copying or storing it needs no care about
// lifetime. Optional members and defaulted lists differ over null: `"cache":null` reads like a
// missing `cache`, while `"siblings":null` is refused with `expected a sequence`. Members the
// record does not know, such as `colour`, are dropped and do not come back in the written text.
struct Case {
    // This must be a key of `readers()`; a new record type needs its entry there before a row can
    // use it.
    std::string_view record;
    // This must be valid JSON, since the table test parses it before any reader sees it. Most
    // records take an object or an array in member order. For a tagged record the array starts
    // with the tag: `["progress","l","s","reading files"]` is kind, loop, scope and note.
    std::string_view input;
    // This is compared as a whole, so wording and order both count. The written form can differ
    // from the input. Numbers held as floating point gain a fraction: `"score":1` comes back as
    // `1.0`. Integer members go the other way and refuse `6.0`. Some defaults vanish:
    // `"triggeredBy":"unknown"` and `"no_component":false` are not written, while `"force":false`
    // is, because there false differs from not given.
    std::string_view expected;
};

// A RunCommand array of 19 elements: the members through "refix".
#define RUN19 R"("scan","unknown",null,null,null,[],null,null,null,null,null,null,null,null,null,null,null,null,null)"

// In an `invalid length` refusal for a short array, the number is the place of the first element
// that is missing and has no default. `["scan"]` has one element, but places 1 to 6 of a
// RunCommand have defaults, so the refusal says 7, the place of `scope`. Eighteen elements stop at
// 18, `refix`; nineteen are enough, because the last three members have defaults. For tagged
// records the tag is not counted: `["started","l"]` says 1, since `loop` is place 0 and `scope` is
// missing. An array that is too long is refused with its real length, again without the tag.
const Case kCases[] = {
    // ---- handshake ----
    {"HelloResult", R"({"protocolVersion":6,"instanceId":"i","pid":7})",
     R"(ok {"instanceId":"i","pid":7,"protocolVersion":6})"},
    {"HelloResult", R"({"protocolVersion":6.0,"instanceId":"i","pid":7})",
     "invalid type: floating point `6.0`, expected u32"},
    {"HelloResult", R"({"protocolVersion":-1,"instanceId":"i","pid":7})", "invalid value: integer `-1`, expected u32"},
    {"HelloResult", R"({"protocolVersion":4294967296,"instanceId":"i","pid":7})",
     "invalid value: integer `4294967296`, expected u32"},
    {"HelloResult", R"({"protocolVersion":"6","instanceId":"i","pid":7})", R"(invalid type: string "6", expected u32)"},
    {"HelloResult", R"({"protocolVersion":6,"instanceId":"i","pid":7,"colour":[1]})",
     R"(ok {"instanceId":"i","pid":7,"protocolVersion":6})"},
    {"HelloResult", R"({"protocolVersion":6,"instanceId":"i"})", "missing field `pid`"},
    {"HelloResult", R"([6,"i",7])", R"(ok {"instanceId":"i","pid":7,"protocolVersion":6})"},
    {"HelloResult", R"([6,"i"])", "invalid length 2, expected struct HelloResult with 3 elements"},
    {"HelloResult", R"([6,"i",7,8])", "invalid length 4, expected fewer elements in array"},

    {"ProjectOpenParams", R"({"repo":"/p","out":"/o"})", R"(ok {"out":"/o","repo":"/p"})"},
    {"ProjectOpenParams", R"(["/p","/o"])", R"(ok {"out":"/o","repo":"/p"})"},
    {"ProjectOpenParams", R"(["/p"])", "invalid length 1, expected struct ProjectOpenParams with 5 elements"},
    {"ProjectOpenParams", R"(["/p","/o",null,[],"model-only","x"])",
     "invalid length 6, expected fewer elements in array"},
    {"ProjectOpenParams", R"(["/p","/o",null,[],"model-only"])", R"(ok {"out":"/o","repo":"/p","seed":"model-only"})"},
    {"ProjectOpenParams", R"({"repo":"/p","out":"/o","siblings":[]})", R"(ok {"out":"/o","repo":"/p"})"},
    {"ProjectOpenParams", R"({"repo":"/p","out":"/o","siblings":null})", "invalid type: null, expected a sequence"},
    {"ProjectOpenParams", R"({"repo":"/p","out":"/o","cache":null,"seed":null})", R"(ok {"out":"/o","repo":"/p"})"},
    {"ProjectOpenParams", R"({"repo":"/p","out":"/o","seed":{"model-only":null}})",
     R"(ok {"out":"/o","repo":"/p","seed":"model-only"})"},
    {"ProjectOpenParams", R"({"repo":"/p","out":"/o","seed":"MODEL-ONLY"})",
     "unknown variant `MODEL-ONLY`, expected `model-only`"},
    {"ProjectOpenParams", R"({"repo":"/p","out":"/o","seed":"full"})", "unknown variant `full`, expected `model-only`"},
    {"ProjectOpenParams", R"({"repo":"/p","out":"/o","cache":"/c","siblings":[{"out":"/s1"},["/s2"]]})",
     R"(ok {"cache":"/c","out":"/o","repo":"/p","siblings":[{"out":"/s1"},{"out":"/s2"}]})"},
    {"ProjectOpenParams", R"({"out":"/o"})", "missing field `repo`"},
    {"ProjectOpenParams", R"({"repo":7,"out":"/o"})", "invalid type: integer `7`, expected path string"},
    {"Sibling", R"(["/s","x"])", "invalid length 2, expected fewer elements in array"},

    {"ProjectOpenResult", R"({"projectId":"x"})", R"(ok {"projectId":"x"})"},
    {"ProjectOpenResult", R"({"projectId":"x","seededFrom":null})", R"(ok {"projectId":"x"})"},
    {"ProjectOpenResult", R"({"projectId":"x","seededFrom":{"out":"/s","score":1}})",
     R"(ok {"projectId":"x","seededFrom":{"out":"/s","score":1.0}})"},
    {"ProjectOpenResult", R"(["x",["/s",0.25]])", R"(ok {"projectId":"x","seededFrom":{"out":"/s","score":0.25}})"},
    {"ProjectOpenResult", R"(["x"])", R"(ok {"projectId":"x"})"},
    {"ProjectOpenResult", R"([])", "invalid length 0, expected struct ProjectOpenResult with 2 elements"},
    {"SeededFrom", R"({"out":"/s"})", "missing field `score`"},
    {"SeededFrom", R"({"out":"/s","score":1})", R"(ok {"out":"/s","score":1.0})"},

    // ---- project-open failure data ----
    {"OpenFailureData", R"({"code":"git-unavailable"})", R"(ok {"code":"git-unavailable"})"},
    {"OpenFailureData", R"({"code":"database-failed"})", R"(ok {"code":"database-failed"})"},
    {"OpenFailureData", R"({"code":"git-unavailable","failureClass":"tool_failed","gitVersion":"2"})",
     R"(ok {"code":"git-unavailable"})"},
    {"OpenFailureData", R"({"code":"git-failed","gitVersion":"2.39.2"})",
     R"(ok {"code":"git-failed","gitVersion":"2.39.2"})"},
    {"OpenFailureData", R"({"code":"git-failed"})", "missing field `gitVersion`"},
    {"OpenFailureData", R"({"code":"git-failed","gitVersion":null})", "invalid type: null, expected a string"},
    {"OpenFailureData", R"({"code":"git-failed","gitVersion":2})", "invalid type: integer `2`, expected a string"},
    {"OpenFailureData", R"({"code":"sqlite-too-old","sqliteVersion":"3.31","gitVersion":"2"})",
     R"(ok {"code":"sqlite-too-old","sqliteVersion":"3.31"})"},
    {"OpenFailureData", R"({"code":"Git-Failed","gitVersion":"2"})",
     "unknown variant `Git-Failed`, expected one of `git-unavailable`, `git-failed`, `sqlite-too-old`, "
     "`database-failed`"},
    {"OpenFailureData", R"({"failureClass":"rejected"})", "missing field `code`"},
    {"OpenFailureData", R"({"code":5})", "invalid type: integer `5`, expected variant identifier"},
    {"OpenFailureData", R"(["database-failed"])", R"(ok {"code":"database-failed"})"},
    {"OpenFailureData", R"(["database-failed","x"])", "invalid length 1, expected 0 elements in sequence"},
    {"OpenFailureData", R"(["git-failed","2.39"])", R"(ok {"code":"git-failed","gitVersion":"2.39"})"},
    {"OpenFailureData", R"(["git-failed"])",
     "invalid length 0, expected struct variant OpenFailureData::GitFailed with 1 element"},
    {"OpenFailureData", R"(["git-failed","2","3"])", "invalid length 2, expected 1 element in sequence"},
    {"OpenFailureData", R"([])", "missing field `code`"},
    {"OpenFailureData", R"("git-failed")",
     R"(invalid type: string "git-failed", expected internally tagged enum OpenFailureData)"},
    {"OpenFailureData", R"(null)", "invalid type: null, expected internally tagged enum OpenFailureData"},

    // ---- failure words ----
    {"FailureClass", R"("rejected")", R"(ok "rejected")"},
    {"FailureClass", R"("Rejected")", R"(ok "other")"},
    {"FailureClass", R"(" rejected")", R"(ok "other")"},
    {"FailureClass", R"("rejected ")", R"(ok "other")"},
    {"FailureClass", R"("")", R"(ok "other")"},
    {"FailureClass", R"("cancelled")", R"(ok "other")"},
    {"FailureReason", R"("cancelled")", R"(ok "cancelled")"},
    {"FailureReason", R"("quota")", R"(ok "other")"},
    {"FailureClass", R"({"rejected":null})", R"(ok "rejected")"},
    {"FailureClass", R"({"shiny":null})", R"(ok "other")"},
    {"FailureClass", R"({"rejected":true})", "invalid type: boolean `true`, expected unit"},
    {"FailureClass", R"({"rejected":null,"missing":null})", "invalid value: map, expected map with a single key"},
    {"FailureClass", R"({})", "invalid value: map, expected map with a single key"},
    {"FailureClass", R"(6)", "invalid type: integer `6`, expected string or map"},
    {"FailureClass", R"(["rejected"])", "invalid type: sequence, expected string or map"},
    {"FailureReason", R"(null)", "invalid type: null, expected string or map"},

    // ---- run request ----
    {"RunCommand", R"({"name":"scan"})", R"(ok {"name":"scan"})"},
    {"RunCommand", R"({"name":"scan","triggeredBy":null})", "invalid type: null, expected string or map"},
    {"RunCommand", R"({"name":"scan","reconsider":null})", "invalid type: null, expected a sequence"},
    {"RunCommand", R"({"name":"scan","scope":null,"models":null})", R"(ok {"name":"scan"})"},
    {"RunCommand", R"({"name":"scan","triggeredBy":"CLI"})",
     "unknown variant `CLI`, expected one of `studio_ui`, `studio_mcp`, `cli`, `automatic`, `unknown`"},
    {"RunCommand", R"({"name":"scan","triggeredBy":{"cli":null}})", R"(ok {"name":"scan","triggeredBy":"cli"})"},
    {"RunCommand", R"({"name":"scan","triggeredBy":"unknown"})", R"(ok {"name":"scan"})"},
    {"RunCommand", R"({"name":"triage","retriage":[]})", R"(ok {"name":"triage","retriage":[]})"},
    {"RunCommand", R"({"name":"x","components":[],"transitions":[],"refix":[]})",
     R"(ok {"components":[],"name":"x","refix":[],"transitions":[]})"},
    {"RunCommand", R"({"name":"x","colour":3})", R"(ok {"name":"x"})"},
    {"RunCommand", R"({"name":"x","maxParallel":4294967296})", "invalid value: integer `4294967296`, expected u32"},
    {"RunCommand", R"({"name":"x","maxParallel":2.0})", "invalid type: floating point `2.0`, expected u32"},
    {"RunCommand", R"({"name":"x","scanScopeRevision":0})", R"(ok {"name":"x","scanScopeRevision":0})"},
    {"RunCommand", R"({"name":"x","scanScopeRevision":18446744073709551615})",
     R"(ok {"name":"x","scanScopeRevision":18446744073709551615})"},
    {"RunCommand", R"({"name":"x","scanScopeRevision":-1})", "invalid value: integer `-1`, expected u64"},
    {"RunCommand", R"({"name":"x","scanScopeRevision":1e3})", "invalid type: floating point `1000.0`, expected u64"},
    {"RunCommand", R"({"name":"x","force":false,"improve":"yes"})",
     R"(invalid type: string "yes", expected a boolean)"},
    {"RunCommand", R"({"name":"x","force":false,"onePass":true})", R"(ok {"force":false,"name":"x","onePass":true})"},
    {"RunCommand", R"({"name":"x","models":{}})", R"(ok {"models":{},"name":"x"})"},
    {"RunCommand", R"({"name":"x","models":{"cheap":null,"complex":"c","fast":"f"}})",
     R"(ok {"models":{"complex":"c"},"name":"x"})"},
    {"RunCommand", R"({"name":"x","models":["a",null]})", R"(ok {"models":{"cheap":"a"},"name":"x"})"},
    {"RunCommand", R"({"name":"x","models":{"cheap":3}})", "invalid type: integer `3`, expected a string"},
    {"RunCommand",
     R"({"name":"checker","reconsider":[{"loop":"l","scope":"s","folders":["/f"]},["l2","s2",[]]],"answered":{"allowed":["/a"],"declined":[]}})",
     R"(ok {"answered":{"allowed":["/a"],"declined":[]},"name":"checker","reconsider":[{"folders":["/f"],"loop":"l","scope":"s"},{"folders":[],"loop":"l2","scope":"s2"}]})"},
    {"RunCommand", R"({"name":"checker","reconsider":[{"loop":"l","scope":"s"}]})", "missing field `folders`"},
    {"RunCommand", R"({"name":"checker","answered":{"allowed":[]}})", "missing field `declined`"},
    {"RunCommand", "[" RUN19 "]", R"(ok {"name":"scan"})"},
    {"RunCommand",
     R"(["scan","cli",null,null,null,[],null,"cart",{"cheap":"m"},"modelling",4,true,["a"],true,false,["t"],true,["i"],["f"]])",
     R"(ok {"applyTests":true,"components":["a"],"force":false,"improve":true,"maxParallel":4,"models":{"cheap":"m"},"name":"scan","onePass":true,"pipeline":"modelling","refix":["f"],"retriage":["i"],"scope":"cart","transitions":["t"],"triggeredBy":"cli"})"},
    {"RunCommand",
     R"(["scan","unknown",null,null,null,[],null,null,null,null,null,null,null,null,null,null,null,null])",
     "invalid length 18, expected struct RunCommand with 22 elements"},
    {"RunCommand", "[" RUN19 R"(,"lm",7,"def"])",
     R"(ok {"definition":"def","landModel":"lm","name":"scan","scanScopeRevision":7})"},
    {"RunCommand", "[" RUN19 R"(,null,null,null,null])", "invalid length 23, expected fewer elements in array"},
    {"RunCommand", "[" RUN19 R"(,null])", R"(ok {"name":"scan"})"},
    {"RunCommand", R"(["scan"])", "invalid length 7, expected struct RunCommand with 22 elements"},
    {"RunCommand", R"({})", "missing field `name`"},
    {"RunCommand", R"({"name":5})", "invalid type: integer `5`, expected a string"},
    {"RunCommand", R"("scan")", R"(invalid type: string "scan", expected struct RunCommand)"},
    {"RunCommand", R"(null)", "invalid type: null, expected struct RunCommand"},
    {"TierModels", R"({})", R"(ok {})"},
    {"TierModels", R"([null,"c"])", R"(ok {"complex":"c"})"},

    // ---- run start and result ----
    {"RunStartedParams", R"({"id":"studio:1"})", R"(ok {"id":"studio:1"})"},
    {"RunStartedParams", R"({"id":"studio:1","runId":null})", R"(ok {"id":"studio:1"})"},
    {"RunStartedParams", R"({"id":"studio:1","runId":"r-9"})", R"(ok {"id":"studio:1","runId":"r-9"})"},
    {"RunStartedParams", R"({"runId":"r"})", "missing field `id`"},
    {"RunStartedParams", R"({"id":7})", "invalid type: integer `7`, expected a string"},
    {"RunStartedParams", R"({"id":null})", "invalid type: null, expected a string"},
    {"RunStartedParams", R"(["a"])", R"(ok {"id":"a"})"},
    {"RunStartedParams", R"(["a","r"])", R"(ok {"id":"a","runId":"r"})"},
    {"RunStartedParams", R"(["a","r","x"])", "invalid length 3, expected fewer elements in array"},

    {"RunResult", R"({"failed":false,"lines":[]})", R"(ok {"failed":false,"lines":[]})"},
    {"RunResult", R"({"failed":false})", "missing field `lines`"},
    {"RunResult", R"({"lines":[]})", "missing field `failed`"},
    {"RunResult", R"({"failed":false,"lines":[],"noComponent":true})", R"(ok {"failed":false,"lines":[]})"},
    {"RunResult", R"({"failed":false,"lines":[],"no_component":null})", "invalid type: null, expected a boolean"},
    {"RunResult", R"({"failed":false,"lines":[],"unanswered":null})", "invalid type: null, expected a sequence"},
    {"RunResult", R"({"failed":null,"lines":[]})", "invalid type: null, expected a boolean"},
    {"RunResult", R"({"failed":false,"lines":[],"no_component":false,"unanswered":[]})",
     R"(ok {"failed":false,"lines":[]})"},
    {"RunResult", R"([true,["x"]])", R"(ok {"failed":true,"lines":["x"]})"},
    {"RunResult", R"([true])", "invalid length 1, expected struct RunResult with 4 elements"},
    {"RunResult", R"([true,[],[],false,1])", "invalid length 5, expected fewer elements in array"},
    {"RunResult",
     R"({"failed":true,"lines":["a","b"],"unanswered":[{"folder":"/f","calls":["read /f"]}],"no_component":true})",
     R"(ok {"failed":true,"lines":["a","b"],"no_component":true,"unanswered":[{"calls":["read /f"],"folder":"/f"}]})"},
    {"Unanswered", R"(["/f",["c"]])", R"(ok {"calls":["c"],"folder":"/f"})"},
    {"Unanswered", R"(["/f",["c"],[["l","s"],{"loop":"l2","scope":"s2"}]])",
     R"(ok {"calls":["c"],"folder":"/f","steps":[{"loop":"l","scope":"s"},{"loop":"l2","scope":"s2"}]})"},
    {"Unanswered", R"(["/f"])", "invalid length 1, expected struct Unanswered with 3 elements"},
    {"Unanswered", R"({"folder":"/f"})", "missing field `calls`"},

    // ---- run steps ----
    {"StepEvent", R"({"kind":"usage-limit","spentUsd":5,"amountUsd":5,"period":"day"})",
     R"(ok {"amountUsd":5.0,"kind":"usage-limit","period":"day","spentUsd":5.0})"},
    {"StepEvent", R"({"kind":"usage-limit","spentUsd":5,"amountUsd":5,"period":"day","loop":"l","scope":"s"})",
     R"(ok {"amountUsd":5.0,"kind":"usage-limit","period":"day","spentUsd":5.0})"},
    {"StepEvent", R"(["usage-warning",4.5,5,"week"])",
     R"(ok {"amountUsd":5.0,"kind":"usage-warning","period":"week","spentUsd":4.5})"},
    {"StepEvent", R"({"kind":"usage-warning","spentUsd":1,"amountUsd":5,"period":"year"})",
     "unknown variant `year`, expected one of `day`, `week`, `month`"},
    {"StepEvent", R"({"kind":"usage-warning","spentUsd":1,"period":"day"})", "missing field `amountUsd`"},
    {"StepEvent", R"({"kind":"started","loop":"l","scope":"s"})", R"(ok {"kind":"started","loop":"l","scope":"s"})"},
    {"StepEvent", R"({"kind":"started","loop":"l","scope":"s","model":null,"tier":null})",
     R"(ok {"kind":"started","loop":"l","scope":"s"})"},
    {"StepEvent", R"(["started","l","s","m","complex"])",
     R"(ok {"kind":"started","loop":"l","model":"m","scope":"s","tier":"complex"})"},
    {"StepEvent", R"(["started","l"])", "invalid length 1, expected struct variant StepEvent::Started with 4 elements"},
    {"StepEvent", R"({"kind":"started","loop":"l"})", "missing field `scope`"},
    {"StepEvent", R"({"kind":"started","loop":null,"scope":"s"})", "invalid type: null, expected a string"},
    {"StepEvent", R"({"kind":"ended","loop":"l","scope":"s","outcome":"done","usage":[1,2,3,4,5,6,0.5]})",
     R"(ok {"kind":"ended","loop":"l","outcome":"done","scope":"s","usage":{"cacheRead":4,"cacheWrite":5,"calls":1,"costUsd":0.5,"input":2,"output":3,"reasoning":6}})"},
    {"StepEvent", R"({"kind":"ended","loop":"l","scope":"s","outcome":"done","usage":[0,0,0,0,0,0,0],"problems":[]})",
     R"(ok {"kind":"ended","loop":"l","outcome":"done","scope":"s","usage":{"cacheRead":0,"cacheWrite":0,"calls":0,"costUsd":0.0,"input":0,"output":0,"reasoning":0}})"},
    {"StepEvent", R"({"kind":"ended","loop":"l","scope":"s","outcome":"done","usage":[0,0,0,0,0,0,0],"problems":null})",
     "invalid type: null, expected a sequence"},
    {"StepEvent",
     R"({"kind":"ended","loop":"l","scope":"s","outcome":"failed","usage":[0,0,0,0,0,0,0],"reason":null,"failureClass":null})",
     R"(ok {"kind":"ended","loop":"l","outcome":"failed","scope":"s","usage":{"cacheRead":0,"cacheWrite":0,"calls":0,"costUsd":0.0,"input":0,"output":0,"reasoning":0}})"},
    {"StepEvent", R"(["ended","l","s","failed",[0,0,0,0,0,0,0],["boom"],"git_error","tool_failed"])",
     R"(ok {"failureClass":"tool_failed","kind":"ended","loop":"l","outcome":"failed","problems":["boom"],"reason":"git_error","scope":"s","usage":{"cacheRead":0,"cacheWrite":0,"calls":0,"costUsd":0.0,"input":0,"output":0,"reasoning":0}})"},
    {"StepEvent",
     R"({"kind":"ended","loop":"l","scope":"s","outcome":"failed","usage":[0,0,0,0,0,0,0],"reason":"solar_flare","failureClass":"brand_new"})",
     R"(ok {"failureClass":"other","kind":"ended","loop":"l","outcome":"failed","reason":"other","scope":"s","usage":{"cacheRead":0,"cacheWrite":0,"calls":0,"costUsd":0.0,"input":0,"output":0,"reasoning":0}})"},
    {"StepEvent", R"({"kind":"ended","loop":"l","scope":"s","outcome":"finished","usage":[0,0,0,0,0,0,0]})",
     "unknown variant `finished`, expected one of `skipped`, `no-work`, `done`, `failed`, `limited`"},
    {"StepEvent", R"(["ended","l","s","done"])",
     "invalid length 3, expected struct variant StepEvent::Ended with 7 elements"},
    {"StepEvent", R"({"kind":"ended","loop":"l","scope":"s","outcome":"done","usage":[1,2,3,4,5,6]})",
     "invalid length 6, expected struct CallUsage with 7 elements"},
    {"StepEvent", R"({"kind":"ended","loop":"l","scope":"s","outcome":"done","usage":[-1,0,0,0,0,0,0]})",
     "invalid value: integer `-1`, expected u64"},
    {"StepEvent", R"({"kind":"ended","loop":"l","scope":"s","outcome":"done","usage":[1.5,0,0,0,0,0,0]})",
     "invalid type: floating point `1.5`, expected u64"},
    {"StepEvent",
     R"({"kind":"ended","loop":"l","scope":"s","outcome":"done","usage":{"calls":1,"input":2,"output":3,"cacheRead":4,"cacheWrite":5,"reasoning":6}})",
     "missing field `costUsd`"},
    {"StepEvent",
     R"({"kind":"call","loop":"l","scope":"s","model":"m","auth":"api_key","catalogued":true,"tier":"complex","usage":[1,2,3,4,5,6,7]})",
     R"(ok {"auth":"api_key","catalogued":true,"kind":"call","loop":"l","model":"m","scope":"s","tier":"complex","usage":{"cacheRead":4,"cacheWrite":5,"calls":1,"costUsd":7.0,"input":2,"output":3,"reasoning":6}})"},
    {"StepEvent",
     R"({"kind":"call","loop":"l","scope":"s","model":"m","auth":"token","catalogued":true,"tier":"complex","usage":[1,2,3,4,5,6,7]})",
     "unknown variant `token`, expected `oauth` or `api_key`"},
    {"StepEvent",
     R"({"kind":"call","loop":"l","scope":"s","model":"m","auth":"oauth","catalogued":true,"tier":"huge","usage":[1,2,3,4,5,6,7]})",
     "unknown variant `huge`, expected `cheap` or `complex`"},
    {"StepEvent",
     R"({"kind":"call","loop":"l","scope":"s","model":"m","auth":"oauth","tier":"cheap","usage":[1,2,3,4,5,6,7]})",
     "missing field `catalogued`"},
    {"StepEvent", R"(["call","l","s","m","oauth",false,"cheap",[1,2,3,4,5,6,7],"extra"])",
     "invalid length 8, expected 7 elements in sequence"},
    {"StepEvent", R"({"kind":"attempt","loop":"l","scope":"s","attempt":4294967295,"of":3})",
     R"(ok {"attempt":4294967295,"kind":"attempt","loop":"l","of":3,"scope":"s"})"},
    {"StepEvent", R"({"kind":"attempt","loop":"l","scope":"s","attempt":4294967296,"of":3})",
     "invalid value: integer `4294967296`, expected u32"},
    {"StepEvent", R"({"kind":"attempt","loop":"l","scope":"s","attempt":-1,"of":3})",
     "invalid value: integer `-1`, expected u32"},
    {"StepEvent", R"({"kind":"attempt","loop":"l","scope":"s","attempt":1.5,"of":3})",
     "invalid type: floating point `1.5`, expected u32"},
    {"StepEvent", R"(["attempt","l","s",2])",
     "invalid length 3, expected struct variant StepEvent::Attempt with 4 elements"},
    {"StepEvent", R"(["progress","l","s","reading files"])",
     R"(ok {"kind":"progress","loop":"l","note":"reading files","scope":"s"})"},
    {"StepEvent", R"(["progress","l","s","n","checker"])",
     R"(ok {"by":"checker","kind":"progress","loop":"l","note":"n","scope":"s"})"},
    {"StepEvent", R"(["progress","l","s"])",
     "invalid length 2, expected struct variant StepEvent::Progress with 4 elements"},
    {"StepEvent", R"({"kind":"progress","loop":"l","scope":"s","note":"n","by":null})",
     R"(ok {"kind":"progress","loop":"l","note":"n","scope":"s"})"},
    {"StepEvent", R"([])", "missing field `kind`"},
    {"StepEvent", R"({"kind":"finished","loop":"l","scope":"s"})",
     "unknown variant `finished`, expected one of `started`, `attempt`, `progress`, `call`, `usage-warning`, "
     "`usage-limit`, `ended`"},
    {"StepEvent", R"({"kind":"Started","loop":"l","scope":"s"})",
     "unknown variant `Started`, expected one of `started`, `attempt`, `progress`, `call`, `usage-warning`, "
     "`usage-limit`, `ended`"},
    {"StepEvent", R"({"loop":"l","scope":"s"})", "missing field `kind`"},
    {"StepEvent", R"({"kind":3})", "invalid type: integer `3`, expected variant identifier"},
    {"StepEvent", R"("started")", R"(invalid type: string "started", expected internally tagged enum StepEvent)"},
    {"StepEvent", R"(3)", "invalid type: integer `3`, expected internally tagged enum StepEvent"},
    {"RunStepParams", R"({"id":"studio:3","step":{"kind":"started","loop":"l","scope":"s"},"extra":1})",
     R"(ok {"id":"studio:3","step":{"kind":"started","loop":"l","scope":"s"}})"},
    {"RunStepParams", R"(["studio:3",["started","l","s"]])",
     R"(ok {"id":"studio:3","step":{"kind":"started","loop":"l","scope":"s"}})"},
    {"RunStepParams", R"({"id":3,"step":{"kind":"started","loop":"l","scope":"s"}})",
     "invalid type: integer `3`, expected a string"},
    {"RunStepParams", R"({"id":"a"})", "missing field `step`"},
    {"RunStepParams", R"({"id":"a","step":{"kind":"started","loop":"l","scope":"s","tier":"mid"}})",
     "unknown variant `mid`, expected `cheap` or `complex`"},

    // ---- run status ----
    {"StatusResult", R"({"runs":[]})", R"(ok {"runs":[]})"},
    {"StatusResult", R"({})", "missing field `runs`"},
    {"StatusResult", R"({"runs":[{"name":"checker","state":"running"}],"extra":true})",
     R"(ok {"runs":[{"name":"checker","state":"running"}]})"},
    {"StatusResult", R"({"runs":[{"name":"checker","scope":null,"state":"running","x":1}]})",
     R"(ok {"runs":[{"name":"checker","state":"running"}]})"},
    {"StatusResult",
     R"({"runs":[{"name":"checker","scope":"cart","state":"running"},{"name":"scan","state":"paused"}]})",
     "unknown variant `paused`, expected `running`"},
    {"StatusResult", R"({"runs":[{"name":"checker","state":{"running":null}}]})",
     R"(ok {"runs":[{"name":"checker","state":"running"}]})"},
    {"StatusResult", R"([[["checker",null,"running"],["scan","cart","running"]]])",
     R"(ok {"runs":[{"name":"checker","state":"running"},{"name":"scan","scope":"cart","state":"running"}]})"},
    {"StatusResult", R"({"runs":[{"state":"running"}]})", "missing field `name`"},
    {"StatusResult", R"({"runs":[{"name":"checker"}]})", "missing field `state`"},
    {"RunStatus", R"(["checker","running"])", "invalid length 2, expected struct RunStatus with 3 elements"},
    {"RunStatus", R"(["checker",null,"running",null])", "invalid length 4, expected fewer elements in array"},
    {"RunStatus", R"({"name":5,"state":"running"})", "invalid type: integer `5`, expected a string"},
    {"RunStatus", R"({"name":"c","scope":5,"state":"running"})", "invalid type: integer `5`, expected a string"},
    {"RunStatus", R"({"name":"c","state":1})", "invalid type: integer `1`, expected string or map"},

    // ---- cancellation and chunks ----
    {"CancelParams", R"({"id":"studio:4"})", R"(ok {"id":"studio:4"})"},
    {"CancelParams", R"({"id":"studio:4","reason":null})", R"(ok {"id":"studio:4"})"},
    {"CancelParams", R"({"id":"studio:4","reason":"person","x":1})", R"(ok {"id":"studio:4","reason":"person"})"},
    {"CancelParams", R"({"id":"studio:4","reason":"client"})",
     "unknown variant `client`, expected one of `person`, `suspended`, `slept`, `agent`"},
    {"CancelParams", R"({"id":4})", "invalid type: integer `4`, expected a string"},
    {"CancelParams", R"(["studio:4"])", R"(ok {"id":"studio:4"})"},
    {"CancelParams", R"(["studio:4","agent"])", R"(ok {"id":"studio:4","reason":"agent"})"},
    {"CancelParams", R"(["studio:4",null])", R"(ok {"id":"studio:4"})"},
    {"CancelParams", R"(["studio:4",null,1])", "invalid length 3, expected fewer elements in array"},
    {"CancelledData", R"({"code":"cancelled","by":"client"})", R"(ok {"by":"client","code":"cancelled"})"},
    {"CancelledData", R"({"code":"cancelled","by":"client","unanswered":[1]})",
     R"(ok {"by":"client","code":"cancelled"})"},
    {"CancelledData", R"({"code":"cancelled"})", "missing field `by`"},
    {"CancelledData", R"({"code":"canceled","by":"person"})", "unknown variant `canceled`, expected `cancelled`"},
    {"CancelledData", R"({"code":"cancelled","by":{"shutdown":null}})", R"(ok {"by":"shutdown","code":"cancelled"})"},
    {"CancelledData", R"({"code":"cancelled","by":"nobody"})",
     "unknown variant `nobody`, expected one of `person`, `suspended`, `slept`, `agent`, `client`, `disconnected`, "
     "`shutdown`"},
    {"CancelledData", R"(["cancelled","disconnected"])", R"(ok {"by":"disconnected","code":"cancelled"})"},
    {"CancelledBy", R"("client")", R"(ok "client")"},
    {"ChunkParams", R"({"index":0,"data":"","last":true})", R"(ok {"data":"","index":0,"last":true})"},
    {"ChunkParams", R"({"index":0,"data":"x","last":"true"})", R"(invalid type: string "true", expected a boolean)"},
    {"ChunkParams", R"({"index":-1,"data":"x","last":true})", "invalid value: integer `-1`, expected u64"},
    {"ChunkParams", R"({"index":1.5,"data":"x","last":true})", "invalid type: floating point `1.5`, expected u64"},
    {"ChunkParams", R"({"index":1,"data":"x"})", "missing field `last`"},
    {"ChunkParams", R"([2,"{\"a\"",false])", R"(ok {"data":"{\"a\"","index":2,"last":false})"},

    // ---- snapshots and synchronisation ----
    {"PushStatus", R"({"pending":0})", R"(ok {"pending":0})"},
    {"PushStatus", R"({"pending":2,"error":null})", R"(ok {"pending":2})"},
    {"PushStatus", R"({"pending":2,"error":"offline"})", R"(ok {"error":"offline","pending":2})"},
    {"PushStatus", R"({"error":"x"})", "missing field `pending`"},
    {"PushStatus", R"([3])", R"(ok {"pending":3})"},
    {"PushStatus", R"({"pending":-2})", "invalid value: integer `-2`, expected u32"},
    {"PushStatus", R"({"pending":"2"})", R"(invalid type: string "2", expected u32)"},
    {"PullResult", R"({"outcome":"up-to-date"})", R"(ok {"outcome":"up-to-date"})"},
    {"PullResult", R"({"outcome":"updated"})",
     "unknown variant `updated`, expected one of `imported`, `up-to-date`, `local-work`, `busy`, `unreachable`, "
     "`no-snapshot`, `incompatible`, `no-server`"},
    {"SnapshotRef", R"({"id":"s","tree":"t","sourceCommit":"c","waiting":[],"leftOut":[],"takenAt":"now"})",
     R"(ok {"id":"s","leftOut":[],"sourceCommit":"c","takenAt":"now","tree":"t","waiting":[]})"},
    {"SnapshotParams", R"({"path":"/snap"})", "missing field `ownerPid`"},
    {"SnapshotParams", R"({"path":"/snap","ownerPid":12})", R"(ok {"ownerPid":12,"path":"/snap"})"},
    {"SnapshotParams", R"(["/snap",12])", R"(ok {"ownerPid":12,"path":"/snap"})"},
    {"SnapshotResult", R"({"path":"/s","extra":1})", R"(ok {"path":"/s"})"},
    {"SnapshotResult", R"({})", "missing field `path`"},
    {"PullParams", R"({"replaceLocal":true,"explicit":false,"ownerPid":5})",
     R"(ok {"explicit":false,"ownerPid":5,"replaceLocal":true})"},
    {"PullParams", R"({"replaceLocal":true,"ownerPid":5})", "missing field `explicit`"},
    {"ServerStatus", R"({"pending":1,"purged":2})", R"(ok {"pending":1,"purged":2})"},
    {"ShareAgainResult", R"({"shared":1,"pending":0,"error":"partial"})",
     R"(ok {"error":"partial","pending":0,"shared":1})"},

    // ---- descriptor ----
    {"ServerDescriptor", R"({"protocolVersion":6,"id":"abc","instanceId":"i","pid":1,"endpoint":"/s"})",
     R"(ok {"endpoint":"/s","id":"abc","instanceId":"i","pid":1,"protocolVersion":6})"},
    {"ServerDescriptor", R"({"protocolVersion":6,"projectId":"abc","instanceId":"i","pid":1,"endpoint":"/s"})",
     R"(ok {"endpoint":"/s","id":"abc","instanceId":"i","pid":1,"protocolVersion":6})"},
    {"ServerDescriptor", R"([6,"abc","i",1,"/s"])",
     R"(ok {"endpoint":"/s","id":"abc","instanceId":"i","pid":1,"protocolVersion":6})"},
    {"ServerDescriptor", R"({"protocolVersion":6,"id":"abc","instanceId":"i","pid":1})", "missing field `endpoint`"},
};

// Every row takes the same path: parse the input, find the reader by record name, run it and
// compare its one string. A wrong result does not stop the loop, so one run reports all rows that
// differ.
TEST(LoopsWireRecords, ReadAndWriteTable) {
    for (const auto& c : kCases) {
        // Parsing is kept apart from reading so that a typing slip in a row's JSON is reported as
        // such and not mistaken for a reader's refusal.
        auto value = json::parse(c.input);
        // This stops the whole test, since without a value there is nothing to hand to the reader
        // below. The input is printed because the rows share this one line of code.
        ASSERT_TRUE(value) << c.input << ": " << value.error().to_string();
        auto reader = readers().find(c.record);
        // A misspelt record name must end the test here; the next line would otherwise call
        // through the end iterator.
        ASSERT_NE(reader, readers().end()) << c.record;
        // The record and its input are printed on a mismatch because the failure's line number is
        // the same for each row and would not show which one failed.
        EXPECT_EQ(reader->second(*value), c.expected) << c.record << " " << c.input;
    }
}

// Only JSON text can hold a member twice; the reader refuses it.
TEST(LoopsWireRecords, MemberGivenTwiceInText) {
    // The column is that of the closing quote of the second name. The brace is column 1, `"code"`
    // takes 2 to 7, the colon 8, the value 9 to 25 and the comma 26, so the second `"code"` takes
    // 27 to 32. The two values are equal here, which shows that repeating a member is refused even
    // when nothing conflicts.
    EXPECT_EQ(read_write_text<OpenFailureData>(R"({"code":"git-unavailable","code":"git-unavailable"})"),
              "duplicate field `code` at line 1 column 32");
    // A shorter value moves the column: `"a"` ends at 11, the comma is 12, and the second `"name"`
    // takes 13 to 18.
    EXPECT_EQ(read_write_text<RunCommand>(R"({"name":"a","name":"b"})"), "duplicate field `name` at line 1 column 18");
    // `projectId` is a second accepted name for `id`, as the descriptor rows show, so giving both
    // fills one member twice. The refusal uses the name met second, not the one under which the
    // member is written. `"projectId"` takes columns 31 to 41.
    EXPECT_EQ(read_write_text<ServerDescriptor>(
                  R"({"protocolVersion":6,"id":"a","projectId":"b","instanceId":"i","pid":1,"endpoint":"/s"})"),
              "duplicate field `projectId` at line 1 column 41");
    // The same rule holds for a number member: the second `"pending"` takes columns 14 to 22, and
    // neither 1 nor 2 is chosen.
    EXPECT_EQ(read_write_text<PushStatus>(R"({"pending":1,"pending":2})"),
              "duplicate field `pending` at line 1 column 22");
}

// This walks the enum's own word table and sends each value out and back. The two comparisons
// together require a one-to-one table: if two values shared a word, one of them would read back
// wrong, and if two words shared a value, one of them would be written wrong. It returns void
// because GoogleTest's ASSERT macros need that.
template <typename E> void expect_words_round_trip() {
    for (const auto& [word, value] : json::Words<E>::words) {
        auto written = json::to_json(value);
        // A failed ASSERT leaves only this helper, so the words after it go unchecked for this
        // enum, while the caller goes on with the next one.
        ASSERT_TRUE(written);
        // Comparing with a Json string checks that a value is written as the plain word, not as a
        // map with the word as its key.
        EXPECT_EQ(*written, Json(word));
        // The text just written is read, not the table's word, so the pair is tested as a real
        // round trip.
        auto read = json::from_json<E>(*written);
        ASSERT_TRUE(read) << word;
        // A successful read is not enough for the failure words. The reader turns a word it does
        // not know into `other` without any refusal, so only comparing the value shows that a word
        // was really recognised.
        EXPECT_EQ(*read, value) << word;
    }
}

// Each enum needs its own line, as nothing here finds new ones. Many record rows use just one or
// two words of an enum; this test covers the rest of its table.
TEST(LoopsWireRecords, EveryWordRoundTrips) {
    expect_words_round_trip<FailureClass>();
    expect_words_round_trip<FailureReason>();
    // This reaches `unknown`, which the RunCommand rows cannot show in written form because the
    // command leaves that value out.
    expect_words_round_trip<TriggeredBy>();
    expect_words_round_trip<StepOutcome>();
    expect_words_round_trip<ModelTier>();
    expect_words_round_trip<AuthType>();
    expect_words_round_trip<UsagePeriod>();
    // `model-only` is the one word a seed may have, and the refusal in the table names it alone.
    expect_words_round_trip<SeedMode>();
    // A run's state likewise has the single word `running`, so a status list shows runs in
    // progress and no finished state.
    expect_words_round_trip<RunState>();
    expect_words_round_trip<cancel::CancelReason>();
    expect_words_round_trip<cancel::CancelledBy>();
    expect_words_round_trip<PullOutcome>();
    // The helper checks only the rows it finds, so a dropped row would pass unnoticed. The count
    // catches that. It matters most for these two enums, since a dropped word would from then on
    // read as `other` instead of being refused.
    EXPECT_EQ(json::Words<FailureClass>::words.size(), 9u);
    // Adding a reason means raising this number as well; the failure is the reminder that the set
    // of words on the wire has changed.
    EXPECT_EQ(json::Words<FailureReason>::words.size(), 16u);
}

// `word` turns a value into its text without going through JSON, so it has to be held to the same
// table as the reader and writer.
TEST(LoopsWireRecords, FailureWordsTextForm) {
    // The loop variable is called `w` because a variable named `word` would hide the function
    // called in the same statement.
    for (const auto& [w, value] : json::Words<FailureClass>::words) EXPECT_EQ(word(value), w);
    for (const auto& [w, value] : json::Words<FailureReason>::words) EXPECT_EQ(word(value), w);
    // The loops above compare the function with the table, so both could change together and still
    // agree. These two spell the text out and pin it, underscores included.
    EXPECT_EQ(word(FailureClass::TimedOut), "timed_out");
    EXPECT_EQ(word(FailureReason::NotARepository), "not_a_repository");
    // Whether trying again makes sense depends on the class of failure: a lost race may be
    // retried, a rejected run may not.
    EXPECT_TRUE(retryable(FailureClass::LostRace));
    EXPECT_FALSE(retryable(FailureClass::Rejected));
}

// `make` fills in the origin by itself: its callers pass a name, a scope and models, and the
// command says `studio_ui` without being told.
TEST(LoopsWireRecords, RunCommandFromTheUserInterface) {
    // The models are set but hold no name, and they are still written as `{}`. That differs from a
    // command without models, which has no such member at all, as the row with `"models":null`
    // shows.
    auto written = json::to_json(RunCommand::make("checker", "cart", TierModels{}));
    ASSERT_TRUE(written);
    EXPECT_EQ(json::to_compact(*written), R"({"models":{},"name":"checker","scope":"cart","triggeredBy":"studio_ui"})");

    // With no scope given the member is left out instead of being written as null. Only the tier
    // that was named appears inside the models.
    written = json::to_json(RunCommand::make("checker", std::nullopt, TierModels{.cheap = "small"}));
    ASSERT_TRUE(written);
    EXPECT_EQ(json::to_compact(*written), R"({"models":{"cheap":"small"},"name":"checker","triggeredBy":"studio_ui"})");

    // The rest of this test fills in members that `make` was not given and that the user interface
    // does not need to send, to check that they survive the trip.
    auto command = RunCommand::make("coverage", "cart", TierModels{});
    // This replaces the `studio_ui` set by `make`. It has to be something other than `unknown`,
    // which is left out when written and would not test the word itself.
    command.triggered_by = TriggeredBy::Automatic;
    command.reason = "after_component_check";
    command.parent_run_id = "run-1";
    // The session is digits held as text; it has to come back as a string, not as a number.
    command.session = "12";
    // Zero is a real revision here and must not be treated as "not given". A writer that skipped
    // zero values would drop it, and the comparison at the end would fail.
    command.scan_scope_revision = 0;
    auto copy = command;
    EXPECT_EQ(copy, command);
    auto back = json::from_json<RunCommand>(*json::to_json(command));
    ASSERT_TRUE(back);
    // Comparing the whole command covers each member set above at once. A member known to the
    // writer but not to the reader would be dropped as unknown without any refusal, and only this
    // comparison would show it.
    EXPECT_EQ(*back, command);
}

// A file path can hold bytes that are not valid UTF-8, while JSON text has to be UTF-8. Writing
// such a path must therefore fail; replacing the bad bytes would name a different file.
TEST(LoopsWireRecords, PathsThatAreNotUtf8CannotBeWritten) {
    // The byte 0xFF cannot occur anywhere in UTF-8. `repo` is valid, so the refusal has to come
    // from `out`.
    ProjectOpenParams params{.repo = "/p", .out = "/o\xff"};
    EXPECT_EQ(json::to_json(params).error(), "path contains invalid UTF-8 characters");
    // The first path is put right again, or the refusal below would still come from it and the
    // sibling would go untested.
    params.out = "/o";
    // 0xC3 opens a two-byte character, but the path ends right after it. This checks a cut-off
    // character, not just a forbidden byte, and shows that the check reaches paths inside a nested
    // list.
    params.siblings = {Sibling{"/s\xc3"}};
    EXPECT_EQ(json::to_json(params).error(), "path contains invalid UTF-8 characters");
    // The message is the same for another record and does not say which member held the path, so a
    // caller that needs to know must add that itself.
    EXPECT_EQ(json::to_json(SnapshotParams{.path = "/snap\xfe", .owner_pid = 1}).error(),
              "path contains invalid UTF-8 characters");
}

TEST(LoopsWireRecords, WrittenRecordsReadBackEqual) {
    // The state is left unset on purpose: the expected text shows that a new RunStatus starts as
    // `running`.
    RunStatus no_scope{.name = "scan"};
    // The outer braces make the result and the inner ones its list of runs, here with one entry.
    auto written = json::to_json(StatusResult{{no_scope}});
    ASSERT_TRUE(written);
    EXPECT_EQ(json::to_compact(*written), R"({"runs":[{"name":"scan","state":"running"}]})");
    EXPECT_EQ(json::from_json<StatusResult>(*written).value(), StatusResult{{no_scope}});

    // The failure is a variant with one type for each code, and a member such as the SQLite
    // version exists only in the type it belongs to. The code is therefore not stored as a field
    // that could contradict the data.
    OpenFailureData failure = open_failure::SqliteTooOld{"3.31.1"};
    // `code_of` gives the same word that stands under `code` in the written record, so code that
    // looks at a failure directly and code that reads it from JSON see one name.
    EXPECT_EQ(code_of(failure), "sqlite-too-old");
    EXPECT_EQ(code_of(open_failure::GitUnavailable{}), "git-unavailable");

    // The doubled braces are needed because the amounts sit in an aggregate nested inside
    // UsageLimit. The whole numbers become floating point and are written as `5.0`, which must
    // still compare equal after reading.
    RunStepParams step{"studio:1", step::UsageLimit{{.spent_usd = 5, .amount_usd = 5, .period = UsagePeriod::Month}}};
    auto back = json::from_json<RunStepParams>(*json::to_json(step));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, step);
    // The kinds are, in order: started, attempt, progress, call, usage-warning, usage-limit,
    // ended. Counting from zero, usage-limit is 5. The warning next to it has the same three
    // members, so the kind is the only thing that tells the two apart, and moving a type within
    // the variant changes this number.
    EXPECT_EQ(back->step.index(), 5u);

    // `waiting` and `leftOut` are not set here but are written as empty lists. This record does
    // not leave out empty lists the way a run result leaves out `unanswered`, so its reader finds
    // both members.
    SnapshotRef ref{.id = "s", .tree = "t", .source_commit = "c", .taken_at = "then"};
    EXPECT_EQ(json::to_compact(*json::to_json(ref)),
              R"({"id":"s","leftOut":[],"sourceCommit":"c","takenAt":"then","tree":"t","waiting":[]})");
    // Outcomes are spelled with hyphens, as in `up-to-date`, while the failure words use
    // underscores, as in `timed_out`. A new word has to follow the style of its own enum.
    EXPECT_EQ(json::to_compact(*json::to_json(PullResult{.outcome = PullOutcome::UpToDate})),
              R"({"outcome":"up-to-date"})");
}

// A request to cancel may give one of four reasons, while the record of who cancelled has seven
// kinds: the same four plus `client`, `disconnected` and `shutdown`. `cancelled_by` maps the first
// set to the second.
TEST(LoopsWireRecords, CancelledByKinds) {
    using cancel::CancelledBy;
    // A request without a reason is put down to the client. The sender cannot state this itself,
    // since `client` is refused as a reason in the table above.
    EXPECT_EQ(cancel::cancelled_by(std::nullopt), CancelledBy::Client);
    // A reason that is given keeps its name in the wider set.
    EXPECT_EQ(cancel::cancelled_by(cancel::CancelReason::Slept), CancelledBy::Slept);
    // `is_cancellation` separates runs that somebody chose to end from runs that merely stopped; a
    // person's cancel and a client's cancel both count.
    EXPECT_TRUE(cancel::is_cancellation(CancelledBy::Person));
    EXPECT_TRUE(cancel::is_cancellation(CancelledBy::Client));
    // A lost connection also ends a run, but it does not count as a cancellation.
    EXPECT_FALSE(cancel::is_cancellation(CancelledBy::Disconnected));
    // `suspended` is a valid reason in a cancel request and still does not count. Code must
    // therefore ask `is_cancellation` and not conclude it from the fact that a cancel request
    // arrived.
    EXPECT_FALSE(cancel::is_cancellation(CancelledBy::Suspended));
}

} // namespace
} // namespace tavix::studio::loops_wire
