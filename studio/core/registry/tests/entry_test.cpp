// The entry file's writing form and the one reader, as data rows.
#include "studio/core/registry/entry.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace tavix::studio::registry;

// Compares the exact text, which pins the member order, the two-space layout and the missing final
// newline. Members left unset are still written: no folders as [], no workspace as null, and the
// default gui as a window.
TEST(RegistryEntry, WindowWithoutWorkspaceWritesEmptyFoldersAndNull) {
    InstanceEntry entry;
    entry.pid = 4242;
    entry.port = 7001;
    entry.started_at = 1700000000;
    EXPECT_EQ(*write_entry(entry), "{\n"
                                   "  \"pid\": 4242,\n"
                                   "  \"port\": 7001,\n"
                                   "  \"projectDirs\": [],\n"
                                   "  \"workspace\": null,\n"
                                   "  \"startedAt\": 1700000000,\n"
                                   "  \"gui\": {\n"
                                   "    \"kind\": \"window\"\n"
                                   "  }\n"
                                   "}");
}

TEST(RegistryEntry, ServedPageWritesKindAddressTokenInOrder) {
    InstanceEntry entry;
    entry.pid = 1;
    entry.port = 2;
    // The byte ff can't occur in UTF-8, so the second folder comes out with the replacement
    // character U+FFFD, whose bytes are ef bf bd in the expected text.
    entry.project_dirs = {"/w/app", std::string("/w/\xff")};
    entry.workspace = "main";
    entry.started_at = 3;
    // A page without a token writes "token": null and doesn't leave the member out.
    entry.gui = PageGui{"http://127.0.0.1:7000/", std::nullopt};
    EXPECT_EQ(*write_entry(entry), "{\n"
                                   "  \"pid\": 1,\n"
                                   "  \"port\": 2,\n"
                                   "  \"projectDirs\": [\n"
                                   "    \"/w/app\",\n"
                                   "    \"/w/\xef\xbf\xbd\"\n"
                                   "  ],\n"
                                   "  \"workspace\": \"main\",\n"
                                   "  \"startedAt\": 3,\n"
                                   "  \"gui\": {\n"
                                   "    \"kind\": \"page\",\n"
                                   "    \"address\": \"http://127.0.0.1:7000/\",\n"
                                   "    \"token\": null\n"
                                   "  }\n"
                                   "}");
}

// The port and the time are the largest values their types hold. The time, 2^64 - 1, would not
// survive a detour through a double, so an equal result shows that integers stay exact.
TEST(RegistryEntry, WrittenEntriesReadBack) {
    InstanceEntry entry;
    entry.pid = 9;
    entry.port = 65535;
    // Plain ASCII names, since a name with invalid bytes would be changed on writing and the
    // comparison at the end would fail.
    entry.project_dirs = {"/a", "/b"};
    entry.started_at = 18446744073709551615ull;
    entry.gui = PageGui{"http://[::1]:7/", "secret"};
    auto back = read_entry(*write_entry(entry));
    ASSERT_TRUE(back) << back.error();
    // The defaulted comparison covers each member, including the workspace, which was never set
    // and comes back from null as none.
    EXPECT_EQ(*back, entry);
}

// One input and the text its error must contain.
struct ReadRow {
    const char* text;
    const char* error; // nullptr: reads
};

TEST(RegistryEntry, ReadingForm) {
    // The first eight rows read: members in another order, unknown members, array forms, and white
    // space around the value. In an array the positions are pid, port, projectDirs, workspace,
    // startedAt, gui, so five values are enough because gui has a default, while four fail for
    // want of startedAt. In ["page","a"] the tag isn't counted, which gives length 1; the array
    // form needs the token's place filled, though the object form may leave the token out. The
    // remaining rows cover missing, repeated, out-of-range and wrongly typed members, and text
    // after the value.
    const ReadRow rows[] = {
        {R"({"startedAt":1,"port":2,"pid":3})", nullptr},
        {R"({"pid":3,"port":2,"startedAt":1,"extra":[1,{"x":2}]})", nullptr},
        {R"({"pid":3,"port":2,"startedAt":1,"gui":{"kind":"page","address":"a","other":1}})", nullptr},
        {R"({"pid":3,"port":2,"startedAt":1,"gui":{"kind":"window","address":"ignored"}})", nullptr},
        {R"([3,2,["/a"],null,1])", nullptr},
        {R"([3,2,["/a"],"ws",1,["page","http://x/",null]])", nullptr},
        {R"([3,2,[],null,1,["window"]])", nullptr},
        {" {\"pid\":3,\"port\":2,\"startedAt\":1}\r\n\t ", nullptr},
        {R"({"pid":3,"port":2})", "missing field `startedAt`"},
        {R"({"pid":3,"startedAt":1})", "missing field `port`"},
        {R"({"pid":3,"pid":4,"port":2,"startedAt":1})", "duplicate field `pid`"},
        {R"({"pid":-3,"port":2,"startedAt":1})", "invalid value: integer `-3`, expected u32"},
        {R"({"pid":3,"port":65536,"startedAt":1})", "invalid value: integer `65536`, expected u16"},
        {R"({"pid":3,"port":2,"startedAt":1.5})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"pid":3,"port":2,"startedAt":1,"gui":{"kind":"Page","address":"a"}})",
         "unknown variant `Page`, expected `page` or `window`"},
        {R"({"pid":3,"port":2,"startedAt":1,"gui":{"address":"a"}})", "missing field `kind`"},
        {R"({"pid":3,"port":2,"startedAt":1,"gui":{"kind":"page"}})", "missing field `address`"},
        {R"({"pid":3,"port":2,"startedAt":1,"gui":["page","a"]})", "invalid length 1"},
        {R"({"pid":3,"port":2,"startedAt":1,"gui":["page","a",null,1]})", "invalid length"},
        {R"([3,2,[],null])", "invalid length 4"},
        {R"([3,2,[],null,1,["window"],7])", "trailing characters"},
        {R"({"pid":3,"port":2,"startedAt":1} x)", "trailing characters"},
        {"{\"pid\":3,\"port\":2,\"startedAt\":1,\"workspace\":\"\xff\"}", "UTF-8"},
    };
    for (const auto& row : rows) {
        auto got = read_entry(row.text);
        if (!row.error) {
            EXPECT_TRUE(got) << row.text << ": " << got.error();
        } else {
            // Stops the test here, because the next line reads the error, which a successful
            // result doesn't have.
            ASSERT_FALSE(got) << row.text;
            // Looks for a part of the message, so the reader may add details such as a position
            // around it.
            EXPECT_NE(got.error().find(row.error), std::string::npos) << row.text << ": " << got.error();
        }
    }
}

// Absence must give the same values as a fresh InstanceEntry, and page() must then return nothing.
// The second input shows that a page without a token member reads as having none.
TEST(RegistryEntry, AbsentMembersReadAsWindowWithNoFolders) {
    auto got = read_entry(R"({"pid":3,"port":2,"startedAt":1})");
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->project_dirs.empty());
    EXPECT_FALSE(got->workspace);
    EXPECT_TRUE(std::holds_alternative<Window>(got->gui));
    EXPECT_FALSE(got->page());
    auto page = read_entry(R"({"pid":3,"port":2,"startedAt":1,"gui":{"kind":"page","address":"a"}})");
    ASSERT_TRUE(page);
    // Checked before page() is dereferenced in the lines below.
    ASSERT_TRUE(page->page());
    EXPECT_EQ(page->page()->address, "a");
    EXPECT_FALSE(page->page()->token);
}
