import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { parseExactJson } from "./exactJson";

describe("parseExactJson", () => {
    it.each([
        ['{"n": 9007199254740993}', { n: { "#bigint": "9007199254740993" } }],
        ["[-9223372036854775808, 1]", [{ "#bigint": "-9223372036854775808" }, 1]],
        ['{"n": 9007199254740991}', { n: 9007199254740991 }],
        ['{"n": -9007199254740991}', { n: -9007199254740991 }],
        ['{"s": "12345678901234567890"}', { s: "12345678901234567890" }],
        ['{"12345678901234567890": 1}', { "12345678901234567890": 1 }],
        ['{"s": "a \\" 12345678901234567890"}', { s: 'a " 12345678901234567890' }],
        ['{"f": 0.12345678901234567890}', { f: 0.12345678901234568 }],
        ['{"e": 12345678901234567890e2}', { e: 1.2345678901234568e21 }],
        ['{"e": 1e12345678901234567}', { e: Infinity }],
        ['{"#bigint": "5"}', { "#bigint": "5" }],
        ["null", null],
    ])("%s", (text, value) => {
        expect(parseExactJson(text)).toEqual(value);
    });

    it("refuses text that is not JSON as JSON.parse does", () => {
        expect(() => parseExactJson("{12345678901234567890")).toThrow();
        expect(() => parseExactJson("nope")).toThrow();
    });
});

// The desktop shell's bridge parses answers in its own script (studio/app/shell/bridge.cpp): it
// must read long integers the same way, or the window would round what the browser keeps.
describe("the desktop bridge's reading", () => {
    const source = readFileSync(resolve(process.cwd(), "../app/shell/bridge.cpp"), "utf8");
    const lines = source.split("\n").filter((l) => /^\s*var LONG = |^\s*function parse\(text\)/.test(l));
    const bridgeParse = new Function(`${lines.join("\n")}\nreturn parse;`)() as (text: string) => unknown;

    it.each([
        ['{"x":9007199254740993}', { x: { "#bigint": "9007199254740993" } }],
        ['{"x": [1, -12345678901234567890 ]}', { x: [1, { "#bigint": "-12345678901234567890" }] }],
        ['{"x":9007199254740991}', { x: 9007199254740991 }],
        ['{"s":"9007199254740993","t":"a\\"b:12345678901234567,"}', { s: "9007199254740993", t: 'a"b:12345678901234567,' }],
        ['{"f":1.0000000000000000001,"e":1e12345678901234567}', JSON.parse('{"f":1.0000000000000000001,"e":1e12345678901234567}')],
        ['{"a":1}', { a: 1 }],
    ])("%s", (text, value) => {
        expect(lines).toHaveLength(2);
        expect(bridgeParse(text)).toEqual(value);
        expect(bridgeParse(text)).toEqual(parseExactJson(text));
    });
});
