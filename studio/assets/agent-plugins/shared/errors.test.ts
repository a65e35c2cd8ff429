import assert from "node:assert/strict";
import { test } from "node:test";
import { hintIn, isTimedOut, StudioCallError, withoutHint } from "./errors.ts";

test("hints are read only from tagged words whose last line is the hint", () => {
  const cases: Array<[string, string | undefined]> = [
    ["[timed_out] Reading took too long\nNext: read it again", "read it again"],
    ["[rejected] a\nNext: one\nNext: two", "two"],
    ["[rejected] a\nNext: two\nlines", undefined],
    ["no tag\nNext: step", undefined],
    ["[Bad] upper case tag\nNext: step", undefined],
    ["[unavailable] no hint at all", undefined],
  ];
  for (const [words, hint] of cases) assert.equal(hintIn(words), hint, words);
});

test("a failed call keeps its hint only when the words end with it", () => {
  const words = "[timed_out] The dashboard read stopped\nNext: read it again";
  const matching = new StudioCallError(words, "read it again");
  assert.equal(matching.failureClass, "timed_out");
  assert.equal(matching.hint, "read it again");
  assert.equal(withoutHint(matching), "[timed_out] The dashboard read stopped");
  assert.ok(isTimedOut(matching));

  const other = new StudioCallError(words, "something else");
  assert.equal(other.hint, undefined);
  assert.equal(withoutHint(other), words);

  const classed = new StudioCallError("[timed_out] x", undefined, "lost_race");
  assert.equal(classed.failureClass, "lost_race");
  assert.equal(isTimedOut(classed), false);
  assert.equal(withoutHint("plain"), "plain");
  assert.equal(withoutHint(new Error("boom")), "boom");
});
