#!/usr/bin/env python3
"""scripts/check-house's reading of C++ declarations and enums, on snippets whose findings are known."""
import unittest
from importlib.machinery import SourceFileLoader
from pathlib import Path

house = SourceFileLoader("check_house", str(Path(__file__).resolve().parent.parent / "check-house")).load_module()

RETURNS = house.fallible_returns({"Outcome", "Step"})

# (snippet, the names it should report)
CASES = [
    ("Status f();", ["f"]),
    ("[[nodiscard]] Status f();", []),
    ("Result<int> parse(std::string_view text);", ["parse"]),
    ("tavix::Result<int> parse(std::string_view text);", ["parse"]),
    ("std::expected<std::pair<int, int>, Error>\nlong_name(int a);", ["long_name"]),
    ("[[nodiscard]] std::expected<std::pair<int, int>, Error>\nlong_name(int a);", []),
    ("template <typename T>\nResult<T> read(T& out);", ["read"]),
    ("template <typename T>\n[[nodiscard]] Result<T> read(T& out);", []),
    ("template <typename T> requires(sizeof(T) > 1)\n    [[nodiscard]] Result<T> read(T& out);", []),
    ("class C {\npublic:\n    static Status make();\n    virtual checker::Outcome<int> run() const = 0;\n};",
     ["make", "run"]),
    ("class C {\npublic:\n    [[nodiscard]] static Status make();\n    [[nodiscard]] virtual Step next() = 0;\n};", []),
    ("Status Reader::read() { return {}; }", ["Reader::read"]),  # a header's inline definition
    ("void take(Status s, Result<int> r);", []),
    ("Status s = run();", []),
    ("Result<int> value; // a member, not a function", []),
    ("using Step = std::expected<void, Error>;", []),
    ("auto l = [](int x) -> Result<int> { return x; };", []),
    ("inline int f() { return g(Status()); }", []),
    ("extern template Step read_record(TextSource&);", []),
    ("// Status f(); in a comment\nconst char* t = \"Status f();\";", []),
    ("StatusLine status_line();", []),
    ("MyResult<int> f();", []),
    ("class C {\n    friend Result<C> make(int n);\n};\n[[nodiscard]] Result<C> make(int n);", []),
]

# (snippet, the (enum, value) pairs it should report); the enum "Allowed" is on the allow-list.
ENUM_CASES = [
    ("enum class Kind { Running, Stopped };", []),
    ("enum class Kind { running, Stopped };", [("Kind", "running")]),
    ("enum class Scheme : std::uint8_t { http = 0, https = 1 };", [("Scheme", "http"), ("Scheme", "https")]),
    ("enum Known { Format, kCount };", [("Known", "kCount")]),
    ("enum class Tool { read_run, ReadProjectRuns };", [("Tool", "read_run")]),
    ("enum class Pause { switch_, Quit };", [("Pause", "switch_")]),
    ("enum class E { NOT_FOUND };", [("E", "NOT_FOUND")]),
    ("enum { first, Second };", [("(unnamed)", "first")]),
    ("struct S {\n    enum class Kind { trivia, Header } kind = Kind::trivia;\n};", [("Kind", "trivia")]),
    ("enum class Bits : unsigned { A = 1 << 0, B = f(1, kTwo), C = g<int, value>() };", []),
    ("enum class [[nodiscard]] E { Yes, no };", [("E", "no")]),
    ("enum class E { Old [[deprecated]], fresh = 2 };", [("E", "fresh")]),
    ("enum class E : int;\nstruct S { int lower; };", []),
    ("// enum class E { lower };\nconst char* t = \"enum E { lower }\";", []),
    ("enum class Allowed { earlier, proposed };", []),
    ("static_assert(std::is_enum_v<E>);\nstruct T { int a, b; };", []),
]


