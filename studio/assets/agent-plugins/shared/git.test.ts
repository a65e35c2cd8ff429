import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { changedPaths, nodeGit, resolveBase, setBase, trackedPath } from "./git.ts";

function repo(): string {
  const dir = mkdtempSync(join(tmpdir(), "tavix-git-"));
  const git = (...args: string[]) =>
    execFileSync("git", ["-c", "user.name=t", "-c", "user.email=t@t", ...args], { cwd: dir, env: { ...process.env, GIT_CONFIG_GLOBAL: "/dev/null" } });
  git("init", "-q", "-b", "main");
  writeFileSync(join(dir, "a.txt"), "a");
  git("add", ".");
  git("commit", "-q", "-m", "one");
  git("branch", "start");
  writeFileSync(join(dir, "ünï code.txt"), "u");
  writeFileSync(join(dir, "tab\there.txt"), "t");
  writeFileSync(join(dir, "a.txt"), "changed");
  git("add", ".");
  git("commit", "-q", "-m", "two");
  writeFileSync(join(dir, "untracked.txt"), "x");
  git("checkout", "-q", "--orphan", "lonely");
  git("commit", "-q", "--allow-empty", "-m", "alone");
  git("checkout", "-q", "main");
  return dir;
}

test("the base is the saved one with a merge base, changed paths come unquoted", async () => {
  const dir = repo();
  const git = nodeGit(dir);
  assert.equal(await resolveBase(git), undefined);
  assert.equal(await setBase(git, "lonely"), false);
  assert.equal(await resolveBase(git), undefined);
  assert.equal(await setBase(git, "start"), true);
  assert.equal(await resolveBase(git), "start");
  assert.deepEqual((await changedPaths(git, "start")).sort(), ["a.txt", "tab\there.txt", "ünï code.txt"]);
  await assert.rejects(changedPaths(git, "lonely"), { message: "Cannot find a merge-base with lonely." });
  assert.equal(await trackedPath(git, "ünï code.txt"), true);
  assert.equal(await trackedPath(git, "untracked.txt"), false);
});
