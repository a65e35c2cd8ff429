// The questions and events of a provider sign-in. Both are read from the message's JSON
// value; the members of the kind a tag names are read from what the tag search set aside.
#include "studio/wire/loops_wire/auth_event.hpp"
#include "studio/wire/loops_wire/auth_prompt.hpp"

#include "testing/records/record_table.hpp"

#include <gtest/gtest.h>

namespace tavix::studio::loops_wire {
namespace {

using namespace tavix::testing::records;

// Limits the tables to input already parsed into a JSON value, the way these messages are read.
// With auto the braces deduce a std::initializer_list, and its backing array lives as long as this
// namespace-scope constant, so the tests can pass it freely.
constexpr auto kFromValue = {Source::Value};

// A macro rather than a constant, because the rows join it to the preceding literal at compile
// time. The order of the names is part of the expected message.
#define PROMPT_TAGS "one of `text`, `secret`, `select`, `manual_code`"

// A row pairs an input with its outcome: "ok " followed by the value written back as JSON, or the
// exact error text. Written members come out in alphabetical order whatever the input order, so
// type, message, placeholder returns as message, placeholder, type. A null placeholder counts as
// absent and is not written, whereas a null message is an error because that member is required.
TEST(SignInPrompts, AuthPrompt) {
    // In the array form the first element is the tag, and the lengths in errors count only what
    // follows it. So ["text"] has length 0 and ["text","m","p","x"] has length 3 against the 2
    // declared. ["text","m"] passes although it is one short, since the placeholder is optional;
    // ["select","m"] fails with length 1, since options is required. An empty array has no tag at
    // all and reports the missing type.
    check_table<AuthPrompt>(
        {
            {R"({"message":"m","type":"text"})", R"(ok {"message":"m","type":"text"})"},
            {R"({"type":"text","message":"m","placeholder":"p"})",
             R"(ok {"message":"m","placeholder":"p","type":"text"})"},
            {R"({"type":"secret","message":"m","placeholder":null})", R"(ok {"message":"m","type":"secret"})"},
            {R"({"type":"manual_code","message":"Paste the code"})",
             R"(ok {"message":"Paste the code","type":"manual_code"})"},
            {R"({"type":"select","message":"m","options":[]})", R"(ok {"message":"m","options":[],"type":"select"})"},
            {R"({"type":"select","message":"m"})", "missing field `options`"},
            {R"({"type":"select","options":[]})", "missing field `message`"},
            {R"({"type":"text"})", "missing field `message`"},
            {R"({"message":"m"})", "missing field `type`"},
            {R"([])", "missing field `type`"},
            {R"("text")", R"(invalid type: string "text", expected internally tagged enum AuthPrompt)"},
            {R"(null)", "invalid type: null, expected internally tagged enum AuthPrompt"},
            {R"({"type":"manualCode","message":"m"})", "unknown variant `manualCode`, expected " PROMPT_TAGS},
            {R"({"type":"Text","message":"m"})", "unknown variant `Text`, expected " PROMPT_TAGS},
            {R"({"type":3,"message":"m"})", "invalid type: integer `3`, expected variant identifier"},
            {R"({"type":null,"message":"m"})", "invalid type: null, expected variant identifier"},
            // The tag is settled before any member is read.
            {R"({"type":"nope","message":5})", "unknown variant `nope`, expected " PROMPT_TAGS},
            {R"({"type":"text","message":5})", "invalid type: integer `5`, expected a string"},
            {R"({"type":"text","message":null})", "invalid type: null, expected a string"},
            {R"({"type":"text","message":"m","placeholder":5})", "invalid type: integer `5`, expected a string"},
            {R"(["text","m"])", R"(ok {"message":"m","type":"text"})"},
            {R"(["text","m","p"])", R"(ok {"message":"m","placeholder":"p","type":"text"})"},
            {R"(["secret","m",null])", R"(ok {"message":"m","type":"secret"})"},
            {R"(["text"])", "invalid length 0, expected struct variant AuthPrompt::Text with 2 elements"},
            {R"(["manual_code"])", "invalid length 0, expected struct variant AuthPrompt::ManualCode with 2 elements"},
            {R"(["secret"])", "invalid length 0, expected struct variant AuthPrompt::Secret with 2 elements"},
            {R"(["text","m","p","x"])", "invalid length 3, expected 2 elements in sequence"},
            {R"(["select","m"])", "invalid length 1, expected struct variant AuthPrompt::Select with 2 elements"},
            {R"(["select","m",[["a","A"]]])",
             R"(ok {"message":"m","options":[{"id":"a","label":"A"}],"type":"select"})"},
            {R"([3,"m"])", "invalid type: integer `3`, expected variant identifier"},
            // Members a kind does not declare are dropped.
            {R"({"type":"text","message":"m","options":[1]})", R"(ok {"message":"m","type":"text"})"},
            {R"({"type":"select","message":"m","options":[],"placeholder":"p"})",
             R"(ok {"message":"m","options":[],"type":"select"})"},
        },
        kFromValue);
}

// Covers the list inside a select prompt. An option needs id and label, looked up in that order,
// so an empty object complains about id. The description may be missing or null and is then left
// out of the output, and unknown members such as icon are dropped.
TEST(SignInPrompts, Options) {
    // Wraps a list in a complete select prompt, so a row shows only the part that varies. The text
    // goes in unquoted and must itself be JSON; null or {} reaches the reader as a value that is
    // not a sequence.
    auto select = [](std::string options) { return R"({"type":"select","message":"m","options":)" + options + "}"; };
    // Options may mix objects and arrays in one list. The array order is id, label, description,
    // so ["b","B","e"] comes back with description "e" written first, by alphabet. Equal ids are
    // kept as two entries, which means that reading does not check uniqueness. An error in one
    // option fails the whole prompt, and the text does not say which option it was.
    check_table<AuthPrompt>(
        {
            {select(R"([{"id":"a"}])"), "missing field `label`"},
            {select(R"([{}])"), "missing field `id`"},
            {select(R"([{"id":"a","label":"A","icon":"x"}])"),
             R"(ok {"message":"m","options":[{"id":"a","label":"A"}],"type":"select"})"},
            {select(R"([{"id":"a","label":"A","description":null}])"),
             R"(ok {"message":"m","options":[{"id":"a","label":"A"}],"type":"select"})"},
            {select(R"([{"id":"a","label":"A","description":"d"},["b","B","e"]])"),
             R"(ok {"message":"m","options":[{"description":"d","id":"a","label":"A"},{"description":"e","id":"b",)"
             R"("label":"B"}],"type":"select"})"},
            {select(R"([{"id":"a","label":"A"},{"id":"a","label":"A"}])"),
             R"(ok {"message":"m","options":[{"id":"a","label":"A"},{"id":"a","label":"A"}],"type":"select"})"},
            {select(R"([1])"), "invalid type: integer `1`, expected struct PromptOption"},
            {select(R"({})"), "invalid type: map, expected a sequence"},
            {select(R"(null)"), "invalid type: null, expected a sequence"},
            {select(R"([["a"]])"), "invalid length 1, expected struct PromptOption with 3 elements"},
            {select(R"([["a","A","d","x"]])"), "invalid length 4, expected 3 elements in sequence"},
            {select(R"([{"id":"a","label":7}])"), "invalid type: integer `7`, expected a string"},
        },
        kFromValue);
}

// The envelope pairs a login id with one prompt. loginId is looked for first, so an empty object
// names it and not the prompt, and an error inside the prompt surfaces unchanged, as with the
// missing type.
TEST(SignInPrompts, AuthPromptParams) {
    // Both levels accept the array form: ["L1",["secret","Key"]] is a login id followed by a
    // tagged prompt. The envelope has no tag, so its lengths count from the first element. Too
    // long an array here says "expected fewer elements in array", while a prompt's members or its
    // options say "expected 2 elements in sequence" or 3. The envelope is read straight from the
    // JSON value, the others from the set-aside content, and the wording follows that.
    check_table<AuthPromptParams>(
        {
            {R"({"loginId":"L1","prompt":{"message":"m","type":"text"}})",
             R"(ok {"loginId":"L1","prompt":{"message":"m","type":"text"}})"},
            {R"({"loginId":"L1","prompt":{"type":"text","message":"m"},"extra":true})",
             R"(ok {"loginId":"L1","prompt":{"message":"m","type":"text"}})"},
            {R"(["L1",["secret","Key"]])", R"(ok {"loginId":"L1","prompt":{"message":"Key","type":"secret"}})"},
            {R"({"prompt":{"message":"m","type":"text"}})", "missing field `loginId`"},
            {R"({})", "missing field `loginId`"},
            {R"({"loginId":"L1"})", "missing field `prompt`"},
            {R"({"loginId":7,"prompt":{"message":"m","type":"text"}})", "invalid type: integer `7`, expected a string"},
            {R"({"loginId":"L1","prompt":{"message":"m"}})", "missing field `type`"},
            {R"(["L1"])", "invalid length 1, expected struct AuthPromptParams with 2 elements"},
            {R"(["L1",["text","m"],3])", "invalid length 3, expected fewer elements in array"},
            {R"("L1")", R"(invalid type: string "L1", expected struct AuthPromptParams)"},
            // Parsing text into a value keeps the last of two equal keys.
            {R"({"loginId":"L1","prompt":{"type":"nope","message":"m","type":"text"}})",
             R"(ok {"loginId":"L1","prompt":{"message":"m","type":"text"}})"},
        },
        kFromValue);
}

// Starts from C++ values instead of text, so a member that is written but not read back, or the
// reverse, shows up here.
TEST(SignInPrompts, EveryKindRoundTrips) {
    // The selection covers each kind, a placeholder both absent and present, and options with and
    // without a description. The checks below use positions 2 and 3, so new entries belong at the
    // end.
    const AuthPrompt prompts[] = {
        auth_prompt::Text{"Name?", std::nullopt},
        auth_prompt::Secret{"Key?", "sk-..."},
        auth_prompt::Select{"Which?", {{"a", "A", std::nullopt}, {"b", "B", "second"}}},
        auth_prompt::Select{"None to choose", {}},
        auth_prompt::ManualCode{"Code?", "XXXX-XXXX"},
    };
    for (const auto& prompt : prompts) expect_round_trip(prompt, written(prompt));
    // An empty options list is still written out. Dropping it would break the round trip, because
    // a select without options is refused as a missing field.
    EXPECT_EQ(written(prompts[3]), R"({"message":"None to choose","options":[],"type":"select"})");
    // The select with two options is used, so lists and an optional description are also exercised
    // one level deeper, inside the envelope.
    expect_round_trip(AuthPromptParams{"L1", prompts[2]}, "params");
}

// ---- events -------------------------------------------------------------------------------

#define EVENT_TAGS "one of `auth_url`, `device_code`, `progress`, `info`"

// Rows work as in the prompt tables: input, then "ok " with the rewritten JSON or the exact error.
// Each kind has its own required members: message for progress and info, url for auth_url, and
// userCode then verificationUri for device_code, reported in that order when both are missing.
TEST(SignInEvents, AuthEvent) {
    // Absent values are treated in two ways. instructions and the two second counts accept null as
    // absent, but links is a plain list: it may be missing or empty, and is then not written, yet
    // null is an error. The counts are unsigned 64-bit: 18446744073709551615, the largest,
    // survives unchanged, 5.0 is refused as a wrong type, and -1 as a wrong value. In arrays null
    // holds a place, so ["device_code","C","v",null,60] skips the interval and sets the expiry to
    // 60.
    check_table<AuthEvent>(
        {
            {R"({"type":"progress","message":"m"})", R"(ok {"message":"m","type":"progress"})"},
            {R"({"message":"m","type":"progress"})", R"(ok {"message":"m","type":"progress"})"},
            {R"({"message":"m"})", "missing field `type`"},
            {R"({"type":"done","message":"m"})", "unknown variant `done`, expected " EVENT_TAGS},
            {R"({"type":"Progress","message":"m"})", "unknown variant `Progress`, expected " EVENT_TAGS},
            {R"({"type":1,"message":"m"})", "invalid type: integer `1`, expected variant identifier"},
            {R"({"type":"progress"})", "missing field `message`"},
            {R"({"type":"progress","message":null})", "invalid type: null, expected a string"},
            {R"({"type":"auth_url","url":"https://x"})", R"(ok {"type":"auth_url","url":"https://x"})"},
            {R"({"type":"auth_url","url":"https://x","instructions":null})",
             R"(ok {"type":"auth_url","url":"https://x"})"},
            {R"({"type":"auth_url","url":"https://x","instructions":"Sign in"})",
             R"(ok {"instructions":"Sign in","type":"auth_url","url":"https://x"})"},
            {R"({"type":"auth_url"})", "missing field `url`"},
            {R"({"type":"device_code","userCode":"C","verificationUri":"https://v"})",
             R"(ok {"type":"device_code","userCode":"C","verificationUri":"https://v"})"},
            {R"({"type":"device_code","userCode":"C","verificationUri":"v","intervalSeconds":5,"expiresInSeconds":null})",
             R"(ok {"intervalSeconds":5,"type":"device_code","userCode":"C","verificationUri":"v"})"},
            {R"({"type":"device_code","userCode":"C","verificationUri":"v","intervalSeconds":5.0})",
             "invalid type: floating point `5.0`, expected u64"},
            {R"({"type":"device_code","userCode":"C","verificationUri":"v","intervalSeconds":-1})",
             "invalid value: integer `-1`, expected u64"},
            {R"({"type":"device_code","userCode":"C","verificationUri":"v","expiresInSeconds":18446744073709551615})",
             R"(ok {"expiresInSeconds":18446744073709551615,"type":"device_code","userCode":"C","verificationUri":"v"})"},
            {R"({"type":"device_code","userCode":"C","verificationUri":"v","expiresInSeconds":"600"})",
             R"(invalid type: string "600", expected u64)"},
            {R"({"type":"device_code"})", "missing field `userCode`"},
            {R"({"type":"device_code","userCode":"C"})", "missing field `verificationUri`"},
            {R"({"type":"info","message":"m"})", R"(ok {"message":"m","type":"info"})"},
            {R"({"type":"info","message":"m","links":[]})", R"(ok {"message":"m","type":"info"})"},
            {R"({"type":"info","message":"m","links":null})", "invalid type: null, expected a sequence"},
            {R"({"type":"info","message":"m","links":[{"url":"u"}]})",
             R"(ok {"links":[{"url":"u"}],"message":"m","type":"info"})"},
            {R"({"type":"info","message":"m","links":[{"url":"u","label":"Docs","icon":"i"},["v","V"]]})",
             R"(ok {"links":[{"label":"Docs","url":"u"},{"label":"V","url":"v"}],"message":"m","type":"info"})"},
            {R"({"type":"info","message":"m","links":[{"url":"u"},{"label":"Docs"}]})", "missing field `url`"},
            {R"({"type":"info","message":"m","links":[[]]})",
             "invalid length 0, expected struct AuthLink with 2 elements"},
            {R"({"type":"info","message":"m","links":[["u","l","x"]]})",
             "invalid length 3, expected 2 elements in sequence"},
            {R"({"type":"info","message":"m","links":["u"]})", R"(invalid type: string "u", expected struct AuthLink)"},
            {R"(["progress","m"])", R"(ok {"message":"m","type":"progress"})"},
            {R"(["progress"])", "invalid length 0, expected struct variant AuthEvent::Progress with 1 element"},
            {R"(["progress","a","b"])", "invalid length 2, expected 1 element in sequence"},
            {R"([])", "missing field `type`"},
            {R"(["auth_url"])", "invalid length 0, expected struct variant AuthEvent::AuthUrl with 2 elements"},
            {R"(["auth_url","u","i"])", R"(ok {"instructions":"i","type":"auth_url","url":"u"})"},
            {R"(["device_code","C"])",
             "invalid length 1, expected struct variant AuthEvent::DeviceCode with 4 elements"},
            {R"(["device_code","C","v",null,60])",
             R"(ok {"expiresInSeconds":60,"type":"device_code","userCode":"C","verificationUri":"v"})"},
            {R"(["device_code","C","v",1,2,3])", "invalid length 5, expected 4 elements in sequence"},
            {R"(["info"])", "invalid length 0, expected struct variant AuthEvent::Info with 2 elements"},
            {R"(["info","m",[["u"]]])", R"(ok {"links":[{"url":"u"}],"message":"m","type":"info"})"},
            {R"("progress")", R"(invalid type: string "progress", expected internally tagged enum AuthEvent)"},
            {R"(3)", "invalid type: integer `3`, expected internally tagged enum AuthEvent"},
            {R"(true)", "invalid type: boolean `true`, expected internally tagged enum AuthEvent"},
            {R"(null)", "invalid type: null, expected internally tagged enum AuthEvent"},
        },
        kFromValue);
}

// The same envelope rules as for AuthPromptParams, with an event in place of the prompt. The extra
// seq is dropped, and event is written before loginId by alphabetical order.
TEST(SignInEvents, AuthEventParams) {
    // A missing event and a null one fail differently: the first is reported by the envelope as a
    // missing field, the second reaches the event's own reader, which rejects null. Likewise an
    // empty array has length 0 here, whereas an empty array given to the event itself lacks its
    // type.
    check_table<AuthEventParams>(
        {
            {R"({"loginId":"studio:3","event":{"type":"progress","message":"m"},"seq":4})",
             R"(ok {"event":{"message":"m","type":"progress"},"loginId":"studio:3"})"},
            {R"(["studio:3",["auth_url","u"]])", R"(ok {"event":{"type":"auth_url","url":"u"},"loginId":"studio:3"})"},
            {R"({"loginId":1,"event":{"type":"progress","message":"m"}})",
             "invalid type: integer `1`, expected a string"},
            {R"({})", "missing field `loginId`"},
            {R"({"loginId":"L"})", "missing field `event`"},
            {R"({"loginId":"L","event":"progress"})",
             R"(invalid type: string "progress", expected internally tagged enum AuthEvent)"},
            {R"({"loginId":"L","event":null})", "invalid type: null, expected internally tagged enum AuthEvent"},
            {R"([])", "invalid length 0, expected struct AuthEventParams with 2 elements"},
            {R"(["L"])", "invalid length 1, expected struct AuthEventParams with 2 elements"},
            {R"(["L",["progress","m"],3])", "invalid length 3, expected fewer elements in array"},
            {R"(7)", "invalid type: integer `7`, expected struct AuthEventParams"},
        },
        kFromValue);
}

TEST(SignInEvents, EveryKindRoundTrips) {
    // Optional members appear both absent and filled, and links both empty and with two entries,
    // one of them unlabelled. The checks after the loop pick entries 0, 2, 5 and 6 by position, so
    // inserting in the middle would shift them.
    const AuthEvent events[] = {
        auth_event::AuthUrl{"https://x", std::nullopt},
        auth_event::AuthUrl{"https://x", "Open it"},
        auth_event::DeviceCode{"ABCD", "https://v", std::nullopt, std::nullopt},
        auth_event::DeviceCode{"ABCD", "https://v", 5, 900},
        auth_event::Progress{"Waiting"},
        auth_event::Info{"Note", {}},
        auth_event::Info{"Note", {{"https://a", std::nullopt}, {"https://b", "B"}}},
    };
    // The loop proves only that writing and reading agree with each other. The literal texts after
    // it fix what is actually sent.
    for (const auto& event : events) expect_round_trip(event, written(event));
    // An absent optional leaves no key behind rather than a null, which holds for the two counts
    // of the device code below as well.
    EXPECT_EQ(written(events[0]), R"({"type":"auth_url","url":"https://x"})");
    EXPECT_EQ(written(events[2]), R"({"type":"device_code","userCode":"ABCD","verificationUri":"https://v"})");
    // Unlike a select's options, an empty links list is left out. Nothing is lost, since reading
    // treats missing links as an empty list.
    EXPECT_EQ(written(events[5]), R"({"message":"Note","type":"info"})");
    // Entry 6 carries a link without a label and one with, so the optional label is also checked
    // inside the envelope.
    expect_round_trip(AuthEventParams{"L1", events[6]}, "params");
}

} // namespace
} // namespace tavix::studio::loops_wire
