// The list of command descriptions against what it describes: the command table's rows bind the
// records it names, the records read the keys the rows have always read (command_keys.hpp), and
// the client calls it records are those the page makes today (studio/web/src/lib/api.ts and
// transport.ts), until the page's client is generated from it.
#include "studio/core/commands/catalog/commands.hpp"
#include "studio/core/commands/command_table.hpp"
#include "studio/core/commands/tests/command_keys.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace tavix::studio::commands {
namespace catalog_test {
namespace {

using catalog::Client;

// The name of a listed answer record; none for any JSON answer.
template <typename Answer> std::string_view answer_name() {
    if constexpr (std::is_same_v<Answer, catalog::Opaque>)
        return {};
    else if constexpr (json::is_optional<Answer>::value)
        return json::record_name<typename Answer::value_type>();
    else
        return json::record_name<Answer>();
}

struct Listed {
    std::string_view args_record;
    std::string_view answer_record;
    std::vector<std::string_view> keys;
    std::vector<bool> optional;
    catalog::ClientCall client;
};

std::map<std::string, Listed, std::less<>> listed() {
    std::map<std::string, Listed, std::less<>> out;
    catalog::for_each_command([&](const auto& command) {
        using A = typename std::decay_t<decltype(command)>::Args;
        using R = typename std::decay_t<decltype(command)>::Answer;
        Listed entry{json::record_name<A>(), answer_name<R>(), catalog::keys_of<A>(), {}, command.client};
        json::for_each_field<std::decay_t<decltype(json::Record<A>::fields)>>([&](auto i) {
            using M = typename std::decay_t<decltype(std::get<i.value>(json::Record<A>::fields))>::Type;
            entry.optional.push_back(json::is_optional<M>::value);
        });
        EXPECT_TRUE(out.emplace(std::string(command.name), std::move(entry)).second) << command.name;
    });
    return out;
}

std::string read_source(std::string_view path) {
    std::ifstream in(tavix::testing::source_dir() / path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The part of `text` from `start` to the next `end`.
std::string block(const std::string& text, std::string_view start, std::string_view end) {
    const auto from = text.find(start);
    if (from == std::string::npos) return {};
    const auto to = text.find(end, from);
    return text.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

std::vector<std::string> strings_in(const std::string& text) {
    static const std::regex quoted("\"([^\"]*)\"");
    std::vector<std::string> out;
    for (std::sregex_iterator it(text.begin(), text.end(), quoted), done; it != done; ++it) out.push_back((*it)[1]);
    return out;
}

// `method: ["command", "key", "key=default"]` rows of a table of the page's client.
std::map<std::string, std::vector<std::string>> method_table(const std::string& text) {
    static const std::regex row("(\\w+):\\s*\\[([^\\]]*)\\]");
    std::map<std::string, std::vector<std::string>> out;
    for (std::sregex_iterator it(text.begin(), text.end(), row), done; it != done; ++it)
        out[(*it)[1]] = strings_in((*it)[2]);
    return out;
}

// The row of the page's table for a listed client call: the command, then its positional
// arguments.
std::vector<std::string> client_row(std::string_view name, const Listed& entry) {
    std::vector<std::string> out{std::string(name)};
    for (const auto& p : catalog::positional(entry.keys, entry.client.defaults))
        out.push_back(p.default_json.empty() ? std::string(p.key)
                                             : std::string(p.key) + "=" + std::string(p.default_json));
    return out;
}

TEST(CommandCatalog, EveryRowBindsAndAnswersTheRecordsTheListNames) {
    const auto list = listed();
    const CommandTable table = CommandTable::standard();
    EXPECT_EQ(list.size(), table.size());
    EXPECT_EQ(catalog::kCommandCount, table.size());
    for (const auto& name : table.names()) {
        auto it = list.find(name);
        ASSERT_NE(it, list.end()) << name << " is not listed";
        EXPECT_EQ(table.find(name)->args_record, it->second.args_record) << name;
        EXPECT_EQ(table.find(name)->answer_record, it->second.answer_record) << name;
    }
}

TEST(CommandCatalog, TheRecordsReadTheKeysTheRowsHaveAlwaysRead) {
    const auto list = listed();
    for (const auto& command : keys::commands()) {
        auto it = list.find(command.name);
        ASSERT_NE(it, list.end()) << command.name;
        std::vector<std::string_view> expected;
        std::vector<bool> optional;
        for (const auto& k : command.keys) {
            expected.push_back(k.key);
            optional.push_back(keys::optional(k.kind));
        }
        EXPECT_EQ(it->second.keys, expected) << command.name;
        EXPECT_EQ(it->second.optional, optional) << command.name;
    }
}

TEST(CommandCatalog, TheClientCallsAreThoseThePageMakes) {
    const auto list = listed();
    const std::string api = read_source("studio/web/src/lib/api.ts");
    const std::string transport = read_source("studio/web/src/lib/transport.ts");
    ASSERT_FALSE(api.empty());
    ASSERT_FALSE(transport.empty());

    const auto commands = method_table(block(api, "const COMMANDS = {", "} as const;"));
    const auto workspace = method_table(block(api, "const WORKSPACE_COMMANDS = {", "} as const;"));
    const auto delegating = strings_in(block(api, "const DELEGATING = [", "] as const;"));
    const auto snapshot_pass = strings_in(block(api, "const READ_ONLY_PASS", ";"));
    const auto shared_reads = strings_in(block(transport, "export const READ_COMMANDS", "]);"));
    ASSERT_FALSE(commands.empty());
    ASSERT_FALSE(workspace.empty());

    std::map<std::string, std::vector<std::string>> api_rows, workspace_rows;
    std::set<std::string> delegate_methods, passing, reads;
    for (const auto& [name, entry] : list) {
        if (entry.client.shared_read) reads.insert(name);
        if (entry.client.snapshot_pass) passing.insert(std::string(entry.client.method));
        switch (entry.client.client) {
        case Client::None:
            EXPECT_TRUE(entry.client.method.empty()) << name;
            break;
        case Client::Api:
            if (entry.client.delegate)
                delegate_methods.insert(std::string(entry.client.method));
            else
                api_rows[std::string(entry.client.method)] = client_row(name, entry);
            break;
        case Client::Workspaces:
            workspace_rows[std::string(entry.client.method)] = client_row(name, entry);
            break;
        }
    }
    EXPECT_EQ(api_rows, commands);
    EXPECT_EQ(workspace_rows, workspace);
    EXPECT_EQ(delegate_methods, std::set<std::string>(delegating.begin(), delegating.end()));
    EXPECT_EQ(passing, std::set<std::string>(snapshot_pass.begin(), snapshot_pass.end()));
    EXPECT_EQ(reads, std::set<std::string>(shared_reads.begin(), shared_reads.end()));
    // A delegating method's follow-up command is one the page sends by name.
    for (const auto& [name, entry] : list) {
        if (entry.client.then.empty()) continue;
        auto then = list.find(entry.client.then);
        ASSERT_NE(then, list.end()) << name;
        EXPECT_EQ(then->second.client.client, Client::None) << name;
    }
}

TEST(CommandCatalog, DefaultsNameTheirPositionalArguments) {
    const std::string_view keys[] = {"repoDir", "key", "samples", "maxSteps"};
    auto got = catalog::positional(keys, "samples=null maxSteps=null");
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].default_json, "");
    EXPECT_EQ(got[2].default_json, "null");
    EXPECT_EQ(got[3].default_json, "null");
    for (const auto& [name, entry] : listed()) {
        std::string_view defaults = entry.client.defaults;
        std::size_t named = 0;
        for (const auto& p : catalog::positional(entry.keys, defaults)) named += !p.default_json.empty();
        EXPECT_EQ(named, defaults.empty() ? 0 : std::count(defaults.begin(), defaults.end(), '=')) << name;
    }
}

} // namespace
} // namespace catalog_test
} // namespace tavix::studio::commands
