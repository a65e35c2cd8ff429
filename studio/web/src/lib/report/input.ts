// The report's input and the readers of a member that may be missing or of another type.
import type { Card as BundleCard, ComponentPage, FindingVerdict } from "../generated/views";

// What the report reads: a component page (`ComponentPage`, the component bundle with what
// studio/core/loops_view/page.cpp adds), possibly of an older program: members missing, and a
// card's decision as the bare decision word.
export type PageCard = Omit<BundleCard, "decision"> & { decision?: FindingVerdict | string };
export type BundleInput = Partial<Omit<ComponentPage, "suggestions">> & { suggestions?: PageCard[] };

export const isObj = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === "object" && !Array.isArray(v);
export const list = <T = unknown>(v: readonly T[] | null | undefined | unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);
export const text = (v: unknown): string | null => {
    if (typeof v !== "string") return null;
    const t = v.trim();
    return t ? t : null;
};
export const orNull = <T>(v: T | undefined): T | null => (v === undefined ? null : v);
