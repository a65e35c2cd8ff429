#!/usr/bin/env python3
"""Builds the demo's embedded files from their readable sources.

Source of truth: studio/mock/fixtures/source/
  seed.toml                 the demo repository's files in seeding order
  repo/<path>               the demo repository's files
  <key>/component.toml      a component's model: variables, transitions, properties (by
                            name), findings with their traces, verdicts and fixes; guards,
                            path conditions and update values (`show`) in the model's own
                            notation, as <key>.tvx writes them
  <key>/<key>.tvx           the component's specification text; the properties' texts are
                            read from it, so explanations print them as the model writes them
  <key>/*.fixed.*           files as a fix or the triage tests leave them (patches are
                            computed from these against the seeded file)

Writes studio/mock/fixtures/demo_repo.json and studio/mock/fixtures/loops/<key>.json.
With --check, writes nothing and fails when a generated file is out of date.
"""
import copy
import difflib
import hashlib
import json
import pathlib
import sys
import tomllib

ROOT = pathlib.Path(__file__).resolve().parent.parent
MOCK = ROOT / "studio" / "mock" / "fixtures"
SOURCE = MOCK / "source"
KEYS = ["return", "order", "saga", "fulfillment"]
# Traces carry a fixed creation time so the generated files do not change between runs.
TIMESTAMP = 1765929600000


# Test files as a fixture's triage patch leaves them: the proofs it names live there.
ADDED = {}


def seeded(path):
    if path in ADDED:
        return ADDED[path]
    return (SOURCE / "repo" / path).read_text()


def line_of(path, needle):
    for n, line in enumerate(seeded(path).splitlines(), 1):
        if needle in line:
            return n
    raise SystemExit(f"{path}: no line holds {needle!r}")


def test_name(path, describe, it):
    text = seeded(path)
    for title in describe + [it]:
        if f'"{title}"' not in text:
            raise SystemExit(f"{path}: no test titled {title!r}")
    return " ".join(describe + [it])


def patch_of(path, fixed_text, new_file=False):
    old = "" if new_file else (SOURCE / "repo" / path).read_text()
    diff = difflib.unified_diff(old.splitlines(keepends=True), fixed_text.splitlines(keepends=True),
                                "/dev/null" if new_file else f"a/{path}", f"b/{path}", n=3)
    body = "".join(diff)
    head = f"diff --git a/{path} b/{path}\n"
    if new_file:
        head += "new file mode 100644\n"
    return head + body


# ---- property expressions: the demo's properties parsed, and evaluated on a trace's states ----

UNKNOWN = object()
# The model's own notation, as the component's .tvx file writes its properties.
SYMBOLS = [("==", "="), ("!=", "!="), ("<=", "<="), (">=", ">="), ("<", "<"), (">", ">"), ("+", "+"), ("-", "-")]
WORDS = ["implies", "or", "and", "in"]
LEVELS = [["implies"], ["or"], ["and"], ["=", "!=", "<", "<=", ">", ">=", "in"], ["+", "-"]]


def is_name_char(c):
    return c.isalnum() or c == "_"


def property_text(source, name):
    """The text of the invariant or observation `name` as the specification writes it."""
    lines = source.splitlines()
    for i, line in enumerate(lines):
        for kind in ("invariant", "observation"):
            head = f"{kind} {name}:"
            if line.startswith(head):
                rest = line[len(head):].strip()
                return rest if rest else lines[i + 1].strip()
    raise ValueError(f"the specification has no property {name!r}")


