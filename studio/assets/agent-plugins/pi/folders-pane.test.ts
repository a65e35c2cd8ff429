import assert from "node:assert/strict";
import { test } from "node:test";
import { FolderChecklist } from "./shared/folders.ts";
import { foldersKey, foldersLines } from "./folders-pane.ts";

const question = {
  requestId: "q1",
  question: {
    tool: "bash",
    written: "ls /etc",
    folder: "/etc",
    choices: ["reject", "once"] as Array<"once" | "run" | "reject">,
    loop: "checker",
    scope: "cart",
  },
};

test("a question is answered only by the number of an offered answer", () => {
  assert.deepEqual(foldersKey({ question }, "1"), { kind: "answer", requestId: "q1", answer: "once" });
  assert.deepEqual(foldersKey({ question }, "2"), { kind: "answer", requestId: "q1", answer: "reject" });
  assert.equal(foldersKey({ question }, "3"), undefined);
  assert.deepEqual(foldersLines({ question, more: 2 }).slice(0, 6), [
    "checker cart wants to reach outside its copy of the repository",
    "Command  ls /etc",
    "Folder   /etc",
    "1  Allow this folder for this session",
    "2  Decline this folder for this session",
    "2 more waiting",
  ]);
});

test("the checklist retries only with checked folders", () => {
  const state = {
    checklist: new FolderChecklist([
      { folder: "/a", calls: [], steps: [] },
      { folder: "/b", calls: ["ls /b", "/b"], steps: [] },
    ]),
    runId: "r1",
    message: undefined as string | undefined,
  };
  assert.equal(foldersKey(state, "enter"), undefined);
  assert.equal(state.message, "Check at least one folder to try again.");
  foldersKey(state, "down");
  foldersKey(state, "space");
  assert.deepEqual(foldersKey(state, "enter"), { kind: "retry", runId: "r1", folders: ["/b"] });
  assert.ok(foldersLines(state).includes("› [x] /b"));
  assert.ok(foldersLines(state).includes("        ls /b"));
  assert.deepEqual(foldersKey(state, "escape"), { kind: "close" });
  assert.deepEqual(foldersLines({}), ["Nothing to choose.", "esc closes"]);
});
