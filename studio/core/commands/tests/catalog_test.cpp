// The list of command descriptions against what it describes: the command table's rows bind the
// records it names, the records read the keys the rows have always read (command_keys.hpp), and
// every command the page sends has a method of the page's client, whose table is generated from
// the list.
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

// The TypeScript type of a listed answer; none for any JSON answer.
template <typename Answer> std::string answer_name() {
    if constexpr (std::is_same_v<Answer, catalog::Opaque>)
        return {};
    else
        return catalog::answer_typescript<Answer>();
}

struct Listed {
    std::string_view args_record;
    std::string answer_type;
    std::vector<std::string_view> keys;
    std::vector<bool> optional;
    catalog::ClientCall client;
};

// Whether each member of A's description is optional, in the description's order: one
// function per record, not one per member.
template <typename A> std::vector<bool> optional_members() {
    using Fields = std::decay_t<decltype(json::Record<A>::fields)>;
    return []<std::size_t... I>(std::index_sequence<I...>) {
        return std::vector<bool>{json::is_optional<typename std::tuple_element_t<I, Fields>::Type>::value...};
    }
    (std::make_index_sequence<std::tuple_size_v<Fields>>{});
}

// What a command's records say of it, as functions of its record types: the loop over the list
// instantiates a few pointers per command, and the entries are built in one place.
struct Facts {
    std::string_view (*args_record)();
    std::string (*answer_type)();
    std::vector<std::string_view> (*keys)();
    std::vector<bool> (*optional)();
};

std::map<std::string, Listed, std::less<>> listed() {
    std::map<std::string, Listed, std::less<>> out;
    const auto add = [&out](std::string_view name, const catalog::ClientCall& client, const Facts& facts) {
        Listed entry{facts.args_record(), facts.answer_type(), facts.keys(), facts.optional(), client};
        EXPECT_TRUE(out.emplace(std::string(name), std::move(entry)).second) << name;
    };
    catalog::for_each_command([&](const auto& command) {
        using A = typename std::decay_t<decltype(command)>::Args;
        using R = typename std::decay_t<decltype(command)>::Answer;
        add(command.name, command.client,
            Facts{&json::record_name<A>, &answer_name<R>, &catalog::keys_of<A>, &optional_members<A>});
    });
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
        EXPECT_EQ(table.find(name)->answer_type, it->second.answer_type) << name;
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

// The page's client table (studio/web/src/lib/generated/client.ts) is generated from the list,
// and typegen_fresh keeps it so; what the list itself must hold is a method for every command
// the page sends, each method once in its client object, and its follow-ups listed.
TEST(CommandCatalog, EveryCommandThePageSendsHasOneClientMethod) {
    const auto list = listed();
    // Sent by the transport itself (the zoom), or not by the page at all.
    const std::set<std::string, std::less<>> no_method{"set_zoom", "pipeline_survey", "component_triage_retry",
                                                       "component_fix_retry", "component_take_up"};
    std::set<std::string, std::less<>> follow_ups;
    for (const auto& [name, entry] : list)
        if (!entry.client.then.empty()) follow_ups.insert(std::string(entry.client.then));
    std::set<std::pair<Client, std::string_view>> methods;
    for (const auto& [name, entry] : list) {
        const bool sent_by_name = no_method.contains(name) || follow_ups.contains(name);
        if (entry.client.client == Client::None) {
            EXPECT_TRUE(entry.client.method.empty()) << name;
            EXPECT_TRUE(sent_by_name) << name << " has no client method";
            continue;
        }
        EXPECT_FALSE(sent_by_name) << name;
        EXPECT_TRUE(methods.emplace(entry.client.client, entry.client.method).second) << entry.client.method;
    }
    for (const auto& then : follow_ups) EXPECT_TRUE(list.contains(then)) << then;
}

// The delegate mark is not in the generated table: api.ts completes those dialogs by hand, so
// the methods it completes must be those the list marks.
TEST(CommandCatalog, TheDelegatingMethodsAreThoseThePageCompletesItself) {
    std::ifstream in(tavix::testing::source_dir() / "studio/web/src/lib/api.ts", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string api = text.str();
    static const std::regex completed("\\n    api\\.(\\w+) = async");
    std::set<std::string> page_completes;
    for (std::sregex_iterator it(api.begin(), api.end(), completed), done; it != done; ++it)
        page_completes.insert((*it)[1]);
    ASSERT_FALSE(page_completes.empty());
    std::set<std::string> delegating;
    for (const auto& [name, entry] : listed()) {
        if (!entry.client.delegate) continue;
        EXPECT_EQ(entry.client.client, Client::Api) << name;
        delegating.insert(std::string(entry.client.method));
    }
    EXPECT_EQ(delegating, page_completes);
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
