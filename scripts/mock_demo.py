#!/usr/bin/env python3
"""A walk through the built-in demo as the desktop program would take it: starts
`tavix-studio --mock-loops`, scans the demo e-commerce project and sets up its return
component loop by loop, printing what each step reveals.

Usage: scripts/mock_demo.py <tavix-studio>
"""
import json
import os
import socket
import subprocess
import sys
import tempfile
import time


def main(studio):
    with tempfile.TemporaryDirectory(prefix="tavix-demo-") as tmp:
        host, repo, out = (os.path.join(tmp, n) for n in ("host", "repo", "store"))
        os.makedirs(repo)
        env = dict(os.environ, TAVIX_STUDIO_DEMO_BEAT_MS="0")
        server = subprocess.Popen([studio, "--mock-loops", "serve", "--host", host, "--exit-with", "stdin"],
                                  stdin=subprocess.PIPE, env=env)
        descriptor = os.path.join(host, "loops-server.json")
        while not os.path.exists(descriptor):
            if server.poll() is not None:
                sys.exit("the mock model server did not start")
            time.sleep(0.01)
        with open(descriptor) as f:
            endpoint = json.load(f)["endpoint"]
        sock = socket.socket(socket.AF_UNIX)
        sock.connect(endpoint)
        reader = sock.makefile("rb")
        counter = [0]

        def call(method, params=None, show_steps=False):
            counter[0] += 1
            rid = f"demo:{counter[0]}"
            sock.sendall(json.dumps({"jsonrpc": "2.0", "id": rid, "method": method, "params": params}).encode() + b"\n")
            while True:
                m = json.loads(reader.readline())
                if m.get("id") == rid and "method" not in m:
                    return m.get("result", m.get("error"))
                step = m.get("params", {}).get("step", {})
                if show_steps and step.get("kind") == "progress":
                    print(f"   . {step['note']}")

        hello = call("hello")
        print(f"== mock model server {hello['instanceId']} speaks protocol {hello['protocolVersion']}")
        call("project.open", {"repo": repo, "out": out})
        print("== scan")
        call("run", {"name": "scan"}, show_steps=True)
        for row in call("read.components"):
            print(f"   {row['score']}  {row['key']:<12} {row['name']}")
        for loop in ["intent", "modeling", "checker", "triage", "fixing"]:
            print(f"== {loop} on return")
            print("   " + " / ".join(call("run", {"name": loop, "scope": "return"}, show_steps=True)["lines"]))
        summary = call("read.componentSummary", {"component": "return"})
        for p in summary["properties"]:
            print(f"   {p['state']:<9} {p['name']}")
        for issue in call("read.issues", {"component": "return"}):
            if "verdict" in issue:
                print(f"   finding {issue['id']}: {issue['verdict']['verdict']} - {issue['verdict']['summary']}")
        for fix in call("read.fixes", {"component": "return"})["fixes"]:
            print(f"   fix {fix['id']} ({fix['verified']}):")
            print("\n".join("     " + line for line in fix["patch"].splitlines()))
        sock.close()
        server.stdin.close()
        server.wait(timeout=30)


if __name__ == "__main__":
    main(sys.argv[1])
