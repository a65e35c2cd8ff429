// The list of command descriptions against what it describes: the command table's rows bind the
// records it names, the records read the keys the rows have always read, in that order and as
// those kinds (command_keys.hpp, the one account of them kept apart from the records), and every
// command the page sends has a method of the page's client, whose table is generated from the
// list.
#include "studio/core/commands/catalog/commands.hpp"
#include "studio/core/commands/command_table.hpp"
#include "studio/core/commands/tests/command_keys.hpp"
#include "testing/pattern.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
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
    std::vector<keys::Kind> kinds;
    catalog::ClientCall client;
};
using List = std::map<std::string, Listed, std::less<>>;

// The account's kind of a member type; a member of a type the account has no kind for does not
// compile (add the kind to command_keys.hpp, with its values in answers_test.cpp).
template <typename M> constexpr keys::Kind kind_of() {
    using enum keys::Kind;
    using Str = std::string;
    using Strs = std::vector<std::string>;
    if constexpr (std::is_same_v<M, Str>)
        return Text;
    else if constexpr (std::is_same_v<M, std::optional<Str>>)
        return OptText;
    else if constexpr (std::is_same_v<M, json::PathText>)
        return Path;
    else if constexpr (std::is_same_v<M, std::optional<json::PathText>>)
        return OptPath;
    else if constexpr (std::is_same_v<M, std::optional<std::vector<json::PathText>>>)
        return OptPaths;
    else if constexpr (std::is_same_v<M, bool>)
        return Flag;
    else if constexpr (std::is_same_v<M, std::optional<bool>>)
        return OptFlag;
    else if constexpr (std::is_same_v<M, std::uint64_t>)
        return U64;
    else if constexpr (std::is_same_v<M, std::optional<std::uint64_t>>)
        return OptU64;
    else if constexpr (std::is_same_v<M, std::uint32_t>)
        return U32;
    else if constexpr (std::is_same_v<M, std::optional<std::uint32_t>>)
        return OptU32;
    else if constexpr (std::is_same_v<M, std::optional<std::uint8_t>>)
        return OptU8;
    else if constexpr (std::is_same_v<M, double>)
        return Number;
    else if constexpr (std::is_same_v<M, std::optional<double>>)
        return OptNumber;
    else if constexpr (std::is_same_v<M, Strs>)
        return Texts;
    else if constexpr (std::is_same_v<M, std::optional<Strs>>)
        return OptTexts;
    else if constexpr (std::is_same_v<M, std::vector<json::Json>>)
        return Values;
    else if constexpr (std::is_same_v<M, std::optional<json::Json>>)
        return OptValue;
    else if constexpr (std::is_same_v<M, std::vector<loops_wire::ScanScopeChange>>)
        return Changes;
    else if constexpr (std::is_same_v<M, std::optional<loops_wire::UsagePeriod>>)
        return OptPeriod;
    else if constexpr (std::is_same_v<M, loops_wire::PermissionAnswer>)
        return PermissionAnswer;
    else if constexpr (std::is_same_v<M, catalog::FolderList>)
        return FolderList;
    else if constexpr (std::is_same_v<M, records::DisputeChoice>)
        return DisputeChoice;
    else
        static_assert(sizeof(M) == 0, "a member type with no kind in command_keys.hpp");
}

// The kind of each member of A's description, in the description's order: one function per
// record, not one per member.
template <typename A> std::vector<keys::Kind> member_kinds() {
    using Fields = std::decay_t<decltype(json::Record<A>::fields)>;
    return []<std::size_t... I>(std::index_sequence<I...>) {
        return std::vector<keys::Kind>{kind_of<typename std::tuple_element_t<I, Fields>::Type>()...};
    }
    (std::make_index_sequence<std::tuple_size_v<Fields>>{});
}

// What a command's records say of it, as functions of its record types: the loop over the list
// instantiates a few pointers per command, and the entries are built in one place.
struct Facts {
    std::string_view (*args_record)();
    std::string (*answer_type)();
    std::vector<std::string_view> (*keys)();
    std::vector<keys::Kind> (*kinds)();
};

List listed() {
    List out;
    const auto add = [&out](std::string_view name, const catalog::ClientCall& client, const Facts& facts) {
        Listed entry{facts.args_record(), facts.answer_type(), facts.keys(), facts.kinds(), client};
        EXPECT_TRUE(out.emplace(std::string(name), std::move(entry)).second) << name;
    };
    catalog::for_each_command([&](const auto& command) {
        using A = typename std::decay_t<decltype(command)>::Args;
        using R = typename std::decay_t<decltype(command)>::Answer;
        add(command.name, command.client,
            Facts{&json::record_name<A>, &answer_name<R>, &catalog::keys_of<A>, &member_kinds<A>});
    });
    return out;
}

std::string joined(const std::vector<std::string_view>& keys) {
    std::string out;
    for (auto key : keys) out += (out.empty() ? "" : " ") + std::string(key);
    return out;
}

