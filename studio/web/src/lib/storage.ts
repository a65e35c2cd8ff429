// Browser storage, wrapped: a storage failure reads as "nothing stored" and a failed write is
// ignored. Every key of the page starts with "tavix-studio." (local storage), except the
// per-project component choice in session storage.
export const KEY_PREFIX = "tavix-studio.";

function local(): Storage | null {
    try {
        return globalThis.localStorage ?? null;
    } catch {
        return null;
    }
}

export function readKey(key: string, store: Storage | null = local()): string | null {
    try {
        return store ? store.getItem(key) : null;
    } catch {
        return null;
    }
}

export function writeKey(key: string, value: string, store: Storage | null = local()): void {
    try {
        store?.setItem(key, value);
    } catch {
        // full or refused: the setting is simply not remembered
    }
}

export function readKeySet(key: string, store: Storage | null = local()): Set<string> {
    const text = readKey(key, store);
    if (text === null) return new Set();
    try {
        const parsed: unknown = JSON.parse(text);
        if (!Array.isArray(parsed)) return new Set();
        return new Set(parsed.filter((x): x is string => typeof x === "string"));
    } catch {
        return new Set();
    }
}

export function writeKeySet(key: string, set: Iterable<string>, store: Storage | null = local()): void {
    writeKey(key, JSON.stringify([...set]), store);
}

export function sessionStore(): Storage | null {
    try {
        return globalThis.sessionStorage ?? null;
    } catch {
        return null;
    }
}
