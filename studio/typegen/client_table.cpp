/*
 * Builds, as one string, the TypeScript signatures of the client's methods and the tables that tie
 * each method to its command. client_table walks the catalog once and turns each command into a
 * Method, kept by command name and, if the client has a method for it, by method name too. A
 * second pass rewrites the answers of methods that delegate, and only then are imports, interfaces
 * and rows written. The maps and sets are ordered, so methods and imported names come out sorted
 * whatever the catalog's order.
 */
#include "studio/typegen/client_table.hpp"

#include "studio/core/commands/catalog/commands.hpp"
#include "studio/core/loops_view/page_records.hpp"

#include <map>
#include <set>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tavix::studio::typegen {

namespace catalog = commands::catalog;

namespace client_detail {

// The visitor sees each command as a const reference, and a nested type cannot be named through a
// reference, so decay_t comes first.
template <typename Command> using ArgsOf = typename std::decay_t<Command>::Args;
template <typename Command> using AnswerOf = typename std::decay_t<Command>::Answer;

// Copied to the output as it stands. The rows are checked against CommandRow by their satisfies
// clause, so a property renamed here must be renamed in row() as well.
constexpr std::string_view kFixed =
    R"(// The answer of a command that passes JSON through as it is (the compiler's documents, an
// imported file): the reader narrows it.
export type PassedThrough = unknown;

export interface CommandCall {
  readonly command: string;
  readonly keys: readonly string[];
}

// A client method's command. `keys`: the argument keys in the order sent; a key the caller leaves
// undefined is not sent, unless `defaults` gives the value sent instead. `read`: the command only
// reads, so identical requests in flight may share one answer. `readOnlyPass`: the method stays
// open in the client of a findings file from another run. `followUp`: the command that completes
// a dialog the page had to show itself.
export interface CommandRow extends CommandCall {
  readonly defaults?: Readonly<Record<string, null | boolean>>;
  readonly read: boolean;
  readonly readOnlyPass?: boolean;
  readonly followUp?: CommandCall;
}
)";

struct Key {
    std::string key;
    std::string type;
    // JSON text, so a default of null is the word null and stays distinct from having no default.
    std::string default_json; // empty: none
    bool may_be_absent = false;
};

struct Method {
    std::string command;
    // In the api and workspaces maps this becomes the client's answer in the second pass;
    // by_command keeps the command's own.
    std::string answer;
    std::vector<Key> keys;
    bool read = false;
    bool pass = false;
    bool delegate = false;
    // A command name, not a method name: it is looked up in by_command. Empty means no follow-up.
    std::string then;
    std::set<std::string> records; // the answer records its answer names
    std::set<std::string> views;   // and the views' records
};

// A method whose command may answer that the page shows the dialog itself answers what the
// window would have: the command's answer but the delegation, or, with a follow-up, that
// command's answer once the page's dialog was answered and null when it was dismissed.
std::string client_answer_of(const Method& m, const std::map<std::string, Method>& by_command) {
    if (!m.delegate || m.answer == "PassedThrough") return m.answer;
    // With answer A and a follow-up that answers B, the result is Exclude<A, DelegateToPage> | B |
    // null.
    std::string out = "Exclude<" + m.answer + ", DelegateToPage>";
    if (m.then.empty()) return out;
    const auto then = by_command.find(m.then);
    // PassedThrough is unknown, and a union with unknown is just unknown, so the other parts would
    // add nothing. A follow-up that is not in the map ends here too.
    if (then == by_command.end() || then->second.answer == "PassedThrough") return "PassedThrough";
    return out + " | " + then->second.answer + " | null";
}

template <typename Answer> std::string client_answer() {
    if constexpr (std::is_same_v<Answer, catalog::Opaque>)
        return "PassedThrough";
    else
        return catalog::answer_typescript<Answer>();
}

// The pieces are views into list, so its text must outlive them. Blanks in a row give no empty
// pieces.
std::vector<std::string_view> words(std::string_view list) {
    std::vector<std::string_view> out;
    while (!list.empty()) {
        const auto blank = list.find(' ');
        if (blank != 0) out.push_back(list.substr(0, blank));
        if (blank == std::string_view::npos) break;
        list.remove_prefix(blank + 1);
    }
    return out;
}

// The record's members, or the call's own keys: a member keeps its record's type, a key the
// record lacks is one the program ignores.
template <typename A> std::vector<Key> keys_of(const catalog::ClientCall& call) {
    const std::string record(json::record_name<A>());
    std::vector<Key> members;
    json::for_each_field<std::decay_t<decltype(json::Record<A>::fields)>>([&](auto i) {
        const auto& f = json::entry_at<i.value>(json::Record<A>::fields);
        members.push_back(
            {std::string(f.key), record + "[\"" + std::string(f.key) + "\"]", {}, f.absent == json::Absent::Default});
    });
    std::vector<Key> out;
    if (!call.own_keys) {
        out = members;
    } else {
        for (std::string_view key : words(call.keys)) {
            // Starts as a key the record lacks; a member of the same name replaces it whole, type
            // and absence included.
            Key k{std::string(key), "unknown", {}, true};
            for (const auto& m : members)
                if (m.key == key) k = m;
            out.push_back(std::move(k));
        }
    }
    // These views point into the strings of out, so out must not grow or be reordered until
    // positional has returned. The defaults are then matched to keys by index.
    std::vector<std::string_view> names;
    for (const auto& k : out) names.push_back(k.key);
    const auto positional = catalog::positional(names, call.defaults);
    for (std::size_t i = 0; i < out.size(); ++i) out[i].default_json = std::string(positional[i].default_json);
    return out;
}

std::string in_quotes(std::string_view s) {
    return "\"" + std::string(s) + "\"";
}

