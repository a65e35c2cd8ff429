import assert from "node:assert/strict";
import { test } from "node:test";
import { editedPaths, footerStatus, relativeTo } from "./status.ts";
import { run, scope } from "./shared/test-fixtures.ts";

test("a patch names every file; the last one is the last edit", () => {
  const patchText = "*** Begin Patch\n*** Add File: new.ts\n+x\n*** Update File:  src/old.ts \n@@\n*** End Patch";
  const paths = editedPaths("patch", { patchText });
  assert.deepEqual(paths, ["new.ts", "src/old.ts"]);
  assert.equal(paths.at(-1), "src/old.ts");
  assert.deepEqual(editedPaths("edit", { path: "/p/a.ts" }), ["/p/a.ts"]);
  assert.deepEqual(editedPaths("bash", { path: "x" }), []);
  assert.equal(relativeTo("/p", "/p/a.ts"), "a.ts");
});

test("the footer falls back to the last edit", () => {
  assert.deepEqual(footerStatus([], "cart  ✓ 1/1  tested 0/0", 0), { tone: "plain", text: "cart  ✓ 1/1  tested 0/0" });
  assert.deepEqual(footerStatus([run({ status: "failed", project: scope({ status: "failed", message: "no" }) })], "x", 0), {
    tone: "error",
    text: "Project  Failed  no",
  });
  assert.equal(footerStatus([], undefined, 0), undefined);
});
