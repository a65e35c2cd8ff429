// What every page event is cut down to before it leaves: addresses become the screen name, the
// element chain keeps only tags, safe classes and positions, and person properties keep only
// browser and system names. Pure: the wrapper hands it the state it needs.

export interface RewriteState {
    sessionId: string | null;
    scope: Record<string, unknown>;
    tags: Record<string, unknown>;
    screen: string;
}

export interface CaptureLike {
    event?: string;
    properties?: Record<string, unknown>;
    $set?: Record<string, unknown>;
    $set_once?: Record<string, unknown>;
    [k: string]: unknown;
}

// Every property that can hold an address (and with it the served access token) or a host.
export const DROPPED_ADDRESS_PROPERTIES = [
    "$pathname",
    "$external_click_url",
    "$prev_pageview_pathname",
    "$referrer",
    "$referring_domain",
    "$initial_referrer",
    "$initial_referring_domain",
    "$host",
    "$initial_current_url",
    "$initial_pathname",
    "$session_entry_url",
    "$session_entry_pathname",
    "$session_entry_host",
    "$session_entry_referrer",
    "$session_entry_referring_domain",
];

const PERSON_KEEP = ["$browser", "$browser_version", "$os", "$os_version", "$device_type"];
const PERSON_KEPT = new Set([...PERSON_KEEP, ...PERSON_KEEP.map((k) => "$initial_" + k.slice(1))]);

const TAG = /^[a-z][a-z0-9-]*$/;
const CLASS = /^[A-Za-z_][\w-]*$/;
// Svelte's style-scoping classes.
const FRAMEWORK_CLASS = /^svelte-[a-z0-9]+$/;
const ATTR = /^(text|nth-child|nth-of-type|href|attr_id|attr__[\w:.-]+)$/;

export function screenOfHash(hash: string): string {
    const h = hash.startsWith("#") ? hash.slice(1) : hash;
    return h.split("/")[0] || "project";
}

const position = (v: unknown) => {
    const n = typeof v === "number" ? v : typeof v === "string" && /^\d+$/.test(v) ? Number(v) : NaN;
    return Number.isInteger(n) && n >= 0 && n <= 999999 ? n : 0;
};

const keptClasses = (classes: unknown[]) =>
    [...new Set(classes.filter((c): c is string => typeof c === "string" && CLASS.test(c) && !FRAMEWORK_CLASS.test(c)))].sort();

const chainPart = (tag: string, classes: string[], nthChild: number, nthOfType: number) =>
    `${tag}${classes.map((c) => "." + c).join("")}:nth-child="${nthChild}"nth-of-type="${nthOfType}"`;

export function chainFromElements(elements: unknown[]): string {
    const parts: string[] = [];
    for (const el of elements) {
        if (!el || typeof el !== "object") continue;
        const e = el as Record<string, unknown>;
        const tag = e.tag_name ?? e.tagName;
        if (typeof tag !== "string" || !TAG.test(tag)) continue;
        const raw = Array.isArray(e.attr__class)
            ? e.attr__class
            : Array.isArray(e.classes)
              ? e.classes
              : typeof e.attr__class === "string"
                ? e.attr__class.split(/\s+/)
                : [];
        parts.push(chainPart(tag, keptClasses(raw), position(e.nth_child), position(e.nth_of_type)));
    }
    return parts.join(";");
}

function splitOutsideQuotes(text: string): string[] {
    const out: string[] = [];
    let cur = "";
    let quoted = false;
    for (let i = 0; i < text.length; i++) {
        const c = text[i];
        if (quoted && c === "\\" && i + 1 < text.length) {
            cur += c + text[++i];
            continue;
        }
        if (c === '"') quoted = !quoted;
        if (c === ";" && !quoted) {
            out.push(cur);
            cur = "";
        } else cur += c;
    }
    out.push(cur);
    return out;
}

type Parsed = { ok: true; part: string } | { ok: false; cut: boolean };

function cleanPart(part: string): Parsed {
    const colon = part.indexOf(":");
    if (colon < 0) return { ok: false, cut: true };
    const [tag, ...classes] = part.slice(0, colon).split(".");
    if (!TAG.test(tag)) return { ok: false, cut: false };
    let rest = part.slice(colon + 1);
    const attrs = new Map<string, string>();
    while (rest.length) {
        const eq = rest.indexOf('="');
        if (eq < 0) return { ok: false, cut: true };
        const name = rest.slice(0, eq);
        if (!ATTR.test(name)) return { ok: false, cut: false };
        let i = eq + 2;
        let value = "";
        let closed = false;
        while (i < rest.length) {
            const c = rest[i];
            if (c === "\\" && i + 1 < rest.length) {
                value += rest[i + 1];
                i += 2;
                continue;
            }
            if (c === '"') {
                closed = true;
                i++;
                break;
            }
            value += c;
            i++;
        }
        if (!closed) return { ok: false, cut: true };
        attrs.set(name, value);
        rest = rest.slice(i);
    }
    const whole = (v: string | undefined) => (v !== undefined && /^\d+$/.test(v) ? Number(v) : null);
    const nc = whole(attrs.get("nth-child"));
    const nt = whole(attrs.get("nth-of-type"));
    if (nc === null || nt === null) return { ok: false, cut: false };
    return { ok: true, part: chainPart(tag, keptClasses(classes), position(nc), position(nt)) };
}

// A chain text that names anything outside the allowed attributes becomes empty as a whole.
export function cleanChain(chain: string): string {
    if (!chain) return "";
    const parts = splitOutsideQuotes(chain);
    const out: string[] = [];
    for (let i = 0; i < parts.length; i++) {
        const r = cleanPart(parts[i]);
        if (r.ok) {
            out.push(r.part);
            continue;
        }
        if (r.cut && i === parts.length - 1) continue;
        return "";
    }
    return out.join(";");
}

function keepPerson(set: unknown): Record<string, unknown> | undefined {
    if (!set || typeof set !== "object") return undefined;
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(set)) if (PERSON_KEPT.has(k)) out[k] = v;
    return out;
}

export function rewriteEvent<T extends CaptureLike>(event: T, state: RewriteState): T {
    const props: Record<string, unknown> = { ...(event.properties ?? {}) };
    if (state.sessionId) props.$session_id = state.sessionId;
    Object.assign(props, state.scope, state.tags);
    props.route = state.screen;
    if ("$current_url" in props) props.$current_url = `app://studio/${state.screen}`;
    for (const k of DROPPED_ADDRESS_PROPERTIES) delete props[k];
    if (Array.isArray(props.$elements)) props.$elements_chain = chainFromElements(props.$elements);
    else if (typeof props.$elements_chain === "string") props.$elements_chain = cleanChain(props.$elements_chain);
    delete props.$elements;
    for (const k of ["$set", "$set_once"]) {
        if (k in props) props[k] = keepPerson(props[k]) ?? {};
    }
    const out: T = { ...event, properties: props };
    if (event.$set !== undefined) out.$set = keepPerson(event.$set);
    if (event.$set_once !== undefined) out.$set_once = keepPerson(event.$set_once);
    return out;
}
