import { describe, expect, it } from "vitest";
import { parseExactJson } from "./exactJson";

describe("parseExactJson", () => {
    it.each([
        ['{"n": 9007199254740993}', { n: { "#bigint": "9007199254740993" } }],
        ['[-9223372036854775808, 1]', [{ "#bigint": "-9223372036854775808" }, 1]],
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
