#include "studio/core/client_extensions/toml_doc.hpp"

#include "common/atomic_file.hpp"
#include "studio/core/managed_folders/managed.hpp"
#include "studio/core/paths/compare.hpp"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace tavix::studio::client_extensions {

namespace fs = std::filesystem;
using json::Json;

namespace {

std::optional<Json> node_json(const toml::node& node) {
    if (auto* t = node.as_table()) {
        Json out = Json::object();
        for (const auto& [key, value] : *t) {
            auto converted = node_json(value);
            if (!converted) return std::nullopt;
            out[std::string(key.str())] = std::move(*converted);
        }
        return out;
    }
    if (auto* a = node.as_array()) {
        Json out = Json::array();
        for (const auto& value : *a) {
            auto converted = node_json(value);
            if (!converted) return std::nullopt;
            out.push_back(std::move(*converted));
        }
        return out;
    }
    if (auto* s = node.as_string()) return Json(s->get());
    if (auto* i = node.as_integer()) return Json(i->get());
    if (auto* f = node.as_floating_point()) return Json(f->get());
    if (auto* b = node.as_boolean()) return Json(b->get());
    return std::nullopt; // dates and times
}

[[nodiscard]] Result<toml::table> json_table(const Json& value);

[[nodiscard]] Result<std::unique_ptr<toml::node>> json_node(const Json& value) {
    switch (value.type()) {
    case Json::value_t::object: {
        auto table = TAVIX_TRY(json_table(value));
        return std::unique_ptr<toml::node>(new toml::table(std::move(table)));
    }
    case Json::value_t::array: {
        auto array = std::make_unique<toml::array>();
        for (const auto& element : value) {
            auto node = TAVIX_TRY(json_node(element));
            array->push_back(std::move(*node));
        }
        return std::unique_ptr<toml::node>(std::move(array));
    }
    case Json::value_t::string:
        return std::unique_ptr<toml::node>(new toml::value<std::string>(value.get<std::string>()));
    case Json::value_t::boolean:
        return std::unique_ptr<toml::node>(new toml::value<bool>(value.get<bool>()));
    case Json::value_t::number_integer:
        return std::unique_ptr<toml::node>(new toml::value<std::int64_t>(value.get<std::int64_t>()));
    case Json::value_t::number_unsigned: {
        auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(INT64_MAX)) return fail(fmt::format("{} is too large for TOML", n));
        return std::unique_ptr<toml::node>(new toml::value<std::int64_t>(static_cast<std::int64_t>(n)));
    }
    case Json::value_t::number_float:
        return std::unique_ptr<toml::node>(new toml::value<double>(value.get<double>()));
    default:
        return fail("null has no TOML form");
    }
}

[[nodiscard]] Result<toml::table> json_table(const Json& value) {
    toml::table table;
    for (const auto& [key, element] : value.items()) {
        auto node = TAVIX_TRY(json_node(element));
        table.insert_or_assign(key, std::move(*node));
    }
    return table;
}

std::string text_of(const toml::table& table) {
    std::ostringstream out;
    out << toml::toml_formatter(table);
    std::string text = out.str();
    if (!text.empty() && text.back() != '\n') text += '\n';
    return text;
}

// The file's text; none when it does not exist; an error when it exists but cannot be read.
[[nodiscard]] Result<std::optional<std::string>> read_existing(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file, ec))) return std::optional<std::string>();
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    if (!in || in.bad()) {
        std::error_code cause(errno, std::generic_category());
        return fail(fmt::format("{} cannot be read ({}); it was left as it is", paths::text(file), cause.message()));
    }
    return std::optional<std::string>(text.str());
}

// ---- Editing the user's file in place ----
//
// A config file is the user's own: only the lines that hold the one entry are replaced, and
// every other byte stays. The lines are found by a small scanner of TOML's statements (a
// table header, a key with its value, a blank or comment line); toml++ has checked the text
// already, so the scanner only needs to find where statements begin and end.

// One statement of the text, by lines (the last inclusive). `path` is a header's table, or a
// pair's key below the table it stands in.
struct Statement {
    enum class Kind { Trivia, Header, Pair } kind = Kind::Trivia;
    std::size_t first = 0;
    std::size_t last = 0;
    std::vector<std::string> path;
};