# (snippet, the lines that emit an event by a bare name)
EMIT_CASES = [
    ('ctx->emit("task-dismissed", Json{{"id", id}});', [1]),
    ('ctx->emit(events::kTaskDismissed, {id});', []),
    ('emit( "auth-changed", status);\nhost_->emit(name, payload);', [1]),
    ('// ctx->emit("lock-changed", payload) before the list\nctx->emit(events::kLockChanged, {dir, {}});', []),
]


# A small tree, and (file, text, the names it should report as naming no file of the tree).
NAME_TREE = house.NameIndex([
    "doc/records.md",
    "doc/measurements/README.md",
    "engine/io/log.hpp",
    "engine/io/log.cpp",
    "engine/simulator/run_command.hpp",
    "studio/core/commands/bind.hpp",
    "studio/core/commands/catalog/args.hpp",
    "studio/core/mcp/catalog/tools.hpp",
    "bench/scaling_ceiling.cpp",
])
NAME_CASES = [
    # The two that went stale: the doc was renamed, the logger moved.
    ("studio/core/commands/catalog/args.hpp", "// the others (binding.md in doc/ has the texts)\n", ["binding.md"]),
    ("engine/simulator/run_command.hpp", "// log lines through the engine's logger (sim/log.hpp)\n", ["sim/log.hpp"]),
    # The same names as they are now; from the root, from a folder above, from the area.
    ("studio/core/commands/catalog/args.hpp", "// doc/records.md has the texts; commands/bind.hpp binds\n", []),
    ("engine/simulator/run_command.hpp", "// the engine's logger (engine/io/log.hpp, io/log)\n", []),
    ("studio/core/commands/bind.hpp", "// catalog/args.hpp, catalog/ and args.hpp\n", []),
    # A doc names a path from an area's root, a program by its source's name, a folder.
    ("doc/mcp.md", "`core/mcp/catalog/tools.hpp`, `bench/scaling_ceiling` and `io/`\n", []),
    ("doc/mcp.md", "`catalog/toolz.hpp` and `bench/scaling_floor.cpp`\n", ["catalog/toolz.hpp", "bench/scaling_floor.cpp"]),
    # Methods, routes, URLs, absolute paths, build outputs, globs and words with a slash.
    ("studio/core/mcp/catalog/tools.hpp",
     "// tools/list and tools/call, https://example.com/a.md, /usr/bin/env, build/asan/x.cpp,\n"
     "// *.hpp, <name>.md, and/or, I/O, 5 MB/s, text/plain, ${root}/x.cpp\n", []),
    # Code and literals are not read; a comment after code is.
    ("engine/io/log.cpp", 'auto p = "sim/log.hpp"; // see engine/io/log.hpp\nint x = a / b; /* old/gone.hpp */\n',
     ["old/gone.hpp"]),
    ("scripts/x.py", "path = 'gone.py'  # reads doc/records.md, not doc/gone.md\n", ["doc/gone.md"]),
]


class FileNameCheck(unittest.TestCase):
    def test_cases(self):
        for rel, text, names in NAME_CASES:
            with self.subTest(rel=rel, text=text):
                self.assertEqual([name for _, name in house.unresolved_names(rel, text, NAME_TREE)], names)

    def test_lines_are_the_comments(self):
        text = "#pragma once\n// fine: engine/io/log.hpp\n\n// gone: sim/log.hpp\n"
        self.assertEqual(house.unresolved_names("engine/io/x.hpp", text, NAME_TREE), [(4, "sim/log.hpp")])


# (files and their includes, the problems the part check should print)
INC_CASES = [
    # One unit and its parts, a part including another part: fine.
    ({"s/w.cpp": ["s/a.inc", "s/b.inc"], "s/b.inc": ["s/a.inc"], "s/a.inc": ["s/w.hpp"]}, []),
    # A second .cpp reaches a part through another part.
    ({"s/w.cpp": ["s/a.inc"], "s/t.cpp": ["s/b.inc"], "s/b.inc": ["s/a.inc"]},
     ["s/a.inc: included into s/t.cpp, s/w.cpp; a part belongs to one .cpp"]),
    # A header includes a part.
    ({"s/w.cpp": ["s/a.inc"], "s/w.hpp": ["s/a.inc"]}, ["s/w.hpp: includes s/a.inc; only its translation unit's .cpp may"]),
]