// Where the records and the account of the keys differ, a line for each command: its keys by
// name and order, then their kinds; a command one side has and the other lacks.
std::vector<std::string> differences(const List& list, const std::vector<keys::Command>& account) {
    std::vector<std::string> out;
    std::set<std::string_view> accounted;
    for (const auto& command : account) {
        accounted.insert(command.name);
        auto it = list.find(command.name);
        if (it == list.end()) {
            out.push_back(fmt::format("{}: not in the list", command.name));
            continue;
        }
        std::vector<std::string_view> names;
        std::vector<keys::Kind> kinds;
        for (const auto& k : command.keys) {
            names.push_back(k.key);
            kinds.push_back(k.kind);
        }
        if (it->second.keys != names)
            out.push_back(fmt::format("{}: the record reads \"{}\", the account has \"{}\"", command.name,
                                      joined(it->second.keys), joined(names)));
        else
            for (std::size_t i = 0; i < kinds.size(); ++i)
                if (it->second.kinds[i] != kinds[i])
                    out.push_back(fmt::format("{}: the record reads `{}` as another kind than the account",
                                              command.name, names[i]));
    }
    for (const auto& [name, entry] : list)
        if (!accounted.contains(name)) out.push_back(fmt::format("{}: not in the account", name));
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
    for (const auto& difference : differences(listed(), keys::commands())) ADD_FAILURE() << difference;
}

// The check above against records changed as a slip would change them: each change is told,
// naming its command.
TEST(CommandCatalog, TheKeysCheckTellsARenamedKeyASwappedOrderAndAChangedKind) {
    const List list = listed();
    struct Case {
        const char* change;
        const char* command;
        std::function<void(Listed&)> apply;
        const char* told;
    };
    const Case cases[] = {
        {"a key renamed", "workspaces_rename", [](Listed& l) { l.keys[1] = "title"; },
         "workspaces_rename: the record reads \"id title\", the account has \"id name\""},
        {"two members swapped", "component_bug_close", [](Listed& l) { std::swap(l.keys[0], l.keys[2]); },
         "component_bug_close: the record reads \"issue key repoDir\", the account has \"repoDir key issue\""},
        {"a number of another width", "set_zoom_percent", [](Listed& l) { l.kinds[0] = keys::Kind::U64; },
         "set_zoom_percent: the record reads `percent` as another kind than the account"},
        {"a required member made optional", "stat_path", [](Listed& l) { l.kinds[0] = keys::Kind::OptPath; },
         "stat_path: the record reads `path` as another kind than the account"},
        {"a word set read as a text", "project_folder_add", [](Listed& l) { l.kinds[1] = keys::Kind::Text; },
         "project_folder_add: the record reads `list` as another kind than the account"},
        {"a member added", "task_stop",
         [](Listed& l) {
             l.keys.push_back("force");
             l.kinds.push_back(keys::Kind::OptFlag);
         },
         "task_stop: the record reads \"id force\", the account has \"id\""},
    };
    for (const auto& c : cases) {
        List changed = list;
        auto it = changed.find(c.command);
        ASSERT_NE(it, changed.end()) << c.command;
        c.apply(it->second);
        EXPECT_EQ(differences(changed, keys::commands()), std::vector<std::string>{c.told}) << c.change;
    }
    List unlisted = list;
    unlisted.erase("features");
    EXPECT_EQ(differences(unlisted, keys::commands()), std::vector<std::string>{"features: not in the list"});
    auto account = keys::commands();
    std::erase_if(account, [](const keys::Command& c) { return c.name == "features"; });
    EXPECT_EQ(differences(list, account), std::vector<std::string>{"features: not in the account"});
}

// A record that no command names any more is not left behind: every record args.hpp describes
// is named by a command of the list (so by its row, which takes its record from the list).
TEST(CommandCatalog, EveryArgumentRecordIsNamedByACommand) {
    std::ifstream in(tavix::testing::source_dir() / "studio/core/commands/catalog/args.hpp", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string args = text.str();
    static const ::tavix::testing::Pattern described("\\nTAVIX_COMMAND_ARGS(?:_DECODED)?\\((\\w+)");
    std::set<std::string> records;
    for (const auto& m : described.search_all(args)) records.insert(m[1]);
    ASSERT_GT(records.size(), 50u) << "the descriptions were not found";
    std::set<std::string> named;
    for (const auto& [name, entry] : listed()) named.insert(std::string(entry.args_record));
    for (const auto& record : records)
        EXPECT_TRUE(named.contains(record)) << record << " is described in catalog/args.hpp but no command names it";
    for (const auto& record : named) EXPECT_TRUE(records.contains(record)) << record << " is not described";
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
    static const ::tavix::testing::Pattern completed("\\n    api\\.(\\w+) = async");
    std::set<std::string> page_completes;
    for (const auto& m : completed.search_all(api)) page_completes.insert(m[1]);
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
