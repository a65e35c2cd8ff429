/*
 * Finds, cuts out and rewrites declarations in specification text by looking at one line at a
 * time. Every search goes through decl_of, which recognises a keyword and name and reports byte
 * offsets into the line. Extraction then uses brace depth and indentation to find where a
 * definition ends, and walks upwards for its doc lines. Nothing is kept between calls apart from
 * the character-class locale.
 */
#include "studio/wire/pipeline/defs.hpp"

#include "common/text.hpp"
#include "common/white_space.hpp"
#include "studio/wire/pipeline/lines.hpp"

#include <algorithm>

#include <locale.h>
#include <wctype.h>

namespace tavix::studio::pipeline {

namespace {

// Unicode letters and digits as the C library's UTF-8 character classes know them.
bool is_alphanumeric(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // Made once, on the first non-ASCII character, and kept for the life of the program. If the
    // locale cannot be had, only ASCII letters and digits count.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return utf8 != nullptr && iswalnum_l(static_cast<wint_t>(c), utf8) != 0;
}

std::size_t leading_space(std::string_view line) {
    return line.size() - trim_white_space_start(line).size();
}

bool blank(std::string_view line) {
    return trim_white_space_start(line).empty();
}

struct Decl {
    std::string name;
    std::size_t keyword_at = 0;  // where the keyword starts in the line
    std::size_t keyword_len = 0; // with its trailing space
    std::size_t rest_at = 0;     // after the keyword and the white space that follows it
};

// Offsets follow from how much of the line is left: for "  pure def foo(x)" 7 bytes are gone at
// the keyword and 11 at the name, so keyword_at is 7 and rest_at 11.
std::optional<Decl> decl_of(std::string_view line, std::span<const std::string_view> keywords) {
    std::string_view rest = trim_white_space_start(line);
    if (rest.starts_with("pure ")) rest = trim_white_space_start(rest.substr(5));
    for (std::string_view keyword : keywords) {
        if (!rest.starts_with(keyword)) continue;
        Decl decl;
        decl.keyword_at = line.size() - rest.size();
        decl.keyword_len = keyword.size();
        std::string_view after = trim_white_space_start(rest.substr(keyword.size()));
        decl.rest_at = line.size() - after.size();
        std::size_t n = 0;
        while (n < after.size()) {
            auto [c, len] = decode_utf8(after.substr(n));
            if (c != '_' && !is_alphanumeric(c)) break;
            n += len;
        }
        // A keyword with no name after it ends the search. In the two lists of defs.hpp no keyword
        // is a prefix of another, so none of the rest could match.
        if (n == 0) return std::nullopt;
        decl.name = std::string(after.substr(0, n));
        return decl;
    }
    return std::nullopt;
}

int brace_change(std::string_view part) {
    int depth = 0;
    for (char c : part) {
        if (c == '{') ++depth;
        if (c == '}') --depth;
    }
    return depth;
}

// Whether a line at the declaring line's indentation starts something new.
bool starts_anew(std::string_view line) {
    if (decl_of(line, DECL_KEYWORDS)) return true;
    std::string_view rest = trim_white_space_start(line);
    for (std::string_view lead : {"//", "/*", "}", "import ", "export ", "module "})
        if (rest.starts_with(lead)) return true;
    return false;
}

} // namespace

std::optional<std::string> decl_name_of(std::string_view line, std::span<const std::string_view> keywords) {
    auto decl = decl_of(line, keywords);
    if (!decl) return std::nullopt;
    return std::move(decl->name);
}

std::optional<ExtractedDef> extract_definition_with_doc(std::string_view text, std::string_view name) {
    const auto lines = split_lines(text);
    std::size_t at = 0;
    for (; at < lines.size(); ++at) {
        auto declared = decl_name_of(lines[at], DECL_KEYWORDS);
        if (declared && *declared == name) break;
    }
    if (at == lines.size()) return std::nullopt;

    ExtractedDef out;
    out.indent = leading_space(lines[at]);
    std::size_t end = at + 1;
    int depth = 0;
    for (std::size_t i = at; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        // Inside open braces no line can end the definition, whatever its indentation. Once they
        // are closed, a shallower line ends it, and so does one at equal indentation that starts
        // something new; a deeper line or a plain continuation stays in.
        if (i > at && !blank(line) && depth <= 0) {
            std::size_t indent = leading_space(line);
            if (indent < out.indent || (indent == out.indent && starts_anew(line))) break;
        }
        // Counted after the end test, so a definition's closing "}" is still met at depth 1 and
        // kept. Braces behind "//" are cut off first.
        depth += brace_change(line.substr(0, line.find("//")));
        end = i + 1;
    }
    while (end > at + 1 && blank(lines[end - 1])) --end;
    out.text =
        join_lines({lines.begin() + static_cast<std::ptrdiff_t>(at), lines.begin() + static_cast<std::ptrdiff_t>(end)});

    // Collected from the bottom up, hence the reverse below; the first line that does not start
    // with "///", a blank one included, ends the doc.
    for (std::size_t i = at; i > 0; --i) {
        std::string_view doc = trim_white_space_start(lines[i - 1]);
        if (!doc.starts_with("///")) break;
        while (doc.starts_with("///")) doc.remove_prefix(3);
        out.doc.emplace_back(trim_white_space(doc));
    }
    std::reverse(out.doc.begin(), out.doc.end());
    return out;
}

bool declares(std::string_view text, std::string_view name, std::span<const std::string_view> keywords) {
    for (std::string_view line : split_lines(text)) {
        auto declared = decl_name_of(line, keywords);
        if (declared && *declared == name) return true;
    }
    return false;
}

std::string requalify(std::string_view text, bool observation) {
    auto lines = split_lines(text);
    std::string rebuilt;
    std::size_t changed = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto decl = decl_of(lines[i], VALUE_KEYWORDS);
        if (!decl) continue;
        std::string_view line = lines[i];
        // Only the leading space and the text from the name on are copied, so "  pure val ok = a"
        // becomes "  invariant ok = a", without the "pure".
        rebuilt = std::string(line.substr(0, leading_space(line)));
        rebuilt += observation ? "observation " : "invariant ";
        rebuilt += line.substr(decl->rest_at);
        changed = i;
        break;
    }
    if (changed < lines.size()) lines[changed] = rebuilt;
    std::string out = join_lines(lines);
    if (text.ends_with('\n')) out += '\n';
    return out;
}

} // namespace tavix::studio::pipeline
