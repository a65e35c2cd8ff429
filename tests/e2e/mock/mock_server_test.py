#!/usr/bin/env python3
"""The mock model server as an outside client meets it: the program started with
--mock-loops, found through its descriptor, spoken to over its Unix socket.

Usage: mock_server_test.py <tavix-studio>
"""
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

STUDIO = None


class Server:
    def __init__(self, host, beat="0", watch_stdin=True):
        self.host = host
        args = [STUDIO, "--mock-loops", "serve", "--host", host]
        if watch_stdin:
            args += ["--exit-with", "stdin"]
        env = dict(os.environ, TAVIX_STUDIO_DEMO_BEAT_MS=beat)
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=env)
        self.descriptor_path = os.path.join(host, "loops-server.json")
        # The descriptor appears once the socket accepts connections; wait for it or for an exit.
        while not os.path.exists(self.descriptor_path):
            if self.proc.poll() is not None:
                raise AssertionError("the server ended: " + self.proc.stderr.read().decode())
            time.sleep(0.01)
        with open(self.descriptor_path) as f:
            self.descriptor = json.load(f)

    def wait(self, timeout=30):
        return self.proc.wait(timeout=timeout)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            if stream and not stream.closed:
                stream.close()


class Client:
    def __init__(self, endpoint):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(60)
        self.sock.connect(endpoint)
        self.reader = self.sock.makefile("rb")
        self.counter = 0
        self.kept = []

    def send(self, message):
        self.sock.sendall(json.dumps(message, separators=(",", ":")).encode() + b"\n")

    def receive(self):
        line = self.reader.readline()
        if not line:
            raise EOFError("the server closed the connection")
        return json.loads(line)

    def answer_to(self, request_id):
        while True:
            m = self.receive()
            if m.get("id") == request_id and "method" not in m:
                return m
            self.kept.append(m)

    def call(self, method, params=None):
        self.counter += 1
        rid = f"py:{self.counter}"
        message = {"jsonrpc": "2.0", "id": rid, "method": method}
        if params is not None:
            message["params"] = params
        self.send(message)
        return self.answer_to(rid)

    def close(self):
        self.reader.close()
        self.sock.close()


class MockServerTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="tavix-mock-py-")
        self.host = os.path.join(self.tmp.name, "host")
        self.repo = os.path.join(self.tmp.name, "repo")
        self.out = os.path.join(self.tmp.name, "store")
        os.makedirs(self.repo)
        self.servers = []

    def tearDown(self):
        for s in self.servers:
            s.close()
        self.tmp.cleanup()

    def start(self, **kw):
        s = Server(self.host, **kw)
        self.servers.append(s)
        return s

    def test_a_session_from_hello_to_a_set_up_component(self):
        server = self.start()
        self.assertEqual(server.descriptor["protocolVersion"], 6)
        client = Client(server.descriptor["endpoint"])
        hello = client.call("hello")["result"]
        self.assertEqual(hello, {"instanceId": server.descriptor["instanceId"], "pid": server.proc.pid,
                                 "protocolVersion": 6})
        self.assertEqual(hello["instanceId"], f"mock-{server.proc.pid}-0")
        opened = client.call("project.open", {"repo": self.repo, "out": self.out})
        self.assertIn("projectId", opened["result"])

        client.kept = []
        scan = client.call("run", {"name": "scan"})
        self.assertEqual(scan["result"], {"failed": False, "lines": ["scan on repo", "done"]})
        self.assertEqual(client.kept[0], {"jsonrpc": "2.0", "method": "run.started", "params": {"id": scan["id"]}})
        notes = [m["params"]["step"]["note"] for m in client.kept[1:] if m["params"]["step"]["kind"] == "progress"]
        self.assertEqual(notes, ["Reading part of the code", "Reading part of the code",
                                 "Assigning files to components", "Ranking the components"])
        rows = client.call("read.components")["result"]
        self.assertEqual([r["key"] for r in rows], ["return", "order", "saga", "fulfillment", "payment", "pricing"])

        # Each landed loop reveals more of the component.
        for loop in ["intent", "modeling", "checker", "triage"]:
            self.assertEqual(client.call("run", {"name": loop, "scope": "return"})["result"]["lines"],
                             [f"{loop} on return", "done"])
            spec = client.call("read.spec", {"component": "return"})["result"]
            issues = client.call("read.issues", {"component": "return"})["result"]
            if loop == "intent":
                self.assertIsNone(spec)
            elif loop == "modeling":
                self.assertIsNone(spec["checkedSnapshot"])
                self.assertEqual(issues, [])
            elif loop == "checker":
                self.assertEqual(len(spec["observationTraces"]), 10)
                self.assertTrue(all("verdict" not in i for i in issues))
            else:
                self.assertEqual(issues[0]["verdict"]["verdict"], "product-bug")
        blob = client.call("read.tavixFile", {"path": "return/return.tvx"})["result"]
        text = subprocess.run(["git", "-C", blob["repo"], "cat-file", "-p", blob["blob"]], capture_output=True,
                              text=True, check=True).stdout
        self.assertIn("module return", text)

        client.close()
        server.proc.stdin.close()
        self.assertEqual(server.wait(), 0)
        self.assertFalse(os.path.exists(server.descriptor_path))
        self.assertFalse(os.path.exists(server.descriptor["endpoint"]))
        self.assertFalse(os.path.exists(os.path.join(self.out, "loops-server.json")))

    def test_a_cancel_during_a_beat(self):
        server = self.start(beat="return=600000")
        client = Client(server.descriptor["endpoint"])
        client.call("project.open", {"repo": self.repo, "out": self.out})
        client.send({"jsonrpc": "2.0", "id": "slow", "method": "run", "params": {"name": "intent", "scope": "return"}})
        while True:
            m = client.receive()
            if m.get("method") == "run.step" and m["params"]["step"]["kind"] == "progress":
                break
        client.send({"jsonrpc": "2.0", "method": "$/cancelRequest", "params": {"id": "slow", "reason": "person"}})
        answer = client.answer_to("slow")
        self.assertEqual(answer["error"], {"code": -32800, "message": "request cancelled",
                                           "data": {"by": "person", "code": "cancelled"}})
        client.close()

    def test_sigterm_ends_it_and_a_foreign_descriptor_stays(self):
        server = self.start(watch_stdin=False)
        foreign = dict(server.descriptor, instanceId="another-server")
        with open(server.descriptor_path, "w") as f:
            json.dump(foreign, f)
        server.proc.send_signal(signal.SIGTERM)
        self.assertEqual(server.wait(), 0)
        with open(server.descriptor_path) as f:
            self.assertEqual(json.load(f)["instanceId"], "another-server")
        self.assertTrue(os.path.exists(server.descriptor["endpoint"]))
        os.unlink(server.descriptor["endpoint"])

    def test_usage_errors_exit_2(self):
        for args in (["serve", "--host"], ["serve", "--host", self.host, "--exit-with", "stdout"],
                     ["Serve", "--host", self.host]):
            done = subprocess.run([STUDIO, "--mock-loops"] + args, capture_output=True, text=True, timeout=60)
            self.assertEqual(done.returncode, 2, args)
            self.assertEqual(done.stderr, "usage: --mock-loops serve --host <dir> [--exit-with stdin]\n")

    def test_the_mock_compiler(self):
        done = subprocess.run([STUDIO, "--mock-tavix", "typecheck", "spec.tvx"], capture_output=True, text=True)
        self.assertEqual((done.returncode, done.stdout), (0, "mock tavix typecheck: ok\n"))
        done = subprocess.run([STUDIO, "--mock-tavix", "compile"], capture_output=True, text=True)
        self.assertEqual(done.returncode, 1)
        self.assertIn('unhandled subcommand "compile"', done.stderr)
        out = os.path.join(self.tmp.name, "explained.json")
        done = subprocess.run([STUDIO, "--mock-tavix", "explain", "specs/saga/main.tvx", "--out", out,
                               "--property", "order_placed"], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(out) as f:
            explained = json.load(f)
        # The explanation form the page reads: one evaluated root per state, values by index.
        self.assertEqual(explained["defs"]["p"]["name"], "order_placed")
        self.assertTrue(explained["states"])
        for root in explained["states"]:
            self.assertIsInstance(explained["values"][root["v"]], bool)
            self.assertEqual(root["runs"][0]["v"], root["v"])
        done = subprocess.run([STUDIO, "--mock-tavix", "explain", "specs/saga/main.tvx", "--out", out,
                               "--property", "nothing"], capture_output=True, text=True)
        self.assertEqual(done.stderr, "mock tavix explain: the demo kept no trace of nothing in saga\n")

    def test_the_loops_shim_reaches_the_mock(self):
        shim = os.path.join(self.tmp.name, "loops")
        with open(shim, "w") as f:
            f.write(f'#!/bin/sh\nexec "{STUDIO}" --mock-loops "$@"\n')
        os.chmod(shim, 0o755)
        done = subprocess.run([shim, "serve", "--host"], capture_output=True, text=True)
        self.assertEqual(done.returncode, 2)


if __name__ == "__main__":
    STUDIO = sys.argv.pop(1)
    unittest.main()
