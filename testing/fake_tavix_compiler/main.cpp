// A stand-in for the Tavix compiler's "compile" command, for the engine's tests.
//
//   fake_tavix_compiler compile FILE --init I --step S --invariant INV [--main M] --flatten false
//
// Writes the compiler's output document for FILE to standard output and exits 0; explains a
// bad input on standard error and exits 1 (2 for a bad command line). When
// TAVIX_FAKE_COMPILER_LOG names a file, every call appends one line to it first: the
// arguments after the program name, separated by blanks, so tests can count the calls.
//
// The source form, one declaration per line ("#" starts a comment line):
//   module NAME               the module's name (default: the file name without extension)
//   var NAME
//   action NAME = V := EXPR[, V := EXPR ...]
//   val NAME = EXPR           (also "def NAME = EXPR")
//   import NAME from "PATH"   the lines of PATH (from this file's folder) join the module
//   error TEXT                refuse the file with TEXT
//   emit TEXT                 write TEXT instead of the document, and exit 0
// EXPR is a term or "term OP term": terms are integers, true, false and declared names;
// OP is one of + - < <= > >= == !=. The generated definitions tv::init, tv::step (actions
// naming I and S) and tv::inv (naming INV, or the literal true) close the module.
#include "testing/ir_builder/ir_builder.hpp"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using tavix::engine::ir::OpQualifier;
using tavix::engine::ir::TavixEx;
using tavix::testing::ir::IrBuilder;

struct Refusal {
    std::string message;
};

struct Options {
    std::string file, init, step, invariant;
    std::optional<std::string> main;
};

std::optional<Options> parse_options(int argc, char** argv) {
    if (argc < 3 || std::string(argv[1]) != "compile") return std::nullopt;
    Options o;
    o.file = argv[2];
    bool flatten = false;
    for (int i = 3; i < argc; i += 2) {
        if (i + 1 >= argc) return std::nullopt;
        const std::string name = argv[i], value = argv[i + 1];
        if (name == "--init")
            o.init = value;
        else if (name == "--step")
            o.step = value;
        else if (name == "--invariant")
            o.invariant = value;
        else if (name == "--main")
            o.main = value;
        else if (name == "--flatten" && value == "false")
            flatten = true;
        else
            return std::nullopt;
    }
    if (o.init.empty() || o.step.empty() || o.invariant.empty() || !flatten) return std::nullopt;
    return o;
}

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

std::vector<std::string> words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

struct Line {
    std::string text;
    std::string where; // "file:line"
};

// The lines of `path` with its imports spliced in.
void collect(const std::filesystem::path& path, std::vector<Line>& out, int depth) {
    if (depth > 16) throw Refusal{path.string() + ": imports nest too deeply"};
    std::ifstream in(path);
    if (!in) throw Refusal{"cannot read " + path.string()};
    int number = 0;
    for (std::string raw; std::getline(in, raw);) {
        ++number;
        const std::string text = trim(raw);
        if (text.empty() || text.front() == '#') continue;
        const auto w = words(text);
        if (w[0] == "import") {
            const auto open = text.find('"'), close = text.rfind('"');
            if (w.size() < 4 || w[2] != "from" || open == close)
                throw Refusal{path.string() + ":" + std::to_string(number) + ": malformed import"};
            collect(path.parent_path() / text.substr(open + 1, close - open - 1), out, depth + 1);
            continue;
        }
        out.push_back(Line{text, path.string() + ":" + std::to_string(number)});
    }
}

class Module {
public:
    explicit Module(IrBuilder& b) : b_(b) {}

    void declare(const Line& line) {
        const auto w = words(line.text);
        const std::string& kind = w[0];
        if (kind == "var" && w.size() == 2) {
            fresh(line, w[1]);
            b_.var(w[1]);
            return;
        }
        const auto eq = line.text.find('=');
        if ((kind == "action" || kind == "val" || kind == "def") && w.size() >= 4 && w[2] == "=") {
            const std::string name = w[1];
            const std::string body = trim(line.text.substr(eq + 1));
            // Check every name before building, so the builder only meets declared names.
            if (kind == "action") {
                std::vector<std::pair<std::string, std::string>> updates;
                std::istringstream parts(body);
                for (std::string part; std::getline(parts, part, ',');) {
                    const auto assign = part.find(":=");
                    if (assign == std::string::npos) throw Refusal{line.where + ": expected V := EXPR"};
                    const std::string var = trim(part.substr(0, assign));
                    if (!vars_.contains(var)) throw Refusal{line.where + ": not a variable: " + var};
                    updates.emplace_back(var, trim(part.substr(assign + 2)));
                    check_expr(line, updates.back().second);
                }
                fresh(line, name);
                b_.def(name, OpQualifier::Action, [&](IrBuilder& b) {
                    std::vector<TavixEx> assigns;
                    for (const auto& [var, expr] : updates)
                        assigns.push_back(b.app("assign", {b.name(var), build_expr(b, expr)}));
                    return assigns.size() == 1 ? assigns.front() : b.app("actionAll", std::move(assigns));
                });
            } else {
                check_expr(line, body);
                fresh(line, name);
                b_.def(name, kind == "val" ? OpQualifier::Val : OpQualifier::Def,
                       [&](IrBuilder& b) { return build_expr(b, body); });
            }
            return;
        }
        throw Refusal{line.where + ": cannot read this line: " + line.text};
    }

