#!/usr/bin/env python3
"""scripts/check-floors on small trees whose problems are known."""
import tempfile
import unittest
from importlib.machinery import SourceFileLoader
from pathlib import Path

floors = SourceFileLoader("check_floors", str(Path(__file__).resolve().parent.parent / "check-floors")).load_module()


def library(name, sources, deps=""):
    return f"tavix_library({name}\n  SOURCES {' '.join(sources)}\n  DEPS {deps})\n"


def floor_table(*rows, ahead=()):
    """A studio/README.md whose floors table has these (floor, cell) rows, lowest first, and whose
    table of forward declarations has the `ahead` (type, file) rows."""
    text = "# studio\n\n## The floors\n\n| floor | folders |\n| --- | --- |\n" + "".join(
        f"| {floor} | {cell} |\n" for floor, cell in rows) + "\nAfter the table.\n"
    if ahead:
        text += "\n## Forward declarations of a type above\n\n| type | declared in | why |\n| --- | --- | --- |\n"
        text += "".join(f"| `{t}` | `{f}` | a reason |\n" for t, f in ahead)
    return text


# b's header names a's type ahead of its definition, which a defines.
A_TYPE = {"studio/a/a.hpp": "#pragma once\nnamespace tavix::studio::a {\nclass Runner {\npublic:\n    int n;\n};\n}\n"}
B_AHEAD = '#pragma once\nnamespace tavix::studio::a {\nclass Runner;\n}\nnamespace tavix::studio::b {\nint f(a::Runner&);\n}\n'


# Two libraries, a above b: a includes b's header and links b.
BASE = {
    "studio/README.md": floor_table(("low", "`b/`"), ("high", "`a/`")),
    "studio/b/CMakeLists.txt": library("tavix_studio_b", ["b.cpp"]),
    "studio/b/b.hpp": "#pragma once\n",
    "studio/b/b.cpp": '#include "studio/b/b.hpp"\n',
    "studio/a/CMakeLists.txt": library("tavix_studio_a", ["a.cpp"], "tavix_studio_b"),
    "studio/a/a.hpp": "#pragma once\n",
    "studio/a/a.cpp": '#include "studio/a/a.hpp"\n#include "studio/b/b.hpp"\n',
}

