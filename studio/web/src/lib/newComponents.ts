// The components that arrived since the user last looked, per project (local storage).
import { writable } from "svelte/store";
import { readKeySet, writeKeySet } from "./storage";

export const newComponentsKey = (dir: string) => `tavix-studio.new-components.${dir}`;
// Bumped on every change, so views read the stored set again.
export const newComponentsChanged = writable(0);

export function addNew(dir: string, keys: string[]): void {
    if (!keys.length) return;
    const k = newComponentsKey(dir);
    writeKeySet(k, new Set([...readKeySet(k), ...keys]));
    newComponentsChanged.update((n) => n + 1);
}

export function markSeen(dir: string | null, key: string | null): void {
    if (!dir || !key) return;
    const k = newComponentsKey(dir);
    const set = readKeySet(k);
    if (!set.has(key)) return;
    set.delete(key);
    writeKeySet(k, set);
    newComponentsChanged.update((n) => n + 1);
}
