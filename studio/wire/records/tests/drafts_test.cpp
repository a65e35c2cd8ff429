/*
 * Checks how drafts of loop results are read from JSON, refused and written back. A LoopDraft is
 * tagged by `kind` and reads its entries out of buffered content, which is why the entry tables
 * run against that source alone. The tests then move outward, to the LoopDraft itself and to the
 * StepDraft that carries one in `made` beside an optional DraftRef in `spec`. Kinds, states and
 * `verified` accept a fixed set of names, whereas verdict and proof status words are open strings.
 * The closing tests start from C++ values, so they cover writing as well as reading.
 */
#include "studio/wire/records/drafts.hpp"
#include "studio/wire/records/step_drafts.hpp"

#include "testing/records/record_table.hpp"

#include <gtest/gtest.h>

namespace tavix::studio::records {
namespace {

using namespace tavix::testing::records;

// Draft entries are only ever read from buffered content, as a LoopDraft took them apart.
constexpr std::initializer_list<Source> kBuffered = {Source::Content};

// `kind` may be a plain string or a map with one key naming the variant, whose payload is null or
// an empty map: `{"liveness":null}` and `{"must-enforce":{}}` both come back as plain strings. Two
// keys are refused because the variant would be ambiguous. Names must match exactly, so
// `must_enforce` with an underscore is unknown.
TEST(Drafts, IntentStatements) {
    // `operation` may be left out of an object but not out of the array form, where a null has to
    // hold its place before `sources`. The line number of a source is an unsigned 64-bit integer:
    // 0 and 18446744073709551615 (2^64 - 1) both survive, while -1, 1.5 and the string "3" are
    // refused instead of being converted. An array that is too long reports its full length, so
    // six elements give `invalid length 6`.
    check_table<DraftIntentStatement, WithContent>(
        {
            {R"({"id":"c:intent:0","statement":"s","kind":"safety","sources":[]})",
             R"(ok {"id":"c:intent:0","kind":"safety","operation":null,"sources":[],"statement":"s"})"},
            {R"({"id":"i","statement":"s","kind":"safety","operation":null,"sources":[],"x":1})",
             R"(ok {"id":"i","kind":"safety","operation":null,"sources":[],"statement":"s"})"},
            {R"({"id":"i","statement":"s","kind":{"liveness":null},"operation":"pay",)"
             R"("sources":[{"path":"src/a.ts","line":0,"excerpt":"x"},["b.ts",18446744073709551615,"y"]]})",
             R"(ok {"id":"i","kind":"liveness","operation":"pay","sources":[{"excerpt":"x","line":0,"path":"src/a.ts"},)"
             R"({"excerpt":"y","line":18446744073709551615,"path":"b.ts"}],"statement":"s"})"},
            {R"({"id":"i","statement":"s","kind":{"must-enforce":{}},"sources":[]})",
             R"(ok {"id":"i","kind":"must-enforce","operation":null,"sources":[],"statement":"s"})"},
            {R"(["i","s","caller-assumption",null,[]])",
             R"(ok {"id":"i","kind":"caller-assumption","operation":null,"sources":[],"statement":"s"})"},
            {R"({"id":"i","statement":"s","kind":"safety"})", "missing field `sources`"},
            {R"({"id":"i","statement":"s","kind":"safety","sources":null})", "invalid type: null, expected a sequence"},
            {R"({"id":"i","kind":"safety"})", "missing field `statement`"},
            {R"(["i","s","safety",null])", "invalid length 4, expected struct DraftIntentStatement with 5 elements"},
            {R"(["i","s","safety",null,[],1])", "invalid length 6, expected 5 elements in sequence"},
            {R"({"id":"i","statement":"s","kind":"Safety","sources":[]})",
             "unknown variant `Safety`, expected one of `safety`, `reachability`, `liveness`, `must-enforce`, "
             "`caller-assumption`"},
            {R"({"id":"i","statement":"s","kind":"must_enforce","sources":[]})",
             "unknown variant `must_enforce`, expected one of `safety`, `reachability`, `liveness`, `must-enforce`, "
             "`caller-assumption`"},
            {R"({"id":"i","statement":"s","kind":{"liveness":null,"safety":null},"sources":[]})",
             "invalid value: map, expected map with a single key"},
            {R"({"id":"i","statement":"s","kind":1,"sources":[]})",
             "invalid type: integer `1`, expected string or map"},
            {R"({"id":"i","statement":"s","kind":"safety","operation":3,"sources":[]})",
             "invalid type: integer `3`, expected a string"},
            {R"({"id":"i","statement":"s","kind":"safety","sources":[{"path":"p","line":-1,"excerpt":"x"}]})",
             "invalid value: integer `-1`, expected u64"},
            {R"({"id":"i","statement":"s","kind":"safety","sources":[{"path":"p","line":1.5,"excerpt":"x"}]})",
             "invalid type: floating point `1.5`, expected u64"},
            {R"({"id":"i","statement":"s","kind":"safety","sources":[{"path":"p","line":"3","excerpt":"x"}]})",
             R"(invalid type: string "3", expected u64)"},
            {R"({"id":"i","statement":"s","kind":"safety","sources":[[]]})",
             "invalid length 0, expected struct DraftIntentSource with 3 elements"},
            {R"({"id":"i","statement":"s","kind":"safety","sources":[["p",1,"x",2]]})",
             "invalid length 4, expected 3 elements in sequence"},
            {R"({"id":"i","statement":"s","kind":"safety","sources":[{"path":"p","line":1}]})",
             "missing field `excerpt`"},
            {R"("s")", R"(invalid type: string "s", expected struct DraftIntentStatement)"},
        },
        kBuffered);
}

// The JSON member `type` holds what the C++ side calls DraftPropertyKind. The three members are
// required in both forms, and a missing one is reported in the order name, type, state:
// `{"name":"n"}` complains about `type` although `state` is missing too.
TEST(Drafts, Properties) {
    // The payload of a state given as a map must be empty: `{"holds":{}}` is read as `holds`, but
    // `{"holds":1}` fails because a unit was expected. Names are compared as they stand, so
    // neither `Holds` nor `not reached` matches a variant.
    check_table<DraftProperty, WithContent>(
        {
            {R"({"name":"n","type":"invariant","state":"reached","note":1})",
             R"(ok {"name":"n","state":"reached","type":"invariant"})"},
            {R"(["n","observation","checking"])", R"(ok {"name":"n","state":"checking","type":"observation"})"},
            {R"({"name":"n","type":"invariant","state":{"holds":{}}})",
             R"(ok {"name":"n","state":"holds","type":"invariant"})"},
            {R"({"name":"n","type":"invariant","state":{"holds":1}})", "invalid type: integer `1`, expected unit"},
            {R"({"name":"n","type":"invariant","state":"not reached"})",
             "unknown variant `not reached`, expected one of `checking`, `holds`, `violated`, `reached`, `unreached`"},
            {R"({"name":"n","type":"invariant","state":"Holds"})",
             "unknown variant `Holds`, expected one of `checking`, `holds`, `violated`, `reached`, `unreached`"},
            {R"({"name":"n","type":"Invariant","state":"holds"})",
             "unknown variant `Invariant`, expected `invariant` or `observation`"},
            {R"({"name":"n","type":"invariant"})", "missing field `state`"},
            {R"({"name":"n"})", "missing field `type`"},
            {R"(["n","observation"])", "invalid length 2, expected struct DraftProperty with 3 elements"},
            {R"(["n","observation","checking",1])", "invalid length 4, expected 3 elements in sequence"},
            {R"({"name":"n","type":"invariant","state":1})", "invalid type: integer `1`, expected string or map"},
        },
        kBuffered);
    // The table above accepts just `reached`, `checking` and `holds`. This loop sends the five
    // listed states through a write and a read, so a name that differs between the two directions
    // shows up. The list is kept by hand, and a new state has to be added here to be covered.
    for (auto state : {DraftPropertyState::Checking, DraftPropertyState::Holds, DraftPropertyState::Violated,
                       DraftPropertyState::Reached, DraftPropertyState::Unreached})
        expect_round_trip(DraftProperty{"n", DraftPropertyKind::Observation, state}, "property state");
}

// Verdict and status words are plain strings in both of these records, so a word this code has not
// met, such as `unheard-of` or `exploded`, is kept instead of failing the draft.
TEST(Drafts, VerdictsAndProofRuns) {
    // A `proof` that is absent or null is written as null, but an empty one is not taken for
    // absent: `{}` fails on its missing `path`, and `[]` fails with length 0 of 2. In the array
    // form the null must be spelled out, so `["i","v","s"]` is refused with length 3 and the same
    // array with a trailing null is accepted.
    check_table<DraftVerdict, WithContent>(
        {
            {R"({"issue":"i","verdict":"model","summary":"s"})",
             R"(ok {"issue":"i","proof":null,"summary":"s","verdict":"model"})"},
            {R"({"issue":"i","verdict":"unheard-of","summary":"s","proof":null,"reasoning":"r"})",
             R"(ok {"issue":"i","proof":null,"summary":"s","verdict":"unheard-of"})"},
            {R"({"issue":"i","verdict":"product-bug","summary":"s","proof":["src/__tests__/a.test.ts","t"]})",
             R"(ok {"issue":"i","proof":{"path":"src/__tests__/a.test.ts","test":"t"},"summary":"s",)"
             R"("verdict":"product-bug"})"},
            {R"({"issue":"i","verdict":"v","summary":"s","proof":{}})", "missing field `path`"},
            {R"({"issue":"i","verdict":"v","summary":"s","proof":[]})",
             "invalid length 0, expected struct DraftProof with 2 elements"},
            {R"({"issue":"i","verdict":"v","summary":null})", "invalid type: null, expected a string"},
            {R"({"issue":"i"})", "missing field `verdict`"},
            {R"(["i","v","s",null])", R"(ok {"issue":"i","proof":null,"summary":"s","verdict":"v"})"},
            {R"(["i","v","s"])", "invalid length 3, expected struct DraftVerdict with 4 elements"},
            {R"(["i","v","s",null,1])", "invalid length 5, expected 4 elements in sequence"},
            {R"(1)", "invalid type: integer `1`, expected struct DraftVerdict"},
        },
        kBuffered);
    // An open string still has to be a string, so a null `status` is an error and not an empty
    // status.
    check_table<DraftProofRun, WithContent>(
        {
            {R"({"issue":"i","test":"t","status":"exploded"})", R"(ok {"issue":"i","status":"exploded","test":"t"})"},
            {R"(["i","t","pending"])", R"(ok {"issue":"i","status":"pending","test":"t"})"},
            {R"(["i","t"])", "invalid length 2, expected struct DraftProofRun with 3 elements"},
            {R"({"issue":"i","test":"t","status":null})", "invalid type: null, expected a string"},
        },
        kBuffered);
}

// A draft fix keeps five members. The intent and `active` members that a FixRow also has count as
// unknown here: they are skipped on reading and do not return in the output.
TEST(Drafts, FixesAndUnfixable) {
    // `covers` may be empty but not missing, and its items must be strings. `verified` accepts the
    // map form as well, so `{"passed":{}}` is written back as `passed`; the word `verified` itself
    // is not one of its values.
    check_table<DraftFix, WithContent>(
        {
            {R"({"id":"fix-1","covers":["b"],"explanation":"e","patch":"p","verified":"passed"})",
             R"(ok {"covers":["b"],"explanation":"e","id":"fix-1","patch":"p","verified":"passed"})"},
            {R"({"id":"f","covers":[],"explanation":"e","patch":"p","verified":"unverified","intentChecked":true,)"
             R"("intentUnchecked":"x","active":false})",
             R"(ok {"covers":[],"explanation":"e","id":"f","patch":"p","verified":"unverified"})"},
            {R"(["f",["a","b"],"e","p",{"passed":{}}])",
             R"(ok {"covers":["a","b"],"explanation":"e","id":"f","patch":"p","verified":"passed"})"},
            {R"({"id":"f","explanation":"e","patch":"p","verified":"passed"})", "missing field `covers`"},
            {R"({"id":"f","covers":[1],"explanation":"e","patch":"p","verified":"passed"})",
             "invalid type: integer `1`, expected a string"},
            {R"({"id":"f","covers":[],"explanation":"e","patch":"p","verified":"verified"})",
             "unknown variant `verified`, expected `passed` or `unverified`"},
            {R"(["f",[],"e","p"])", "invalid length 4, expected struct DraftFix with 5 elements"},
            {R"(["f",[],"e","p","passed",1])", "invalid length 6, expected 5 elements in sequence"},
        },
        kBuffered);
    // As with the fixes, `active` belongs to the stored row and is dropped from the draft entry.
    check_table<DraftUnfixable, WithContent>(
        {
            {R"(["i","r"])", R"(ok {"issue":"i","reason":"r"})"},
            {R"({"issue":"i","reason":"r","active":true})", R"(ok {"issue":"i","reason":"r"})"},
            {R"({})", "missing field `issue`"},
            {R"(["i"])", "invalid length 1, expected struct DraftUnfixable with 2 elements"},
        },
        kBuffered);
}

// These entries are tied to their subject by `fingerprint`, and the three tables differ mainly in
// which JSON forms they allow.
TEST(Drafts, TransitionNamesClaimsAndAnswers) {
    // A transition name can only be read from an object: the array form that the other entries
    // accept is refused as a sequence. The members may come in any order, with unknown ones
    // between them, even before `fingerprint`. A missing `fingerprint` is reported first, ahead of
    // a missing `title`. A member of the wrong type fails with its type error even when another is
    // missing, as the row with `when` set to 5 and no `title` shows.
    check_table<DraftTransitionName, WithContent>(
        {
            {R"({"fingerprint":"f","title":"t","when":"w","then":"h","note":"n"})",
             R"(ok {"fingerprint":"f","then":"h","title":"t","when":"w"})"},
            {R"({"then":"h","title":"t","fingerprint":"f","when":"w"})",
             R"(ok {"fingerprint":"f","then":"h","title":"t","when":"w"})"},
            {R"({"note":[1],"fingerprint":"f","title":"t","when":"w","then":"h"})",
             R"(ok {"fingerprint":"f","then":"h","title":"t","when":"w"})"},
            {R"({"when":"w","then":"h"})", "missing field `fingerprint`"},
            {R"({"fingerprint":"f","title":"t","then":"h"})", "missing field `when`"},
            {R"({"fingerprint":"f","when":5,"then":"h"})", "invalid type: integer `5`, expected a string"},
            {R"({"fingerprint":"f","title":5,"when":"w","then":"h"})", "invalid type: integer `5`, expected a string"},
            {R"({"fingerprint":7,"title":"t","when":"w","then":"h"})", "invalid type: integer `7`, expected a string"},
            {R"(["f","t","w","h"])", "invalid type: sequence, expected struct DraftTransitionName"},
            {R"("f")", R"(invalid type: string "f", expected struct DraftTransitionName)"},
        },
        kBuffered);
    // The array form follows the order fingerprint, file, test, reason, while the output sorts the
    // names and so starts with `file`. The array therefore cannot be built from the order seen in
    // the written objects.
    check_table<DraftClaim, WithContent>(
        {
            {R"(["f","a.ts","t","r"])", R"(ok {"file":"a.ts","fingerprint":"f","reason":"r","test":"t"})"},
            {R"({"fingerprint":"f","file":"a.ts","test":"t","reason":"r","active":true})",
             R"(ok {"file":"a.ts","fingerprint":"f","reason":"r","test":"t"})"},
            {R"({"fingerprint":"f","file":"a.ts","test":"t"})", "missing field `reason`"},
            {R"(["f","a.ts","t"])", "invalid length 3, expected struct DraftClaim with 4 elements"},
            {R"(["f","a.ts","t","r","x"])", "invalid length 5, expected 4 elements in sequence"},
        },
        kBuffered);
    // The answer is itself tagged by `kind`. Counting from 0, the number 1 selects `failing`, and
    // 3 is the first number out of range for three variants. In the array form the tag is the
    // first element, so `["skipped","w"]` puts `w` into `why`. The optional member of a skipped
    // answer is left out when it has no value. A null or a bare string is not an answer, not even
    // when the string is a valid kind.
    check_table<DraftAnswer, WithContent>(
        {
            {R"({"fingerprint":"f","answer":{"kind":"written","file":"a","test":"t"}})",
             R"(ok {"answer":{"file":"a","kind":"written","test":"t"},"fingerprint":"f"})"},
            // Read from buffered members, the kind may be given by its number.
            {R"({"fingerprint":"f","answer":{"kind":1,"file":"a","test":"t","why":"w","source":"s"}})",
             R"(ok {"answer":{"file":"a","kind":"failing","source":"s","test":"t","why":"w"},"fingerprint":"f"})"},
            {R"({"fingerprint":"f","answer":{"kind":3,"why":"w"}})",
             "invalid value: integer `3`, expected variant index 0 <= i < 3"},
            {R"(["f",["skipped","w"]])", R"(ok {"answer":{"kind":"skipped","why":"w"},"fingerprint":"f"})"},
            {R"({"fingerprint":"f"})", "missing field `answer`"},
            {R"({"fingerprint":"f","answer":null})", "invalid type: null, expected internally tagged enum TestAnswer"},
            {R"({"fingerprint":"f","answer":"written"})",
             R"(invalid type: string "written", expected internally tagged enum TestAnswer)"},
            {R"(["f"])", "invalid length 1, expected struct DraftAnswer with 2 elements"},
            {R"(["f",["skipped","w"],1])", "invalid length 3, expected 2 elements in sequence"},
        },
        kBuffered);
}

// The tag may stand anywhere in the object, since the members are buffered until `kind` is known:
// `runs` comes before `kind` in one accepted row. Members that the chosen variant does not have,
// such as `open` beside `proofs`, are skipped. In the array form the tag has to come first.
TEST(Drafts, LoopDraft) {
    // Lengths in the errors leave out the tag: `["answers",[]]` has two elements but reports
    // length 1, because one of the two members of that variant is there. A numeric `kind` depends
    // on the source. Read from a JSON value, 3 is refused, but read from buffered content it
    // selects `proofs`, the fourth variant counting from 0; the last outcome in that row is the
    // one for content. A single bad entry fails the whole draft, as the second verdict with only
    // two elements shows.
    check_table<LoopDraft, WithContent>(
        {
            {R"({"kind":"proofs","runs":[]})", R"(ok {"kind":"proofs","runs":[]})"},
            {R"({"runs":[],"open":["x"],"kind":"proofs"})", R"(ok {"kind":"proofs","runs":[]})"},
            {R"({"kind":"intents","intents":[["c:intent:0","s","safety",null,[]]]})",
             R"(ok {"intents":[{"id":"c:intent:0","kind":"safety","operation":null,"sources":[],"statement":"s"}],)"
             R"("kind":"intents"})"},
            {R"({"kind":"properties","properties":[["p","invariant","violated"]]})",
             R"(ok {"kind":"properties","properties":[{"name":"p","state":"violated","type":"invariant"}]})"},
            {R"({"kind":"verdicts","open":["a","b"],"verdicts":[["a","model","s",null]]})",
             R"(ok {"kind":"verdicts","open":["a","b"],"verdicts":[{"issue":"a","proof":null,"summary":"s",)"
             R"("verdict":"model"}]})"},
            {R"({"kind":"fixes","open":[],"fixes":[],"unfixable":[]})",
             R"(ok {"fixes":[],"kind":"fixes","open":[],"unfixable":[]})"},
            {R"({"kind":"coverage","named":[{"fingerprint":"f","title":"t","when":"w","then":"h"}],)"
             R"("claims":[["f","a.ts","t","r"]]})",
             R"(ok {"claims":[{"file":"a.ts","fingerprint":"f","reason":"r","test":"t"}],"kind":"coverage",)"
             R"("named":[{"fingerprint":"f","then":"h","title":"t","when":"w"}]})"},
            {R"(["answers",[],[]])", R"(ok {"answers":[],"kind":"answers","open":[]})"},
            {R"({"kind":"proofs"})", "missing field `runs`"},
            {R"({"runs":[]})", "missing field `kind`"},
            {R"([])", "missing field `kind`"},
            {R"({"kind":"Proofs","runs":[]})",
             "unknown variant `Proofs`, expected one of `intents`, `properties`, `verdicts`, `proofs`, `fixes`, "
             "`coverage`, `answers`"},
            {R"({"kind":"proof","runs":[]})",
             "unknown variant `proof`, expected one of `intents`, `properties`, `verdicts`, `proofs`, `fixes`, "
             "`coverage`, `answers`"},
            {R"({"kind":3,"runs":[]})",
             "invalid type: integer `3`, expected variant identifier",
             {},
             R"(ok {"kind":"proofs","runs":[]})"},
            {R"(["answers",[]])", "invalid length 1, expected struct variant LoopDraft::Answers with 2 elements"},
            {R"(["fixes",[],[]])", "invalid length 2, expected struct variant LoopDraft::Fixes with 3 elements"},
            {R"(["proofs",[],[]])", "invalid length 2, expected 1 element in sequence"},
            {R"(["fixes",[],[],[],[]])", "invalid length 4, expected 3 elements in sequence"},
            {R"("proofs")", R"(invalid type: string "proofs", expected internally tagged enum LoopDraft)"},
            {R"({"kind":"intents","intents":{}})", "invalid type: map, expected a sequence"},
            {R"({"kind":"verdicts","open":[],"verdicts":[["a","v","s",null],["b","v"]]})",
             "invalid length 2, expected struct DraftVerdict with 4 elements"},
        },
        {Source::Value, Source::Content});
}

// A JSON value holds each member once; buffered content taken from text keeps a repetition,
// and the entry that meets it refuses it.
TEST(Drafts, RepeatedMembersInBufferedContent) {
    // The helper asks for the error straight away, so it is meant only for text that must be
    // refused. It starts from text because a JSON value would already have dropped the repetition.
    auto refused = [](std::string_view text) { return json::from_text<LoopDraft>(text).error().message; };
    // Both values of `issue` are equal here, so it is the repetition itself that is refused and
    // not a conflict between values.
    EXPECT_EQ(
        refused(R"({"kind":"verdicts","open":[],"verdicts":[{"issue":"a","issue":"a","verdict":"v","summary":"s"}]})"),
        "duplicate field `issue`");
    // `title` and `fingerprint` sit side by side in the JSON but on different levels of the C++
    // value, so a repetition is checked once for each level.
    EXPECT_EQ(refused(R"({"kind":"coverage","claims":[],"named":[{"fingerprint":"f","title":"a","title":"b",)"
                      R"("when":"w","then":"h"}]})"),
              "duplicate field `title`");
    EXPECT_EQ(refused(R"({"kind":"coverage","claims":[],"named":[{"fingerprint":"f","fingerprint":"g",)"
                      R"("title":"a","when":"w","then":"h"}]})"),
              "duplicate field `fingerprint`");
    // The tag is checked for repetition as well, even when both occurrences name the same variant.
    EXPECT_EQ(refused(R"({"kind":"proofs","kind":"proofs","runs":[]})"), "duplicate field `kind`");
}

// A step names its loop and may carry a spec reference and a draft. Only `loop` is required in an
// object, and the other two are written as null when absent. The array form needs its three
// positions filled, so `["checker"]` is refused while `["checker",null,null]` is accepted.
TEST(Drafts, StepDraftsAndReferences) {
    // An error inside `spec` or `made` comes out unchanged as the error of the whole step, without
    // a prefix saying where it arose. A numeric `kind` is refused here, unlike in a LoopDraft read
    // from buffered content. A repeated `loop` leaves `m`, the last one, when read from a JSON
    // value and is an error when read from text.
    check_table<StepDraft>({
        {R"({"loop":"intent"})", R"(ok {"loop":"intent","made":null,"spec":null})"},
        {R"({"loop":"intent","spec":null,"made":null,"stage":2})", R"(ok {"loop":"intent","made":null,"spec":null})"},
        {R"(["checker",null,null])", R"(ok {"loop":"checker","made":null,"spec":null})"},
        {R"({"loop":"modeling","spec":["saga/saga.tvx","/tmp/drafts/saga.tvx"],"made":{"kind":"proofs","runs":[]}})",
         R"(ok {"loop":"modeling","made":{"kind":"proofs","runs":[]},"spec":{"file":"/tmp/drafts/saga.tvx",)"
         R"("path":"saga/saga.tvx"}})"},
        {R"({"spec":null})", "missing field `loop`"},
        {R"(["checker"])", "invalid length 1, expected struct StepDraft with 3 elements"},
        {R"(["checker",null,null,1])", "invalid length 4, expected fewer elements in array", "trailing characters"},
        {R"({"loop":"l","spec":{"path":"p"}})", "missing field `file`"},
        {R"({"loop":"l","made":"proofs"})",
         R"(invalid type: string "proofs", expected internally tagged enum LoopDraft)"},
        {R"({"loop":"l","made":{"kind":2,"open":[],"verdicts":[]}})",
         "invalid type: integer `2`, expected variant identifier"},
        {R"({"loop":"l","loop":"m"})", R"(ok {"loop":"m","made":null,"spec":null})", "duplicate field `loop`"},
        {R"("step")", R"(invalid type: string "step", expected struct StepDraft)"},
    });
    // `file` is read as a filesystem path and `path` as ordinary text. The difference shows in the
    // message for a wrong type, `expected path string`, and matters again when a reference is
    // written. In the array form `path` comes first, although `file` leads in the sorted output.
    check_table<DraftRef>({
        {R"({"path":"saga/saga.tvx","file":"/tmp/d/saga.tvx"})",
         R"(ok {"file":"/tmp/d/saga.tvx","path":"saga/saga.tvx"})"},
        {R"(["p","/f"])", R"(ok {"file":"/f","path":"p"})"},
        {R"({})", "missing field `path`"},
        {R"({"path":"p"})", "missing field `file`"},
        {R"({"path":"p","file":5})", "invalid type: integer `5`, expected path string"},
        {R"(["p"])", "invalid length 1, expected struct DraftRef with 2 elements"},
        {R"(["p","/f","x"])", "invalid length 3, expected fewer elements in array", "trailing characters"},
        {R"("p")", R"(invalid type: string "p", expected struct DraftRef)"},
    });
    // Null is a valid outcome only through the optional wrapper, which is how StepDraft holds its
    // `spec`.
    check_table<std::optional<DraftRef>>({{"null", "ok null"}});
}

TEST(Drafts, NonUtf8DraftFileFailsTheWrite) {
    // The byte 0xFF cannot occur in valid UTF-8, so this path has no JSON string form. The hex
    // escape ends at the dot because a dot is not a hexadecimal digit; a letter from a to f in
    // that place would become part of the escape.
    DraftRef bad{.path = "saga/saga.tvx", .file = "/tmp/\xFF.tvx"};
    EXPECT_EQ(written(bad), "write: path contains invalid UTF-8 characters");
    // The failure of the nested reference must fail the whole step, so that no partial JSON or
    // replaced characters come out.
    EXPECT_EQ(written(StepDraft{.loop = "modeling", .spec = bad}), "write: path contains invalid UTF-8 characters");
    // The same step without the reference is written normally, which ties the failures above to
    // the path alone.
    EXPECT_EQ(written(StepDraft{.loop = "modeling"}), R"({"loop":"modeling","made":null,"spec":null})");
}

// Starting from C++ values covers what the tables cannot: that a draft built in code gives JSON
// which the reader accepts and turns back into an equal value.
TEST(Drafts, WrittenDraftsReadBack) {
    // The two answers use different variants, and the skipped one leaves its optional member
    // empty. That member is missing from the JSON and has to read back as empty.
    loop_draft::Answers answers{
        .open = {"f1", "f2"},
        .answers = {{"f1", test_answer::Skipped{"no way in", std::nullopt}}, {"f2", test_answer::Written{"a", "t"}}}};
    // Wrapping the draft in a StepDraft also sends the tagged draft through the optional `made`
    // member, which the two round trips below do not.
    expect_round_trip(StepDraft{.loop = "testing", .made = LoopDraft(answers)}, "answers draft");
    // `c` is listed as unfixable without appearing in `open`. The lists are expected to come back
    // as given, with no check of one against another.
    loop_draft::Fixes fixes{.open = {"b"},
                            .fixes = {{"fix-1", {"b"}, "e", "diff --git a/x b/x", Verified::Passed}},
                            .unfixable = {{"c", "elsewhere"}}};
    expect_round_trip(LoopDraft(fixes), "fixes draft");
    // The inner braces around `t`, `w` and `h` show that title, when and then form a nested value
    // in C++, whereas the JSON holds them flat beside `fingerprint`. This round trip checks that
    // flattening on writing and regrouping on reading agree.
    loop_draft::Coverage coverage{.named = {{"f", {"t", "w", "h"}}}, .claims = {{"f", "a.ts", "t", "r"}}};
    expect_round_trip(LoopDraft(coverage), "coverage draft");
}

} // namespace
} // namespace tavix::studio::records
