#!/usr/bin/env python3
"""The demo fixtures agree with the demo repository they describe: each fix's patch and the
triage tests apply to the seeded files, every test a fixture names exists in the seeded tests
under that title, every line a bug walk points at exists, and the committed files are what
scripts/mock_fixtures.py makes from their sources."""
import json
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[3]
FIXTURES = ROOT / "studio" / "mock" / "fixtures"
KEYS = ["return", "order", "saga", "fulfillment"]


def seeded_repo(into):
    for path, text in json.loads((FIXTURES / "demo_repo.json").read_text()):
        p = pathlib.Path(into) / path
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text(text)
    subprocess.run(["git", "init", "-q"], cwd=into, check=True)


def test_titles(text):
    """Every test of a jest file as its describe titles and it title joined with blanks."""
    names, stack = set(), []
    for line in text.splitlines():
        if not line.strip():
            continue
        indent = len(line) - len(line.lstrip())
        while stack and stack[-1][0] >= indent:
            stack.pop()
        m = re.match(r'\s*(describe|it)\("([^"]*)"', line)
        if not m:
            continue
        if m.group(1) == "describe":
            stack.append((indent, m.group(2)))
        else:
            names.add(" ".join([t for _, t in stack] + [m.group(2)]))
    return names


class FixturesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="tavix-demo-repo-")
        cls.repo = pathlib.Path(cls.tmp.name)
        seeded_repo(cls.repo)
        cls.fixtures = {k: json.loads((FIXTURES / "loops" / f"{k}.json").read_text()) for k in KEYS}

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def apply_check(self, patch):
        done = subprocess.run(["git", "apply", "--check", "-"], cwd=self.repo, input=patch, text=True,
                              capture_output=True)
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_generated_files_are_up_to_date(self):
        done = subprocess.run([sys.executable, str(ROOT / "scripts" / "mock_fixtures.py"), "--check"],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_the_seed_table_has_23_files_and_no_remote(self):
        table = json.loads((FIXTURES / "demo_repo.json").read_text())
        self.assertEqual(len(table), 23)
        self.assertTrue(all(text.endswith("\n") for _, text in table))
        remotes = subprocess.run(["git", "remote"], cwd=self.repo, capture_output=True, text=True).stdout
        self.assertEqual(remotes, "")

    def test_patches_apply_to_the_seeded_files(self):
        for key, f in self.fixtures.items():
            for fix in f["fixes"]["fixes"]:
                with self.subTest(key=key, fix=fix["id"]):
                    self.apply_check(fix["patch"])
            if f.get("triageTests"):
                with self.subTest(key=key, patch="triage"):
                    self.apply_check(f["triageTests"])

    def files_with_triage(self, key):
        """The seeded files, and the test files that the fixture's triage patch adds."""
        texts = {}
        patch = self.fixtures[key].get("triageTests")
        if patch:
            with tempfile.TemporaryDirectory() as d:
                seeded_repo(d)
                subprocess.run(["git", "apply", "-"], cwd=d, input=patch, text=True, check=True)
                for p in pathlib.Path(d).rglob("*.ts"):
                    texts[str(p.relative_to(d))] = p.read_text()
        for p in self.repo.rglob("*.ts"):
            texts.setdefault(str(p.relative_to(self.repo)), p.read_text())
        return texts

    def test_named_tests_and_lines_exist(self):
        for key, f in self.fixtures.items():
            texts = self.files_with_triage(key)
            named = []
            for t in f["coverage"]["transitions"]:
                named += [(c["file"], c["test"]) for c in t["tests"]]
            for issue in f["issues"]:
                bug = (issue.get("verdict") or {}).get("bug") or {}
                if "proof" in bug:
                    named.append((bug["proof"]["path"], bug["proof"]["test"]))
                for step in bug.get("walk", []):
                    with self.subTest(key=key, walk=step["what"]):
                        self.assertIn(step["path"], texts)
                        self.assertLessEqual(step["line"], len(texts[step["path"]].splitlines()))
                        self.assertGreaterEqual(step["line"], 1)
            for path, test in named:
                with self.subTest(key=key, test=test):
                    self.assertIn(path, texts)
                    self.assertIn(test, test_titles(texts[path]))

    def test_findings_have_explanations_and_summaries(self):
        for key, f in self.fixtures.items():
            for name in f["spec"]["observationTraces"]:
                self.assertIn(name, f["explanations"], (key, name))
            for issue in f["issues"]:
                if issue.get("parent"):
                    continue
                inv = issue["subject"]["name"]
                with self.subTest(key=key, invariant=inv):
                    self.assertIn(inv, f["explanations"])
                    self.assertIn(inv, f["traceSummaries"])
                    self.assertIn("trace", issue)

    def test_trace_steps_name_their_action_and_coverage_rule(self):
        for key, f in self.fixtures.items():
            rules = {t["rule"]["id"]: t["rule"]["action"] for t in f["coverage"]["transitions"]}
            traces = list(f["spec"]["observationTraces"].items())
            traces += [(i["id"], i["trace"]) for i in f["issues"] if "trace" in i]
            for name, trace in traces:
                with self.subTest(key=key, trace=name):
                    first, *steps = trace["states"]
                    self.assertEqual((first["mbt::actionTaken"], first["mbt::transitionRuleId"]), ("", ""))
                    for state in steps:
                        self.assertIn(state["mbt::transitionRuleId"], rules)
                        self.assertEqual(state["mbt::actionTaken"], rules[state["mbt::transitionRuleId"]])

    def test_trace_steps_carry_their_rules_picks(self):
        for key, f in self.fixtures.items():
            by_id = {t["rule"]["id"]: t for t in f["coverage"]["transitions"]}
            traces = list(f["spec"]["observationTraces"].items())
            traces += [(i["id"], i["trace"]) for i in f["issues"] if "trace" in i]
            for name, trace in traces:
                with self.subTest(key=key, trace=name):
                    first, *steps = trace["states"]
                    self.assertEqual(first["mbt::nondetPicks"], {})
                    for state in steps:
                        picks = state["mbt::nondetPicks"]
                        self.assertTrue(all(p["tag"] == "Some" for p in picks.values()), picks)
                        # A picked binding is one the rule's action is called with.
                        rule = by_id[state["mbt::transitionRuleId"]]["rule"]
                        for binding in picks:
                            self.assertRegex(f["spec"]["source"], rf"action {rule['action']}\([^)]*\b{binding}:")
            # The demo's crux: the storefront's call without receive_now.
            if key == "return":
                step = next(i for i in f["issues"] if i["id"] == "return-1")["trace"]["states"][1]
                self.assertEqual(step["mbt::nondetPicks"], {"receive_now": {"tag": "Some", "value": False}})

    def test_rules_read_in_the_model_notation(self):
        # Cases of the other notation the sources once used, each a pattern that must not occur.
        foreign = [(r"/\\", "conjunction"), (r"\\in\b", "membership"), (r"\\o\b", "concatenation"),
                   (r"<<|>>", "sequence brackets"), (r"~", "negation"), (r"(?<![=!<>])=(?!=)", "single ="),
                   (r" # ", "inequality"), (r"\b(TRUE|FALSE|IF|THEN|ELSE)\b", "capital keyword")]
        for key, f in self.fixtures.items():
            for t in f["coverage"]["transitions"]:
                rule = t["rule"]
                texts = [("guard", rule["guard"])]
                texts += [("conjunct", c["text"]) for c in rule["guardConjuncts"]]
                texts += [("path condition", c["text"]) for c in rule["pathConds"]]
                texts += [(f"update of {u['target']}", u["value"]) for u in rule["updates"]]
                for where, text in texts:
                    for pattern, what in foreign:
                        with self.subTest(key=key, rule=rule["id"], where=where, notation=what):
                            self.assertIsNone(re.search(pattern, text), text)
                for c in rule["guardConjuncts"] + rule["pathConds"]:
                    with self.subTest(key=key, rule=rule["id"], condition=c["text"]):
                        # The negation is the flag's; the card writes it as "not (…)".
                        self.assertFalse(c["text"].startswith("not "), c)

    def test_explanations_print_the_property_as_the_model_writes_it(self):
        for key, f in self.fixtures.items():
            source = f["spec"]["source"]
            for name, doc in f["explanations"].items():
                d = doc["defs"]["p"]
                with self.subTest(key=key, property=name):
                    self.assertRegex(source, rf"(invariant|observation) {name}:\s*{re.escape(d['text'])}\n")
                    for span in d["spans"].values():
                        self.assertTrue(0 <= span[0] < span[1] <= len(d["text"]), span)
                    # The root node spans the whole text.
                    self.assertIn([0, len(d["text"])], list(d["spans"].values()))

    def test_the_counts_of_each_fixture(self):
        # observation traces, findings, derived issues, fixes, unfixable, explanations, summaries
        want = {"return": (10, 1, 1, 1, 0, 11, 1), "order": (14, 5, 4, 0, 2, 19, 5), "saga": (4, 0, 0, 0, 0, 4, 0),
                "fulfillment": (6, 0, 0, 0, 0, 6, 0)}
        for key, f in self.fixtures.items():
            issues = f["issues"]
            got = (len(f["spec"]["observationTraces"]), sum(1 for i in issues if not i.get("parent")),
                   sum(1 for i in issues if i.get("parent")), len(f["fixes"]["fixes"]), len(f["fixes"]["unfixable"]),
                   len(f["explanations"]), len(f["traceSummaries"]))
            self.assertEqual(got, want[key], key)


if __name__ == "__main__":
    unittest.main()