class IncPartCheck(unittest.TestCase):
    def test_cases(self):
        for files, problems in INC_CASES:
            texts = {rel: "".join(f'#include "{name}"\n' for name in names) for rel, names in files.items()}
            with self.subTest(files=files):
                self.assertEqual(house.inc_part_problems(texts), problems)


# (Markdown, the counts it should report)
COUNT_CASES = [
    # The stale ones: objects, tools, files, switches, each as digits or a word.
    ("recompiles the 9 objects that read it", ["9 objects"]),
    ("the catalog holds the 23 tools and about 70 objects", ["23 tools", "70 objects"]),
    ("six files by hand, the two run-store tools, 94 Boolean switches", ["six files", "two run-store tools",
                                                                          "94 Boolean switches"]),
    ("1,208 files and 12 test programs", ["1,208 files", "12 test programs"]),
    # Limits, sizes and other numbers are no counts of the tree's things.
    ("at most 1024 sessions, 512 events, 3.5 GB, 20 minutes, 1,791 lines, TVX506", []),
    ("at most 20 files a batch; up to 64 tools a page", []),
    ("the engine core's with the value layer's 76, the commands' library 72", []),
    ("one file, a file of its own, v2 files, -j6 objects", []),
    # A dated table's rows hold what was measured then; an undated one is prose.
    ("| date | objects |\n| --- | --- |\n| 28 December | 9 objects |", []),
    ("| tree | read by |\n| --- | --- |\n| `abc` (2026-12-29) | 9 objects |", []),
    ("| header | read by |\n| --- | --- |\n| `x.hpp` | 9 objects |", ["9 objects"]),
]


class HandCountCheck(unittest.TestCase):
    def test_cases(self):
        for text, counts in COUNT_CASES:
            with self.subTest(text=text):
                self.assertEqual([c for _, c in house.hand_counts(text)], counts)

    def test_lines_and_scope(self):
        self.assertEqual(house.hand_counts("ok\n\nthe 9 objects\n"), [(3, "9 objects")])
        self.assertTrue(house.is_prose_doc("doc/build-time.md") and house.is_prose_doc("engine/README.md"))
        self.assertFalse(house.is_prose_doc("doc/measurements/2026-12-29-cold-runs.md"))
        self.assertFalse(house.is_prose_doc("studio/assets/skills/tavix-review/SKILL.md"))


# A doc's paths resolve from its folder, its area's root (every area's for doc/) or the root,
# never by a path's end alone.
DOC_PATH_CASES = [
    ("engine/README.md", "`io/log.hpp`, `engine/io/log.cpp`\n", []),
    ("doc/records.md", "`simulator/run_command.hpp`, `studio/core/commands/bind.hpp`, `core/commands/bind.hpp`\n", []),
    ("doc/records.md", "`commands/bind.hpp` and `catalog/tools.hpp`\n", ["commands/bind.hpp", "catalog/tools.hpp"]),
    ("studio/README.md", "`core/mcp/catalog/tests/testdata/tools.json` [runs](../doc/records.md)\n",
     ["core/mcp/catalog/tests/testdata/tools.json"]),
    ("doc/records.md", "[the list](measurements/README.md)\n", []),
]


class DocPathCheck(unittest.TestCase):
    def test_cases(self):
        for rel, text, names in DOC_PATH_CASES:
            with self.subTest(rel=rel, text=text):
                self.assertEqual([name for _, name in house.unresolved_names(rel, text, NAME_TREE)], names)


RAISER_README = (
    "| header (and its `.cpp`) | the texts of | read by |\n| --- | --- | --- |\n"
    "| `ir/value_errors.hpp` | values | `runtime/`, `evaluator/builtins/eager_*.cpp`, `pick.cpp` |\n"
)