class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    std::vector<Statement> statements() {
        std::vector<Statement> out;
        while (at_ < text_.size()) {
            skip_blanks();
            Statement st;
            st.first = line_;
            const char c = peek();
            if (c == '\n' || c == '#' || c == '\r' || at_ >= text_.size()) {
                st.kind = Statement::Kind::Trivia;
                to_line_end();
            } else if (c == '[') {
                st.kind = Statement::Kind::Header;
                ++at_;
                if (peek() == '[') ++at_;
                st.path = key();
                to_line_end();
            } else {
                st.kind = Statement::Kind::Pair;
                st.path = key();
                skip_blanks();
                if (peek() == '=') ++at_;
                value();
            }
            st.last = line_;
            if (at_ < text_.size()) {
                ++at_; // the line feed that ends the statement
                ++line_;
            }
            out.push_back(std::move(st));
        }
        return out;
    }

private:
    char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
    void step() {
        if (text_[at_] == '\n') ++line_;
        ++at_;
    }
    void skip_blanks() {
        while (peek() == ' ' || peek() == '\t') ++at_;
    }
    // Up to the line feed that ends the line (a comment included), not past it.
    void to_line_end() {
        while (at_ < text_.size() && text_[at_] != '\n') ++at_;
    }
    std::vector<std::string> key() {
        std::vector<std::string> parts;
        for (;;) {
            skip_blanks();
            std::string part;
            if (peek() == '"') {
                ++at_;
                while (at_ < text_.size() && text_[at_] != '"' && text_[at_] != '\n') {
                    if (text_[at_] == '\\' && at_ + 1 < text_.size()) ++at_;
                    part += text_[at_++];
                }
                if (peek() == '"') ++at_;
            } else if (peek() == '\'') {
                ++at_;
                while (at_ < text_.size() && text_[at_] != '\'' && text_[at_] != '\n') part += text_[at_++];
                if (peek() == '\'') ++at_;
            } else {
                while (at_ < text_.size() &&
                       (std::isalnum(static_cast<unsigned char>(text_[at_])) || text_[at_] == '_' || text_[at_] == '-'))
                    part += text_[at_++];
            }
            parts.push_back(std::move(part));
            skip_blanks();
            if (peek() != '.') return parts;
            ++at_;
        }
    }
    // A value, which may run over several lines inside brackets or multi-line strings; stops
    // at the line feed that ends it.
    void value() {
        int depth = 0;
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == '\n') {
                if (depth <= 0) return;
                step();
            } else if (c == '#') {
                to_line_end();
            } else if (c == '[' || c == '{') {
                ++depth;
                ++at_;
            } else if (c == ']' || c == '}') {
                --depth;
                ++at_;
            } else if (c == '"' || c == '\'') {
                string(c);
            } else {
                ++at_;
            }
        }
    }
    void string(char quote) {
        const bool basic = quote == '"';
        if (text_.substr(at_, 3) == std::string(3, quote)) {
            at_ += 3;
            while (at_ < text_.size()) {
                if (basic && text_[at_] == '\\') {
                    at_ += 1;
                    if (at_ < text_.size()) step();
                } else if (text_.substr(at_, 3) == std::string(3, quote)) {
                    at_ += 3;
                    // Up to two quotes of the content may stand right before the closing three.
                    for (int extra = 0; extra < 2 && peek() == quote; ++extra) ++at_;
                    return;
                } else {
                    step();
                }
            }
            return;
        }
        ++at_;
        while (at_ < text_.size() && text_[at_] != quote && text_[at_] != '\n') {
            if (basic && text_[at_] == '\\') ++at_;
            if (at_ < text_.size()) ++at_;
        }
        if (peek() == quote) ++at_;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::size_t line_ = 0;
};

// The writer then gives each table a header of its own, as a table it made itself.
void as_headed_tables(toml::table& table) {
    table.is_inline(false);
    for (auto&& [key, value] : table)
        if (auto* sub = value.as_table()) as_headed_tables(*sub);
}

bool starts_with(const std::vector<std::string>& path, const std::vector<std::string>& prefix) {
    return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// The lines of a text, each with its line feed (the last may have none).
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::size_t size = end == std::string_view::npos ? text.size() : end + 1;
        lines.push_back(text.substr(0, size));
        text.remove_prefix(size);
    }
    return lines;
}

