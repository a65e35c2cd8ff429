#!/usr/bin/env python3
"""scripts/check-house's reading of C++ declarations, on snippets whose findings are known."""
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
