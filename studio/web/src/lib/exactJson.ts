// JSON text read without rounding integers: an integer literal beyond the range a JavaScript
// number holds exactly becomes the trace format's big integer {"#bigint": digits}, so a
// counter of 2^60 in a trace reads as its digits and never as a nearby double.

// A string (skipped as it is) or an integer literal of 16 digits or more that is not part of a
// fraction or an exponent.
const LONG_INTEGER = /"(?:[^"\\]|\\.)*"|(?<![\w.+-])-?\d{16,}(?![\d.eE])/g;

export function parseExactJson(text: string): unknown {
    if (!/\d{16}/.test(text)) return JSON.parse(text);
    const rewritten = text.replace(LONG_INTEGER, (m) => {
        if (m.charCodeAt(0) === 34 /* " */) return m;
        return Number.isSafeInteger(Number(m)) ? m : `{"#bigint":"${m}"}`;
    });
    return JSON.parse(rewritten);
}