# (what changes in BASE, the beginnings of the problems reported)
CASES = [
    ({}, []),
    # b reaches back up: a circle of includes and one of links.
    (
        {
            "studio/b/b.cpp": '#include "studio/b/b.hpp"\n#include "studio/a/a.hpp"\n',
            "studio/b/CMakeLists.txt": library("tavix_studio_b", ["b.cpp"], "tavix_studio_a"),
        },
        ["include circle of 2 libraries", "link circle of 2 libraries",
         'tavix_studio_b (floor "low") includes tavix_studio_a, on the floor "high" above it',
         'tavix_studio_b (floor "low") links tavix_studio_a, on the floor "high" above it'],
    ),
    # A misplaced row: the table puts a beneath b, whose arrows then point up.
    (
        {"studio/README.md": floor_table(("low", "`a/`"), ("high", "`b/`"))},
        ['tavix_studio_a (floor "low") includes tavix_studio_b, on the floor "high" above it in studio/README.md:'
         " studio/a/a.cpp -> studio/b/b.hpp",
         'tavix_studio_a (floor "low") links tavix_studio_b, on the floor "high" above it'],
    ),
    # A library the table does not place, and a folder it names that is gone.
    (
        {"studio/README.md": floor_table(("low", "`b/`, `gone/`"), ("high", "`a/`")),
         "studio/c/CMakeLists.txt": library("tavix_studio_c", ["c.cpp"]),
         "studio/c/c.cpp": ""},
        ["studio/README.md: the floors table names gone/, which is no folder of studio/",
         "tavix_studio_c (studio/c) is on no floor of studio/README.md's floors table"],
    ),
    # Two libraries of one folder on two floors: each named in its cell, or the folder is ambiguous.
    (
        {"studio/b/CMakeLists.txt": library("tavix_studio_b", ["b.cpp"]) + library("tavix_studio_b2", ["b2.cpp"], "tavix_studio_b"),
         "studio/b/b2.cpp": '#include "studio/b/b.hpp"\n',
         "studio/README.md": floor_table(("low", "`b/` (`tavix_studio_b`)"), ("high", "`a/`, `b/` (`tavix_studio_b2`)"))},
        [],
    ),
    (
        {"studio/b/CMakeLists.txt": library("tavix_studio_b", ["b.cpp"]) + library("tavix_studio_b2", ["b2.cpp"], "tavix_studio_b"),
         "studio/b/b2.cpp": '#include "studio/b/b.hpp"\n',
         "studio/README.md": floor_table(("low", "`b/` (`tavix_studio_b`)"), ("high", "`a/`, `b/`"))},
        ["tavix_studio_b2 (studio/b): studio/README.md puts studio/b/ on two floors"],
    ),
    # A forward declaration of a type of the floor above, unless the table lists it.
    (
        {**A_TYPE, "studio/b/b.hpp": B_AHEAD},
        ["studio/b/b.hpp:3 declares tavix::studio::a::Runner ahead, a type of tavix_studio_a on a floor above"
         " tavix_studio_b"],
    ),
    ({**A_TYPE, "studio/b/b.hpp": B_AHEAD,
      "studio/README.md": floor_table(("low", "`b/`"), ("high", "`a/`"), ahead=[("a::Runner", "b/b.hpp")])}, []),
    # A listed one that nothing declares any more.
    (
        {**A_TYPE, "studio/README.md": floor_table(("low", "`b/`"), ("high", "`a/`"), ahead=[("a::Runner", "b/b.hpp")])},
        ["studio/README.md lists tavix::studio::a::Runner declared ahead in b/b.hpp, which declares no such type"],
    ),
    # Declaring a lower floor's type ahead, a friend or a member type is fine; so is a comment.
    (
        {"studio/b/b.hpp": "#pragma once\nnamespace tavix::studio::b {\nclass Store {\n    int n;\n};\n}\n",
         "studio/a/a.hpp": "#pragma once\n// class Store; in a comment\nnamespace tavix::studio::b {\nclass Store;\n}\n"
                           "namespace tavix::studio::a {\nclass Runner {\n    friend class Other;\n    struct Step;\n};\n}\n",
         "studio/b/b.cpp": '#include "studio/b/b.hpp"\nnamespace tavix::studio::a {\nstruct Helper;\n}\n'},
        [],
    ),
    # The deepest folder named wins: b's subfolder stands above a.
    (
        {"studio/b/sub/CMakeLists.txt": library("tavix_studio_sub", ["s.cpp"], "tavix_studio_a"),
         "studio/b/sub/s.cpp": '#include "studio/a/a.hpp"\n',
         "studio/README.md": floor_table(("low", "`b/`"), ("high", "`a/`"), ("top", "`b/sub/`"))},
        [],
    ),
    # A link that no include needs.
    (
        {"studio/a/CMakeLists.txt": library("tavix_studio_a", ["a.cpp"], "tavix_studio_b tavix_studio_c"),
         "studio/c/CMakeLists.txt": library("tavix_studio_c", ["c.cpp"]),
         "studio/c/c.cpp": "",
         "studio/README.md": floor_table(("low", "`b/`, `c/`"), ("high", "`a/`"))},
        ["tavix_studio_a (studio/a) links tavix_studio_c, which none of its sources include"],
    ),
    # An include the links do not reach.
    (
        {"studio/a/CMakeLists.txt": library("tavix_studio_a", ["a.cpp"])},
        ["tavix_studio_a includes tavix_studio_b without linking it"],
    ),
    # A header with no .cpp of its name belongs to its folder's library.
    ({"studio/b/only.hpp": "#pragma once\n", "studio/a/a.cpp": '#include "studio/b/only.hpp"\n'}, []),
    # Tests may include anything.
    ({"studio/b/tests/b_test.cpp": '#include "studio/a/a.hpp"\n'}, []),
    # Nothing under studio/core reaches the mock.
    (
        {"studio/mock/CMakeLists.txt": library("tavix_studio_mock", ["m.cpp"]),
         "studio/mock/m.hpp": "#pragma once\n",
         "studio/mock/m.cpp": '#include "studio/mock/m.hpp"\n',
         "studio/core/x/CMakeLists.txt": library("tavix_studio_x", ["x.cpp"], "tavix_studio_mock"),
         "studio/core/x/x.cpp": '#include "studio/mock/m.hpp"\n',
         "studio/README.md": floor_table(("low", "`b/`, `mock/`"), ("high", "`a/`, `core/`"))},
        ["tavix_studio_x (studio/core/x) reaches tavix_studio_mock"],
    ),
]


class FloorsCheck(unittest.TestCase):
    def test_cases(self):
        for change, expected in CASES:
            with self.subTest(change=sorted(change)), tempfile.TemporaryDirectory() as root:
                for rel, text in {**BASE, **change}.items():
                    path = Path(root) / rel
                    path.parent.mkdir(parents=True, exist_ok=True)
                    path.write_text(text)
                floors.ROOT = root
                found, _ = floors.problems()
                self.assertEqual(len(found), len(expected), found)
                for line, start in zip(sorted(found), sorted(expected)):
                    self.assertTrue(line.startswith(start), (line, start))


if __name__ == "__main__":
    unittest.main()