// `text` with the lines of `table.name` replaced by `block`, or none when the entry's lines
// cannot be told apart from the rest. `doc` is the text's document; `entry` the new value.
std::optional<std::string> edited(const std::string& text, const toml::table& doc, const std::string& table,
                                  const std::string& name, const toml::node* entry) {
    const std::vector<std::string> servers{table};
    const std::vector<std::string> own{table, name};
    const auto statements = Scanner(text).statements();
    auto lines = lines_of(text);
    std::vector<bool> drop(lines.size() + 1, false);
    auto drop_lines = [&](const Statement& st) {
        for (std::size_t l = st.first; l <= st.last && l < drop.size(); ++l) drop[l] = true;
    };
    std::optional<std::size_t> in_place; // the first line of the entry's first table header
    bool whole = false;                  // the servers were given at the top as one value
    bool servers_left = false;           // something else still defines the servers table
    std::vector<std::string> current;    // the table the statements stand in
    bool in_own = false;
    std::vector<const Statement*> pending; // comments and blank lines after a line of the entry
    for (const Statement& st : statements) {
        switch (st.kind) {
        case Statement::Kind::Trivia:
            if (in_own) pending.push_back(&st);
            break;
        case Statement::Kind::Header:
            current = st.path;
            pending.clear();
            in_own = starts_with(current, own);
            if (in_own) {
                drop_lines(st);
                if (!in_place) in_place = st.first;
            } else if (starts_with(current, servers)) {
                servers_left = true;
            }
            break;
        case Statement::Kind::Pair: {
            std::vector<std::string> full = current;
            full.insert(full.end(), st.path.begin(), st.path.end());
            if (starts_with(full, own)) {
                for (const Statement* p : pending) drop_lines(*p);
                pending.clear();
                drop_lines(st);
            } else if (full == servers) {
                drop_lines(st);
                whole = true;
            } else if (starts_with(full, servers)) {
                servers_left = true;
            }
            break;
        }
        }
    }

    // What takes the entry's place: the writer's form of the servers table holding only the
    // entry, as the plan shows it; when the servers were one value at the top, the whole table.
    toml::table block_doc;
    const toml::table* given = doc[table].as_table();
    if (whole && given) {
        toml::table all = *given;
        all.erase(name);
        if (entry) all.insert_or_assign(name, *entry);
        as_headed_tables(all);
        block_doc.insert(table, std::move(all));
    } else if (entry) {
        toml::table only;
        only.insert(name, *entry);
        block_doc.insert(table, std::move(only));
    } else if (!servers_left) {
        block_doc.insert(table, toml::table{});
    }
    const std::string block = block_doc.empty() ? std::string() : text_of(block_doc);
    const bool at_end = !in_place || whole;
    // An entry that ended the file takes the blank lines before it along, so that connecting
    // and then disconnecting gives the file back as it was.
    if (!lines.empty() && drop[lines.size() - 1] && (block.empty() || at_end)) {
        std::size_t l = lines.size();
        while (l > 0 && drop[l - 1]) --l;
        for (; l > 0 && lines[l - 1].find_first_not_of(" \t\r\n") == std::string_view::npos; --l) drop[l - 1] = true;
    }

    std::string out;
    out.reserve(text.size() + block.size());
    for (std::size_t l = 0; l < lines.size(); ++l) {
        if (!at_end && l == *in_place) out += block;
        if (!drop[l]) out += lines[l];
    }
    if (at_end && !block.empty()) {
        if (!out.empty() && out.back() != '\n') out += '\n';
        if (!out.empty() && out != "\n" && !out.ends_with("\n\n")) out += '\n';
        out += block;
    }
    return out;
}

} // namespace

std::optional<Json> toml_file_as_json(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    try {
        return node_json(toml::parse(text.str()));
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
}

Result<std::string> toml_text(const Json& document) {
    if (!document.is_object()) return fail("a TOML document must be a table");
    auto table = TAVIX_TRY(json_table(document));
    return text_of(table);
}

Status toml_entry_set(const fs::path& file, std::string_view table_name, std::string_view name,
                      const std::optional<Json>& entry) {
    auto existing = TAVIX_TRY(read_existing(file));
    toml::table doc;
    if (existing) {
        try {
            doc = toml::parse(*existing);
        } catch (const toml::parse_error& e) {
            return fail(
                fmt::format("{} is not valid TOML ({}); it was left as it is", paths::text(file), e.description()));
        }
    }
    std::unique_ptr<toml::node> node;
    if (entry) node = TAVIX_TRY(json_node(*entry));
    // The document as it must read afterwards; the edited text is checked against it.
    toml::table wanted = doc;
    if (!wanted[table_name].is_table()) wanted.insert_or_assign(table_name, toml::table{});
    toml::table& servers = *wanted[table_name].as_table();
    if (node)
        servers.insert_or_assign(name, *node);
    else
        servers.erase(name);

    std::string text;
    if (auto kept = edited(existing.value_or(""), doc, std::string(table_name), std::string(name), node.get())) {
        try {
            if (toml::parse(*kept) == wanted) text = std::move(*kept);
        } catch (const toml::parse_error&) {
        }
    }
    // A layout the line edit cannot follow is written whole, keeping every key and value.
    if (text.empty()) text = text_of(wanted);
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return fail(ec.message());
    return write_file_atomic(managed_folders::replace_target(file), text);
}

} // namespace tavix::studio::client_extensions