std::string key_list(const std::vector<Key>& keys) {
    std::string out = "[";
    for (std::size_t i = 0; i < keys.size(); ++i) out += (i ? ", " : "") + in_quotes(keys[i].key);
    return out + "]";
}

std::string row(const std::string& name, const Method& m, const std::map<std::string, Method>& by_command) {
    std::string out = "  " + name + ": { command: " + in_quotes(m.command) + ", keys: " + key_list(m.keys);
    std::string defaults;
    // Key and default are written without quotes, so the key must be a valid TypeScript property
    // name and the default comes out as a literal.
    for (const auto& k : m.keys)
        if (!k.default_json.empty()) defaults += (defaults.empty() ? "" : ", ") + k.key + ": " + k.default_json;
    if (!defaults.empty()) out += ", defaults: { " + defaults + " }";
    out += std::string(", read: ") + (m.read ? "true" : "false");
    if (m.pass) out += ", readOnlyPass: true";
    if (!m.then.empty()) {
        const auto then = by_command.find(m.then);
        const std::vector<Key> none;
        // The follow-up's keys come from its own command, which need not have a client method. An
        // unknown command gets an empty list.
        out += ", followUp: { command: " + in_quotes(m.then) +
               ", keys: " + key_list(then == by_command.end() ? none : then->second.keys) + " }";
    }
    return out + " },\n";
}

// A positional argument may be left out when it and every one after it may be absent or have
// a default.
std::string signature(const std::string& name, const Method& m) {
    std::string out = "  " + name + "(";
    for (std::size_t i = 0; i < m.keys.size(); ++i) {
        bool optional = true;
        // TypeScript allows no required parameter after an optional one. With keys a, b, c where
        // only b has a default and none may be absent, b stays required because c follows it; if c
        // had a default too, both would get the question mark.
        for (std::size_t j = i; j < m.keys.size(); ++j)
            optional = optional && (m.keys[j].may_be_absent || !m.keys[j].default_json.empty());
        out += (i ? ", " : "") + m.keys[i].key + (optional ? "?: " : ": ") + m.keys[i].type;
    }
    return out + "): Promise<" + m.answer + ">;\n";
}

std::string import_line(const std::set<std::string>& names, std::string_view from) {
    if (names.empty()) return {};
    std::string out = "import type {";
    for (const auto& n : names) out += " " + n + ",";
    // Each name was added with a comma after it, so the last one goes: A and B give { A, B }. The
    // early return for an empty set keeps this from eating the brace.
    out.pop_back();
    return out + " } from \"" + std::string(from) + "\";\n";
}

} // namespace client_detail

std::string client_table() {
    using namespace client_detail;
    std::map<std::string, Method> api, workspaces, by_command;
    std::set<std::string> args, answers, views;
    catalog::for_each_command([&](const auto& command) {
        using A = client_detail::ArgsOf<decltype(command)>;
        using R = client_detail::AnswerOf<decltype(command)>;
        Method m;
        m.command = std::string(command.name);
        m.answer = client_answer<R>();
        m.delegate = command.client.delegate;
        m.keys = keys_of<A>(command.client);
        m.read = command.client.shared_read;
        m.pass = command.client.snapshot_pass;
        m.then = std::string(command.client.then);
        if constexpr (!std::is_same_v<R, catalog::Opaque>) {
            catalog::answer_record_names<R>(m.records);
            catalog::answer_view_names<R>(m.views);
        }
        // Stored before the return below, because a command without a client method can still be
        // another's follow-up, and before m is moved from.
        by_command[m.command] = m;
        if (command.client.client == catalog::Client::None) return;
        // The argument record is imported only if some key's type names it. A command with no
        // keys, or only unknown ones, would otherwise leave an unused import.
        for (const auto& k : m.keys)
            if (k.type != "unknown") args.insert(std::string(json::record_name<A>()));
        answers.insert(m.records.begin(), m.records.end());
        views.insert(m.views.begin(), m.views.end());
        (command.client.client == catalog::Client::Api ? api : workspaces)[std::string(command.client.method)] =
            std::move(m);
    });
    // Waits until by_command is full, since a follow-up may come later in the catalog than the
    // command that names it. by_command is only read here, so the order of the methods does not
    // matter.
    for (auto* methods : {&api, &workspaces})
        for (auto& [name, m] : *methods) {
            m.answer = client_answer_of(m, by_command);
            if (m.answer == "PassedThrough") continue;
            if (m.delegate) answers.insert("DelegateToPage");
            // Only a delegating method has its follow-up's answer in its signature, so only then
            // are that answer's names imported.
            if (const auto then = by_command.find(m.then); m.delegate && then != by_command.end()) {
                answers.insert(then->second.records.begin(), then->second.records.end());
                views.insert(then->second.views.begin(), then->second.views.end());
            }
        }
    std::string out = import_line(args, "./commands") + import_line(answers, "./command_answers") +
                      import_line(views, "./views") + "\n";
    out += kFixed;
    out += "\nexport interface Api {\n";
    // Signatures and rows are written from the same map, so each interface and its table have the
    // same members.
    for (const auto& [name, m] : api) out += signature(name, m);
    out += "}\n\nexport interface WorkspacesApi {\n";
    for (const auto& [name, m] : workspaces) out += signature(name, m);
    out += "}\n\nexport const API_COMMANDS = {\n";
    for (const auto& [name, m] : api) out += row(name, m, by_command);
    out += "} as const satisfies { readonly [M in keyof Api]: CommandRow };\n\nexport const WORKSPACE_COMMANDS = {\n";
    for (const auto& [name, m] : workspaces) out += row(name, m, by_command);
    out += "} as const satisfies { readonly [M in keyof WorkspacesApi]: CommandRow };\n";
    return out;
}

} // namespace tavix::studio::typegen