class RaiserTableCheck(unittest.TestCase):
    def test_the_row_is_held_to_the_includes(self):
        include = '#include "engine/ir/value_errors.hpp"\n'
        texts = {
            "engine/ir/value_errors.cpp": include,
            "engine/runtime/set_ops.cpp": include,
            "engine/evaluator/builtins/eager_sets.cpp": include,
            "engine/ir/tests/error_texts_test.cpp": include,
        }
        self.assertEqual(house.raiser_table_problems(RAISER_README, texts), [])
        texts["engine/evaluator/fused_folds.cpp"] = include
        del texts["engine/evaluator/builtins/eager_sets.cpp"]
        self.assertEqual(house.raiser_table_problems(RAISER_README, texts), [
            "engine/README.md: the row of ir/value_errors.hpp does not name engine/evaluator/fused_folds.cpp, "
            "which includes it",
            "engine/README.md: the row of ir/value_errors.hpp names evaluator/builtins/eager_*.cpp, which does not "
            "include it",
        ])


class EventEmitCheck(unittest.TestCase):
    def test_cases(self):
        for snippet, lines in EMIT_CASES:
            with self.subTest(snippet=snippet):
                self.assertEqual(house.bare_event_emits(snippet), lines)


# (snippet, whether it is Svelte, the lines that type a value `any` with no reason given)
ANY_CASES = [
    ("let plan: any = null;\nconst rows = list as any;\nconst xs: any[] = [];", False, [1, 2, 3]),
    ("const m: Record<string, any> = {};\nlet u: string | any;\nconst p = new Map<any, number>();", False, [1, 2, 3]),
    ("// Opaque on purpose: each step merges its own members into it.\nresult: any;", False, []),
    ("let raw: any; // the other program's file, passed through on purpose", False, []),
    ("// Pick any folder: any of them will do.\nconst note = \"as any text: any\";\nconst t = `any: ${n}`;", False, []),
    ("// a lone ` in a comment\nlet a: any;\nconst t = `a ${b}\n: any`;\nlet c: any;", False, [2, 5]),
    ("const many: number = 1;\nconst anyOf = (x: unknown) => x;\nif (list.some((x) => x)) {}", False, []),
    ("<script lang=\"ts\">\n  let s: any = null;\n</script>\n<p>Choose: any one</p>\n{#each xs.filter((a: any) => a) as a}{/each}",
     True, [2, 5]),
]


class PageAnyCheck(unittest.TestCase):
    def test_cases(self):
        for snippet, svelte, lines in ANY_CASES:
            with self.subTest(snippet=snippet):
                self.assertEqual(house.untyped_lines(snippet, svelte), lines)


class EnumValueCheck(unittest.TestCase):
    def test_cases(self):
        for snippet, pairs in ENUM_CASES:
            with self.subTest(snippet=snippet):
                found = [(name, value) for _, name, value in house.enum_values_not_camel_case(snippet, {"Allowed"})]
                self.assertEqual(found, pairs)

    def test_lines_are_the_values(self):
        text = "#pragma once\n\nenum class Decision {\n    Keep,\n    drop, // why\n    later\n};\n"
        self.assertEqual(house.enum_values_not_camel_case(text), [(5, "Decision", "drop"), (6, "Decision", "later")])


class NodiscardCheck(unittest.TestCase):
    def test_cases(self):
        for snippet, names in CASES:
            with self.subTest(snippet=snippet):
                found = [name for _, name in house.unmarked_fallible_declarations(snippet, RETURNS)]
                self.assertEqual(found, names)

    def test_lines_are_the_declarations(self):
        text = "#pragma once\n\n// Why.\nStatus one();\n\n[[nodiscard]] Status two();\nStatus\nthree();\n"
        self.assertEqual(house.unmarked_fallible_declarations(text, RETURNS), [(4, "one"), (7, "three")])


if __name__ == "__main__":
    unittest.main()
