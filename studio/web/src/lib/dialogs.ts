// The page's own dialogs, shown only when the program answers that it cannot show a native
// one (the delegate answer). One dialog at a time; the view renders `openDialog`.
import { writable, get } from "svelte/store";
import type { Api } from "./api";
import type { DirEntry, DirListing } from "./generated/command_answers";
import { focusOrigin } from "./focusTrap";

export type PickerForm = "folder" | "file" | "save";

export interface PickerOptions {
    form: PickerForm;
    title?: string;
    extensions?: string[];
    proposed?: string;
}

// `returnTo`: the element that gets the focus back when the dialog closes.
export type DialogRequest = { returnTo: HTMLElement | null } & (
    { kind: "confirm"; message: string; settle: (v: boolean) => void } | { kind: "picker"; options: PickerOptions; settle: (v: string | null) => void }
);

export const openDialog = writable<DialogRequest | null>(null);

function show<T>(make: (settle: (v: T) => void) => DialogRequest): Promise<T> {
    return new Promise<T>((resolve) => {
        // A new dialog replaces one still open; the old one settles with no result.
        const previous = get(openDialog);
        if (previous) previous.kind === "confirm" ? previous.settle(false) : previous.settle(null);
        let done = false;
        const request = make((v: T) => {
            if (done) return;
            done = true;
            if (get(openDialog) === request) openDialog.set(null);
            resolve(v);
        });
        openDialog.set(request);
    });
}

// `returnTo` defaults to the element focused now; a caller that waited for the program first
// takes it before it asked (the control that asked may be disabled meanwhile, and Chromium then
// moves the focus to the page's body).
export function confirmInPage(message: string, returnTo: HTMLElement | null = focusOrigin()): Promise<boolean> {
    return show<boolean>((settle) => ({ kind: "confirm", message, settle, returnTo }));
}

export function pickInPage(options: PickerOptions, returnTo: HTMLElement | null = focusOrigin()): Promise<string | null> {
    return show<string | null>((settle) => ({ kind: "picker", options, settle, returnTo }));
}

// Closes whatever is open with no result (Escape, backdrop).
export function dismissDialog(): void {
    const d = get(openDialog);
    if (!d) return;
    if (d.kind === "confirm") d.settle(false);
    else d.settle(null);
}

export const DEFAULT_TITLES: Record<PickerForm, string> = {
    folder: "Choose a folder",
    file: "Choose a file",
    save: "Save",
};
export const PRIMARY_LABELS: Record<PickerForm, string> = {
    folder: "Open this folder",
    file: "Open",
    save: "Save here",
};

// A folder listing as `list_dir` answers it.
export type { DirEntry };
export type Listing = DirListing;

// Whether a picker entry can be chosen or opened.
export function entryEnabled(entry: DirEntry, form: PickerForm, extensions: string[] = []): boolean {
    if (entry.isDir) return true;
    if (form !== "file") return false;
    if (extensions.length === 0) return true;
    const name = entry.name.toLowerCase();
    return extensions.some((ext) => name.endsWith("." + ext.toLowerCase()));
}

// The path the primary button chooses, or an error line to show.
export function primaryChoice(form: PickerForm, field: string, listed: string, fileName: string): { path: string } | { error: string } {
    if (form === "save") {
        const name = fileName.trim();
        if (!name) return { error: "Give the file a name." };
        const folder = listed.replace(/[\\/]+$/, "");
        return { path: folder + "/" + name };
    }
    const typed = field.trim();
    return { path: typed || listed };
}

function messageOf(e: unknown): string {
    return e instanceof Error ? e.message : String(e);
}

// The state behind the path picker: listings through `list_dir`, a typed path through
// `stat_path`. Views render `state` and call the actions.
export class PickerModel {
    readonly state = writable({
        listing: null as Listing | null,
        field: "",
        error: "",
        fileName: "",
    });

    constructor(
        readonly options: PickerOptions,
        private readonly client: Pick<Api, "listDir" | "statPath">,
    ) {
        this.state.update((s) => ({ ...s, fileName: options.proposed ?? "" }));
    }

    async list(path: string | null): Promise<void> {
        // What the user typed while the listing was on its way stays in the field.
        const typed = get(this.state).field;
        try {
            const listing = await this.client.listDir(path);
            this.state.update((s) => ({ ...s, listing, field: s.field === typed ? listing.path : s.field, error: "" }));
        } catch (e) {
            this.state.update((s) => ({ ...s, error: messageOf(e) }));
        }
    }

    up(): Promise<void> {
        const parent = get(this.state).listing?.parent;
        return parent ? this.list(parent) : Promise.resolve();
    }

    // Enter in the path field.
    async enter(): Promise<void> {
        const path = get(this.state).field.trim();
        if (!path) return;
        let isDir = false;
        try {
            const stat = await this.client.statPath(path);
            isDir = stat?.isDir === true;
        } catch {
            isDir = false;
        }
        if (isDir) await this.list(path);
        else this.state.update((s) => ({ ...s, error: `${path} is not a directory on the server.` }));
    }

    primary(): { path: string } | { error: string } {
        const s = get(this.state);
        const choice = primaryChoice(this.options.form, s.field, s.listing?.path ?? "", s.fileName);
        if ("error" in choice) this.state.update((x) => ({ ...x, error: choice.error }));
        return choice;
    }
}