def parse_property(text):
    """The expression tree of a property's text, and each node's span in it by node id."""
    spans = {}
    ids = iter(range(1, 10_000))
    at = [0]

    def skip():
        while at[0] < len(text) and text[at[0]].isspace():
            at[0] += 1

    def node(op, start, end, **more):
        n = {"id": next(ids), "op": op, **more}
        spans[n["id"]] = (start, end)
        return n

    def keyword(w, pos):
        end = pos + len(w)
        return text.startswith(w, pos) and (end == len(text) or not is_name_char(text[end]))

    def operator():
        skip()
        for w in WORDS:
            if keyword(w, at[0]):
                return w, w
        for sym, op in SYMBOLS:
            if text.startswith(sym, at[0]):
                return sym, op
        return None, None

    def binary(level):
        if level == len(LEVELS):
            return unary()
        left = binary(level + 1)
        while True:
            sym, op = operator()
            if op not in LEVELS[level]:
                return left
            at[0] += len(sym)
            # implication groups to the right; the others to the left
            right = binary(level if op == "implies" else level + 1)
            left = node(op, spans[left["id"]][0], spans[right["id"]][1], c=[left, right])

    def unary():
        skip()
        start = at[0]
        if keyword("not", start):
            at[0] += len("not")
            inner = unary()
            return node("not", start, spans[inner["id"]][1], c=[inner])
        if keyword("enabled", start):
            at[0] += len("enabled")
            skip()
            at[0] += 1
            skip()
            name = word()
            skip()
            at[0] += 1
            return node("enabled", start, at[0], name=name)
        if text.startswith("(", start):
            at[0] += 1
            inner = binary(0)
            skip()
            at[0] += 1
            return inner
        if text.startswith("{", start):
            at[0] += 1
            members = []
            while True:
                skip()
                if text.startswith("}", at[0]):
                    at[0] += 1
                    break
                members.append(binary(0))
                skip()
                if text.startswith(",", at[0]):
                    at[0] += 1
            return node("set", start, at[0], c=members)
        if text.startswith('"', start):
            end = text.index('"', start + 1) + 1
            at[0] = end
            return node("lit", start, end, value=json.loads(text[start:end]))
        if text[start].isdigit():
            while at[0] < len(text) and text[at[0]].isdigit():
                at[0] += 1
            return node("lit", start, at[0], value=int(text[start:at[0]]))
        name = word()
        if name in ("true", "false"):
            return node("lit", start, at[0], value=name == "true")
        # `name@prev` is the variable in the state the step left.
        prev = text.startswith("@prev", at[0])
        if prev:
            at[0] += len("@prev")
        return node("var", start, at[0], name=name, prev=prev)

    def word():
        start = at[0]
        while at[0] < len(text) and is_name_char(text[at[0]]):
            at[0] += 1
        if at[0] == start:
            raise ValueError(f"cannot read the property {text!r} at {start}")
        return text[start:at[0]]

    tree = binary(0)
    skip()
    if at[0] != len(text):
        raise ValueError(f"cannot read the property {text!r} past {at[0]}")
    return tree, spans


def evaluated(tree, before, now, holds):
    """The tree with each node's value in this state, UNKNOWN where the demo cannot tell; the
    whole property takes the truth the trace gives it."""
    def value(n):
        op, kids = n["op"], [value(k) for k in n.get("c", [])]
        got = [k["value"] for k in kids]
        out = UNKNOWN
        if op == "lit":
            out = n["value"]
        elif op == "var":
            source = before if n["prev"] else now
            out = source.get(n["name"], UNKNOWN) if source is not None else UNKNOWN
        elif UNKNOWN not in got:
            a, b = (got + [None, None])[:2]
            out = {"implies": lambda: (not a) or b, "or": lambda: a or b, "and": lambda: a and b,
                   "not": lambda: not a, "=": lambda: a == b, "!=": lambda: a != b, "<": lambda: a < b,
                   "<=": lambda: a <= b, ">": lambda: a > b, ">=": lambda: a >= b, "in": lambda: a in b,
                   "+": lambda: a + b, "-": lambda: a - b, "set": lambda: got,
                   }.get(op, lambda: UNKNOWN)()
        return {**n, "c": kids, "value": out}

    root = value(tree)
    if root["value"] is UNKNOWN or isinstance(root["value"], bool):
        root["value"] = holds
    return root


def nodes_of(n, value_of):
    out = {"id": n["id"], "op": "ENABLED" if n["op"] == "enabled" else n["op"], "v": value_of(n["value"])}
    if n["c"]:
        out["c"] = [nodes_of(k, value_of) for k in n["c"]]
    return out


def condition(text):
    """A guard conjunct or path condition as the coverage mapping records it: a leading `not`
    is the record's `negated` flag, the text the condition it negates."""
    if not text.startswith("not "):
        return {"text": text, "negated": False}
    inner = text[len("not "):].strip()
    if inner.startswith("(") and inner.endswith(")") and balanced(inner[1:-1]):
        inner = inner[1:-1]
    return {"text": inner, "negated": True}


def balanced(text):
    depth = 0
    for c in text:
        depth += {"(": 1, ")": -1}.get(c, 0)
        if depth < 0:
            return False
    return depth == 0


def picks_of(rule):
    """The step's nondeterministic picks as a recorded run stores them: each binding the rule
    picks, as the variant Some of the picked value."""
    return {name: {"tag": "Some", "value": value} for name, value in (rule or {}).get("picks", {}).items()}


