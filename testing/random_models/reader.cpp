/*
 * Parses the text form of a model, one declaration to a line. read_model gives each line a Reader
 * of its own, and the line's first word decides whether names, a property or a definition follows.
 * Expressions are read by recursive descent: expression() hands a parenthesis to compound(), which
 * calls it back for the parts, and both move one shared position forward without backing up. The
 * first syntax error ends the reading with a message, and no partial model is returned.
 */
#include "testing/random_models/reader.hpp"

#include <cctype>
#include <utility>
#include <vector>

namespace tavix::testing::random_models {

namespace {

// Holds a view of the line and not a copy, so the text must outlive the reader.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Reads one expression and stops right after it; whether more may follow is for the caller to
    // check.
    std::expected<Node, std::string> expression() {
        skip();
        if (at_end()) return fail("an expression expected");
        const char c = text_[at_];
        if (c == '(') return compound();
        if (c == '"') {
            const std::size_t close = text_.find('"', at_ + 1);
            if (close == std::string_view::npos) return fail("an unclosed text");
            // The text is taken as it stands, with no escapes: the first quote after the opening
            // one closes it. For "ab" at position 0, `close` is 3, the text is the 2 bytes from 1,
            // and reading goes on at 4.
            Node n = str(std::string(text_.substr(at_ + 1, close - at_ - 1)));
            at_ = close + 1;
            return n;
        }
        const std::string word = token();
        // With the end and the opening parenthesis handled above, only a stray closing one gives
        // an empty word here.
        if (word.empty()) return fail("an expression expected");
        if (word == "true" || word == "false") return boolean(word == "true");
        // A lone minus is not a number and is read as a name.
        if (std::isdigit(static_cast<unsigned char>(word[0])) || (word[0] == '-' && word.size() > 1))
            return integer(std::stoll(word));
        return name(word);
    }

