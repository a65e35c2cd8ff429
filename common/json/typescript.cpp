/*
 * Turns a list of registered types into TypeScript declaration text. A run creates an Emission and
 * calls the stored root functions on it; these walk the types through the header's templates,
 * which come back here to claim names, format members and lay out unions. The Emission carries the
 * state between those calls: names in use, finished declarations, imports, one pending note and
 * the first error. A declaration is stored after the types it refers to have been visited, so
 * dependencies come out first.
 */
#include "common/json/typescript.hpp"

namespace tavix::json {
namespace typescript_detail {

namespace {

// ASCII only: a key such as "3d" or "a-b" fails here and gets quoted by member_key, while a type
// name that fails stops the run through begin.
bool is_identifier(std::string_view s) {
    if (s.empty()) return false;
    auto start = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$'; };
    if (!start(s.front())) return false;
    for (char c : s)
        if (!start(c) && !(c >= '0' && c <= '9')) return false;
    return true;
}

} // namespace

std::string_view Emission::given_name(std::type_index id) const {
    auto it = given_.find(id);
    return it == given_.end() ? std::string_view{} : std::string_view(it->second);
}

std::string_view Emission::imported_name(std::type_index id) {
    auto it = imported_.find(id);
    if (it == imported_.end()) return {};
    // Imported names share one table with declared ones, so an import that clashes with a local
    // type is caught too.
    auto [named, fresh] = names_.emplace(it->second.name, id);
    if (!fresh && named->second != id) {
        fail("two types are named '" + it->second.name + "'");
        return {};
    }
    imports_[it->second.module].insert(it->second.name);
    return it->second.name;
}

bool Emission::begin(std::type_index id, std::string_view name) {
    // Marked before the members are visited, so a record that refers to itself gets its name back
    // instead of recursing without end.
    if (!started_.insert(id).second) return false;
    if (!is_identifier(name)) {
        fail("the type name '" + std::string(name) + "' is no identifier");
        return false;
    }
    auto [it, fresh] = names_.emplace(std::string(name), id);
    if (!fresh && it->second != id) {
        fail("two types are named '" + std::string(name) + "'");
        return false;
    }
    return true;
}

void Emission::note(std::string_view reason) {
    // The first reason stays until take_note empties the slot.
    if (note_.empty()) note_ = std::string(reason);
}

std::string Emission::take_note() {
    return std::exchange(note_, {});
}

void Emission::fail(std::string reason) {
    // Failing does not stop the walk; later errors often follow from the first, so that one is
    // kept.
    if (error_.empty()) error_ = std::move(reason);
}

std::string Emission::text(bool pass_on) const {
    std::string out;
    auto list = [&](std::string_view verb) {
        for (const auto& [module, names] : imports_) {
            out += std::string(verb) + " type { ";
            bool first = true;
            for (const auto& name : names) {
                if (!first) out += ", ";
                first = false;
                out += name;
            }
            out += " } from " + literal(module) + ";\n";
        }
    };
    list("import");
    if (pass_on) list("export");
    if (!imports_.empty() && !out_.empty()) out += "\n";
    // Measured after the imports, so the blank line goes between declarations and not before the
    // first.
    const std::size_t declarations = out.size();
    for (const auto& d : out_) {
        if (out.size() > declarations) out += "\n";
        out += d;
    }
    return out;
}

std::string member_key(std::string_view key) {
    if (is_identifier(key)) return std::string(key);
    return literal(key);
}

std::string literal(std::string_view word) {
    std::string out;
    append_quoted(out, word);
    return out;
}

std::string array_of(const std::string& element) {
    // A space alone also triggers the parentheses, so a map element gives "(Record<string,
    // number>)[]".
    if (element.find_first_of(" |&") != std::string::npos) return "(" + element + ")[]";
    return element + "[]";
}

std::string doc_line(std::string_view text, std::string_view indent) {
    if (text.empty()) return {};
    std::string body(text);
    // A "*/" in the text would end the comment early.
    for (std::size_t at = body.find("*/"); at != std::string::npos; at = body.find("*/", at + 2))
        body.insert(at + 1, " ");
    return std::string(indent) + "/** " + body + " */\n";
}

std::string union_of(const std::vector<std::string>& alternatives) {
    std::vector<std::string_view> seen;
    std::string out;
    for (const auto& a : alternatives) {
        bool again = false;
        for (auto s : seen) again = again || s == a;
        if (again) continue;
        seen.push_back(a);
        if (!out.empty()) out += " | ";
        out += a;
    }
    return out;
}

std::string alias(std::string_view name, const std::vector<std::string>& alternatives) {
    // The print width of both TypeScript trees' prettier settings.
    constexpr std::size_t kPrintWidth = 160;
    const std::string head = "export type " + std::string(name) + " =";
    const std::string joined = union_of(alternatives);
    // With the name "Color" the head takes 19 characters: a union of up to 139 stays on this line,
    // one of 140 to 157 moves to the next, and a longer one is split.
    if (head.size() + 1 + joined.size() + 1 <= kPrintWidth) return head + " " + joined + ";\n";
    if (2 + joined.size() + 1 <= kPrintWidth) return head + "\n  " + joined + ";\n";
    std::string out = head;
    std::vector<std::string> once;
    for (const auto& a : alternatives) {
        bool again = false;
        for (const auto& seen : once) again = again || seen == a;
        if (again) continue;
        once.push_back(a);
        out += "\n  | " + a;
    }
    return out + ";\n";
}

std::string bases(Emission& e, std::span<const MemberDecl> members) {
    std::string out;
    // Asking for the base's type also declares it, ahead of the record that extends it.
    for (const MemberDecl& m : members)
        if (m.flatten) out += (out.empty() ? " extends " : ", ") + m.type(e);
    return out;
}

void append_members(Emission& e, std::string& body, std::span<const MemberDecl> members) {
    for (const MemberDecl& m : members) {
        if (m.flatten) continue;
        if (m.write == Write::Never && !e.reading()) continue;
        bool left_out = e.reading() && m.absent == Absent::Default;
        bool null = m.optional;
        // The write rules don't apply to reading, where Absent alone decides whether the key may
        // be missing.
        switch (e.reading() ? Write::Always : m.write) {
        case Write::Always:
        case Write::Never:
            break;
        case Write::SkipNone:
            left_out = m.optional;
            // An empty optional is left out, so null never appears: an optional integer becomes
            // "count?: number".
            null = false;
            break;
        case Write::SkipEmpty:
            left_out = m.may_be_empty;
            null = false;
            break;
        case Write::SkipDefault:
            if (m.compared_to_default) {
                left_out = true;
                // If the initial value holds something, an empty optional differs from it and is
                // written as null; if it is empty, that case is the one left out.
                if (m.default_present) null = m.default_present();
            }
            break;
        }
        std::string type = m.type(e);
        if (null) type += " | null";
        // Taken after m.type, which may leave a note, and cleared so that the next member doesn't
        // inherit it.
        const std::string note = e.take_note();
        body += doc_line(m.description, "  ");
        body += "  " + member_key(m.key) + (left_out ? "?: " : ": ") + type + ";";
        if (!note.empty()) body += " // " + note;
        body += "\n";
    }
}

} // namespace typescript_detail

TypeScript& TypeScript::import_from(const TypeScript& other, std::string module) {
    // What `other` imports itself comes from where it comes from.
    for (const auto& [id, imported] : other.imported_) imported_.try_emplace(id, imported);
    // A trial run over the other set, done for the names it claims; its text is not used.
    typescript_detail::Emission e(other.given_, other.view_, other.imported_);
    for (auto root : other.roots_) root(e);
    // These names include types the other set imported itself, but try_emplace keeps the module
    // already recorded for them above.
    for (const auto& [name, id] : e.names())
        imported_.try_emplace(id, typescript_detail::Emission::Imported{name, module});
    return *this;
}

std::expected<std::string, std::string> TypeScript::text() const {
    // A fresh Emission for each call, so text() can be called again after more types are added.
    typescript_detail::Emission e(given_, view_, imported_);
    for (auto root : roots_) root(e);
    if (!e.error().empty()) return std::unexpected(e.error());
    return e.text(pass_on_);
}

} // namespace tavix::json