    void refer(const std::string& where, const std::string& name) const {
        if (!names_.contains(name)) throw Refusal{where + ": unknown name '" + name + "'"};
    }

private:
    void fresh(const Line& line, const std::string& name) {
        if (!names_.insert(name).second) throw Refusal{line.where + ": '" + name + "' is declared twice"};
        if (line.text.starts_with("var ")) vars_.insert(name);
    }

    static std::vector<std::string> tokens(const std::string& expr) {
        auto w = words(expr);
        if (w.size() != 1 && w.size() != 3) return {};
        return w;
    }

    void check_term(const Line& line, const std::string& t) const {
        if (t == "true" || t == "false") return;
        if (!t.empty() && (std::isdigit(static_cast<unsigned char>(t[0])) || t[0] == '-')) {
            char* end = nullptr;
            std::strtoll(t.c_str(), &end, 10);
            if (*end == '\0') return;
        }
        refer(line.where, t);
    }

    void check_expr(const Line& line, const std::string& expr) const {
        const auto t = tokens(expr);
        if (t.empty()) throw Refusal{line.where + ": expected a term or 'term OP term': " + expr};
        check_term(line, t[0]);
        if (t.size() == 3) {
            if (!kOps.contains(t[1])) throw Refusal{line.where + ": unknown operator " + t[1]};
            check_term(line, t[2]);
        }
    }

    static TavixEx build_term(IrBuilder& b, const std::string& t) {
        if (t == "true" || t == "false") return b.boolean(t == "true");
        if (std::isdigit(static_cast<unsigned char>(t[0])) || t[0] == '-')
            return b.integer(std::strtoll(t.c_str(), nullptr, 10));
        return b.name(t);
    }

    static TavixEx build_expr(IrBuilder& b, const std::string& expr) {
        const auto t = tokens(expr);
        if (t.size() == 1) return build_term(b, t[0]);
        TavixEx lhs = build_term(b, t[0]);
        TavixEx rhs = build_term(b, t[2]);
        return b.app(kOps.at(t[1]), {std::move(lhs), std::move(rhs)});
    }

    static inline const std::map<std::string, std::string> kOps = {{"+", "iadd"},  {"-", "isub"}, {"<", "ilt"},
                                                                   {"<=", "ilte"}, {">", "igt"},  {">=", "igte"},
                                                                   {"==", "eq"},   {"!=", "neq"}};

    IrBuilder& b_;
    std::set<std::string> names_;
    std::set<std::string> vars_;
};

void log_call(int argc, char** argv) {
    const char* log = std::getenv("TAVIX_FAKE_COMPILER_LOG");
    if (!log || !*log) return;
    std::string line;
    for (int i = 1; i < argc; ++i) line += (i > 1 ? " " : "") + std::string(argv[i]);
    std::ofstream(log, std::ios::app) << line << "\n";
}

int compile(const Options& o) {
    const std::filesystem::path file(o.file);
    std::vector<Line> lines;
    collect(file, lines, 0);

    std::string module_name = file.stem().string();
    for (const auto& line : lines) {
        const auto w = words(line.text);
        if (w[0] == "error") throw Refusal{line.where + ": " + trim(line.text.substr(5))};
        if (w[0] == "emit") {
            std::fputs(trim(line.text.substr(4)).c_str(), stdout);
            return 0;
        }
        if (w[0] == "module" && w.size() == 2) module_name = w[1];
    }
    if (o.main && *o.main != module_name) throw Refusal{"main module '" + *o.main + "' not found in " + o.file};

    IrBuilder b;
    b.module(module_name);
    Module m(b);
    for (const auto& line : lines)
        if (!line.text.starts_with("module ")) m.declare(line);

    m.refer("--init", o.init);
    m.refer("--step", o.step);
    if (o.invariant != "true") m.refer("--invariant", o.invariant);
    b.def("tv::init", OpQualifier::Action, [&](IrBuilder& b) { return b.name(o.init); });
    b.def("tv::step", OpQualifier::Action, [&](IrBuilder& b) { return b.name(o.step); });
    b.def("tv::inv", OpQualifier::Val,
          [&](IrBuilder& b) { return o.invariant == "true" ? b.boolean(true) : b.name(o.invariant); });
    const std::string out = b.output_json();
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    log_call(argc, argv);
    const auto options = parse_options(argc, argv);
    if (!options) {
        std::fputs("usage: fake_tavix_compiler compile FILE --init I --step S --invariant INV [--main M] "
                   "--flatten false\n",
                   stderr);
        return 2;
    }
    try {
        return compile(*options);
    } catch (const Refusal& r) {
        std::fprintf(stderr, "error: %s\n", r.message.c_str());
        return 1;
    }
}