    // Moves past blanks as it looks, so it is not const; no word is consumed.
    bool at_end() {
        skip();
        return at_ >= text_.size();
    }
    // Stops before a blank or either parenthesis, and gives an empty string without moving on when
    // a parenthesis or the end comes next. Loops over tokens must therefore check for the empty
    // one, or they would not end.
    std::string token() {
        skip();
        const std::size_t from = at_;
        while (at_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[at_])) && text_[at_] != '(' &&
               text_[at_] != ')')
            ++at_;
        return std::string(text_.substr(from, at_ - from));
    }
    // Consumes the character only on a match, so a caller can try one form and go on to another.
    bool take(char c) {
        skip();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    std::unexpected<std::string> fail(const std::string& why) const {
        // The offset counts from 0 within the reader's line; read_model puts the line's number in
        // front.
        return std::unexpected(why + " at byte " + std::to_string(at_));
    }

private:
    void skip() {
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
    }

    // Called with an opening parenthesis next. A backslash starts a lambda, as in (\x y -> body),
    // `let` and `nondet` bind a name, and any other word is an opcode with its arguments; each
    // form consumes its own closing parenthesis.
    std::expected<Node, std::string> compound() {
        take('(');
        if (take('\\')) {
            std::vector<std::string> params;
            for (std::string p = token(); p != "->"; p = token()) {
                if (p.empty()) return fail("a lambda's parameters end with ->");
                params.push_back(p);
            }
            auto body = expression();
            if (!body) return body;
            if (!take(')')) return fail(") expected after a lambda");
            return lambda(std::move(params), std::move(*body));
        }
        const std::string head = token();
        if (head == "let" || head == "nondet") {
            const std::string bound = token();
            // The equals sign is a word like any other, so it needs blanks around it: (let x = 5
            // in x) is read, while x=5 would be taken as the bound name.
            if (token() != "=") return fail("= expected in a " + head);
            auto value = expression();
            if (!value) return value;
            if (token() != "in") return fail("in expected in a " + head);
            auto body = expression();
            if (!body) return body;
            if (!take(')')) return fail(") expected after a " + head);
            return let(bound, head == "nondet" ? OpQualifier::Nondet : OpQualifier::Val, std::move(*value),
                       std::move(*body));
        }
        if (head.empty()) return fail("an opcode expected");
        std::vector<Node> args;
        while (!take(')')) {
            // Checked before reading an argument, so that the message names the application left
            // open: "(and x" fails at byte 6 as an unclosed `and`.
            if (at_end()) return fail("an unclosed application of " + head);
            auto arg = expression();
            if (!arg) return arg;
            args.push_back(std::move(*arg));
        }
        Node out = app(head, std::move(args));
        // What the shrinker may cut, as the generator marks it (a text does not say whether an
        // `or` or an `ite` joins actions or values; either cut keeps the type).
        out.action = head == "actionAny" || head == "or" || head == "ite";
        out.value = head == "and" || head == "not" || head == "implies" || head == "iff";
        return out;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

// Takes the reader because `pure` needs a second word; for the other qualifiers nothing more is
// consumed.
std::expected<OpQualifier, std::string> qualifier_of(const std::string& first, Reader& r) {
    if (first == "val") return OpQualifier::Val;
    if (first == "def") return OpQualifier::Def;
    if (first == "action") return OpQualifier::Action;
    if (first == "pure") {
        const std::string second = r.token();
        if (second == "def") return OpQualifier::PureDef;
        if (second == "val") return OpQualifier::PureVal;
    }
    return std::unexpected("a definition starts with val, def, pure def, pure val or action, not " + first);
}

} // namespace

std::expected<Model, std::string> read_model(std::string_view text) {
    Model m;
    std::size_t line_no = 0;
    for (std::size_t from = 0; from < text.size();) {
        std::size_t end = text.find('\n', from);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(from, end - from);
        // May pass the end by one when the last line has no newline; the loop's condition covers
        // that.
        from = end + 1;
        ++line_no;
        Reader r(line);
        // Skipped lines are counted already, so messages match the lines of the text. The second
        // test holds only if the first character past the blanks is a #; a # later in a line
        // starts no comment.
        if (r.at_end() || line.find_first_not_of(" \t") == line.find('#')) continue;
        auto where = [&](const std::string& why) {
            return std::unexpected("line " + std::to_string(line_no) + ": " + why);
        };
        const std::string first = r.token();
        if (first == "module") {
            const std::string n = r.token();
            // The leading 0 lets a bare "random" give seed 0 where an empty string would throw;
            // "random42" becomes "042", read in decimal as 42.
            if (n.rfind("random", 0) == 0) m.seed = std::stoull("0" + n.substr(6));
            continue;
        }
        // Names are appended, so several `var` lines add up.
        if (first == "var") {
            while (!r.at_end()) m.vars.push_back(r.token());
            continue;
        }
        if (first == "invariant" || first == "observation" || first == "constraint") {
            auto e = r.expression();
            if (!e) return where(e.error());
            (first == "invariant"     ? m.invariants
             : first == "observation" ? m.observations
                                      : m.state_constraints)
                .push_back(std::move(*e));
            continue;
        }
        auto q = qualifier_of(first, r);
        if (!q) return where(q.error());
        Def d;
        d.qualifier = *q;
        d.name = r.token();
        if (const std::size_t open = d.name.find('('); open != std::string::npos) d.name.resize(open);
        if (r.take('(')) {
            for (;;) {
                // For (p0, p1) the tokens are "p0," and "p1": the comma is part of the word and is
                // dropped. An empty list gives an empty token and then its closing parenthesis; an
                // empty token with none after it is an error, which also ends the loop at the end
                // of the line.
                std::string p = r.token();
                if (!p.empty() && p.back() == ',') p.pop_back();
                if (!p.empty()) d.params.push_back(p);
                if (r.take(')')) break;
                if (p.empty()) return where("a parameter list ends with )");
            }
        }
        if (r.token() != "=") return where("= expected after the definition's name");
        auto body = r.expression();
        if (!body) return where(body.error());
        // Catches what expression() leaves behind: in "val d = x y" it stops after x.
        if (!r.at_end()) return where("more after the definition's expression");
        // Only parameterless actions of these names fill the model's own fields; a `val` named
        // init or a step with parameters stays an ordinary definition.
        if (d.qualifier == OpQualifier::Action && d.params.empty() && (d.name == "init" || d.name == "step")) {
            (d.name == "init" ? m.init : m.step) = std::move(*body);
            continue;
        }
        d.body = std::move(*body);
        m.defs.push_back(std::move(d));
    }
    return m;
}

} // namespace tavix::testing::random_models