class Model:
    def __init__(self, key):
        self.key = key
        self.dir = SOURCE / key
        self.doc = tomllib.loads((self.dir / "component.toml").read_text())
        self.source = (self.dir / f"{key}.tvx").read_text()
        self.main = f"{key}/{key}.tvx"
        self.vars = list(self.doc["vars"].keys())
        self.rules = {t["name"]: t for t in self.doc["transition"]}
        triage = self.doc.get("triage_tests")
        if triage:
            ADDED[triage["file"]] = (self.dir / triage["fixed"]).read_text()

    def text_of(self, name):
        return property_text(self.source, name)

    def fingerprint(self, rule):
        return hashlib.sha256(f"{self.key}:{rule['action']}:{rule['label']}".encode()).hexdigest()[:16]

    def states(self, path):
        state = copy.deepcopy(self.doc["init"])
        out = [(None, copy.deepcopy(state))]
        for name in path:
            rule = self.rules[name]
            for var, value in rule.get("set", {}).items():
                state[var] = copy.deepcopy(value)
            out.append((name, copy.deepcopy(state)))
        return out

    def trace(self, path, description):
        states = []
        for i, (name, s) in enumerate(self.states(path)):
            # The step's action and the transition rule it followed, as a recorded run stores them
            # (empty for the initial state); the rule ids are those of the coverage rules.
            rule = self.rules[name] if name else None
            entry = {"#meta": {"index": i},
                     "mbt::actionTaken": rule["action"] if rule else "",
                     "mbt::nondetPicks": picks_of(rule),
                     "mbt::transitionRuleId": rule["position"] if rule else ""}
            entry.update(s)
            states.append(entry)
        return {
            "#meta": {
                "format": "KTF",
                "format-description": "https://tavix.invalid/ktf",
                "source": self.main,
                "description": description,
                "varTypes": self.doc["vars"],
                "timestamp": TIMESTAMP,
            },
            "vars": self.vars,
            "states": states,
        }

    def changes(self, before, after):
        return {v: after[v] for v in self.vars if before.get(v) != after.get(v)}

    def explanation(self, name, kind, text, path):
        """The property evaluated at each state of the trace, as `tavix explain` writes it: one
        root call per state, its body the property's expression tree with a value index per node
        (none where the demo cannot evaluate it), the values, and the property's source with the
        span of each node."""
        states = self.states(path)
        last = len(states) - 1
        tree, spans = parse_property(text)
        values, index = [], {}

        def value_of(v):
            if v is UNKNOWN:
                return None
            key = json.dumps(v, sort_keys=True)
            if key not in index:
                index[key] = len(values)
                values.append(v)
            return index[key]

        roots = []
        for i, (_, state) in enumerate(states):
            holds = (i == last) if kind == "observation" else (i != last)
            before = states[i - 1][1] if i > 0 else None
            body = evaluated(tree, before, state, holds)
            truth = value_of(holds)
            roots.append({"id": 0, "op": name, "def": "p", "v": truth,
                          "runs": [{"b": [], "v": truth, "n": nodes_of(body, value_of)}]})
        return {
            "defs": {"p": {"name": name, "text": text, "spans": {str(k): list(v) for k, v in spans.items()}}},
            "states": roots,
            "values": values,
            "spellOperators": [],
        }

    def summary(self, path):
        states = self.states(path)
        steps = []
        for i in range(1, len(states)):
            name, after = states[i]
            before = states[i - 1][1]
            rule = self.rules[name]
            changed = self.changes(before, after)
            shown = ", ".join(f"{v} := {json.dumps(x, sort_keys=True)}" for v, x in changed.items()) or "nothing changes"
            steps.append({
                "step": i,
                "action": rule["action"],
                "rule": rule["label"],
                "picks": rule.get("picks", {}),
                "changes": changed,
                "text": f"Step {i}: {rule['action']} ({rule['label']})\n  {shown}",
            })
        head = f"{len(steps)} steps over {', '.join(self.vars)}"
        return {"text": "\n".join([head] + [s["text"] for s in steps]), "steps": steps, "length": len(steps),
                "vars": self.vars}

    def transitions(self):
        out = []
        for rule in self.doc["transition"]:
            updates = []
            for var, value in rule.get("set", {}).items():
                u = {"target": var, "value": rule.get("show", {}).get(var, json.dumps(value, sort_keys=True))}
                if var in rule.get("shown", {}):
                    u["shownTarget"] = rule["shown"][var]
                updates.append(u)
            tests = []
            for t in rule.get("tests", []):
                tests.append({"file": t["file"], "test": test_name(t["file"], t["describe"], t["it"]),
                              "reason": t["reason"]})
            out.append({
                "rule": {
                    "id": rule["position"],
                    "action": rule["action"],
                    "label": rule["label"],
                    "fingerprint": self.fingerprint(rule),
                    "guard": " and ".join(rule.get("guard", [])) or "true",
                    "guardConjuncts": [condition(g) for g in rule.get("guard", [])],
                    "pathConds": [condition(p) for p in rule.get("path_conds", [])],
                    "updates": updates,
                    "writes": list(rule.get("set", {}).keys()),
                },
                "name": {"title": rule["title"], "when": rule["when"], "then": rule["then"]},
                "tests": tests,
            })
        return out

    def build(self):
        doc = self.doc
        props = {p["name"]: p for p in doc.get("invariant", [])}
        observations = doc.get("observation", [])
        traces = {o["name"]: self.trace(o["path"], f"a run that reaches {o['name']}") for o in observations}
        explanations = {o["name"]: self.explanation(o["name"], "observation", self.text_of(o["name"]), o["path"])
                        for o in observations}
        issues, summaries, fixes, unfixable = [], {}, [], []
        for f in doc.get("finding", []):
            fid = f"{self.key}-{f['n']}"
            inv = props[f["invariant"]]
            explanations[inv["name"]] = self.explanation(inv["name"], "invariant", self.text_of(inv["name"]), f["path"])
            summaries[inv["name"]] = self.summary(f["path"])
            finding = {
                "id": fid,
                "component": self.key,
                "kind": "invariant-violated",
                "subject": {"type": "invariant", "name": inv["name"]},
                "specSnapshot": "mock",
                "basis": {"type": "model-trace", "seed": f["seed"], "steps": len(f["path"])},
                "consumer": "triage",
                "trace": self.trace(f["path"], f"a counterexample to {inv['name']}"),
            }
            v = f.get("verdict")
            if v:
                verdict = {"verdict": v["verdict"], "summary": v["summary"], "reasoning": v["reasoning"]}
                if "bug" in v:
                    bug = v["bug"]
                    walk = [{"path": w["path"], "line": line_of(w["path"], w["find"]), "what": w["what"]}
                            for w in bug["walk"]]
                    verdict["bug"] = {"harm": bug["harm"], "walk": walk}
                    if "proof" in bug:
                        p = bug["proof"]
                        verdict["bug"]["proof"] = {"path": p["path"],
                                                   "test": test_name(p["path"], p["describe"], p["it"]),
                                                   "status": p["status"]}
                    else:
                        verdict["bug"]["skip"] = bug["skip"]
                finding["verdict"] = verdict
            issues.append(finding)
            if "derived" in f:
                d = f["derived"]
                issues.append({
                    "id": f"{fid}-{d['kind']}",
                    "component": self.key,
                    "kind": d["kind"],
                    "subject": {"type": "invariant", "name": inv["name"]},
                    "specSnapshot": "mock",
                    "basis": {"type": "model-trace", "seed": f["seed"], "steps": len(f["path"])},
                    "consumer": "fixing" if d["kind"] == "product-bug" else "remodeling",
                    "parent": fid,
                })
                if "fix" in d:
                    fx = d["fix"]
                    fixed = (self.dir / fx["fixed"]).read_text()
                    fixes.append({"id": fx["id"], "covers": [f"{fid}-{d['kind']}"], "explanation": fx["explanation"],
                                  "patch": patch_of(fx["file"], fixed), "verified": "passed", "active": True})
                if "unfixable" in d:
                    unfixable.append({"issue": f"{fid}-{d['kind']}", "reason": d["unfixable"], "active": True})
        triage = doc.get("triage_tests")
        triage_patch = None
        if triage:
            new_file = triage.get("new_file", False)
            triage_patch = patch_of(triage["file"], (self.dir / triage["fixed"]).read_text(), new_file=new_file)
        for name in [o["name"] for o in observations]:
            assert name in traces
        return {
            "spec": {"main": self.main, "source": self.source, "observationTraces": traces},
            "issues": issues,
            "coverage": {"mapped": True, "transitions": self.transitions(), "requests": []},
            "fixes": {"fixes": fixes, "unfixable": unfixable},
            "triageTests": triage_patch,
            "explanations": explanations,
            "traceSummaries": summaries,
        }


def outputs():
    seed = tomllib.loads((SOURCE / "seed.toml").read_text())["files"]
    out = {MOCK / "demo_repo.json": json.dumps([[p, (SOURCE / "repo" / p).read_text()] for p in seed], indent=2,
                                               ensure_ascii=False) + "\n"}
    for key in KEYS:
        out[MOCK / "loops" / f"{key}.json"] = json.dumps(Model(key).build(), indent=1, sort_keys=True,
                                                         ensure_ascii=False) + "\n"
    return out


def main():
    check = "--check" in sys.argv[1:]
    stale = []
    for path, text in outputs().items():
        if check:
            if not path.exists() or path.read_text() != text:
                stale.append(str(path.relative_to(ROOT)))
            continue
        path.parent.mkdir(parents=True, exist_ok=True)
        if not path.exists() or path.read_text() != text:
            path.write_text(text)
    if stale:
        print("out of date (run scripts/mock_fixtures.py): " + ", ".join(stale), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
