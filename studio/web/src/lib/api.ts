// The command clients: one method per command the views use. Views never build command names;
// each method's command, argument keys and defaults come from the generated table, and this file
// adds only behaviour: the dialogs the page shows itself, and the client of a findings file.
import { confirmInPage, pickInPage } from "./dialogs";
import { focusOrigin } from "./focusTrap";
import type { DelegateToPage } from "./generated/command_answers";
import type { CommandAnswers, CommandName } from "./generated/commands";
import { API_COMMANDS, WORKSPACE_COMMANDS, type Api, type CommandCall, type CommandRow, type WorkspacesApi } from "./generated/client";
import { InvokeError, invokeCommand as defaultInvoke } from "./transport";

export type { Api, PassedThrough, WorkspacesApi } from "./generated/client";
export type ApiMethod = keyof Api;

type Invoke = (name: string, args?: Record<string, unknown>) => Promise<unknown>;
type Sender = (...values: unknown[]) => Promise<unknown>;

// The argument object of one call: the row's keys in order, each with the caller's value in
// its position, or the row's default when the caller gave none; a key with neither is not sent.
function buildArgs(row: CommandCall & Pick<CommandRow, "defaults">, values: readonly unknown[]): Record<string, unknown> {
    const args: Record<string, unknown> = {};
    row.keys.forEach((key, i) => {
        let value = values[i];
        if (value === undefined && row.defaults && Object.hasOwn(row.defaults, key)) value = row.defaults[key];
        if (value !== undefined) args[key] = value;
    });
    return args;
}

function send(invoke: Invoke, call: CommandCall & Pick<CommandRow, "defaults">): Sender {
    return (...values) => invoke(call.command, buildArgs(call, values));
}

function methodsOf(table: Readonly<Record<string, CommandRow>>, invoke: Invoke): Record<string, Sender> {
    const out: Record<string, Sender> = {};
    for (const [method, row] of Object.entries(table)) out[method] = send(invoke, row);
    return out;
}

export function isDelegate(answer: unknown): answer is DelegateToPage {
    return answer !== null && typeof answer === "object" && (answer as { delegate?: unknown }).delegate === true;
}

export interface PageActions {
    confirm: typeof confirmInPage;
    pick: typeof pickInPage;
    // Opens an address in a new browsing context without an opener.
    openWindow(url: string): void;
}

export const pageActions: PageActions = {
    confirm: confirmInPage,
    pick: pickInPage,
    openWindow: (url) => {
        window.open(url, "_blank", "noopener,noreferrer");
    },
};

// The methods as the program answers them, before the page shows a dialog it delegated.
type Sent = {
    [M in keyof Api]: (...values: Parameters<Api[M]>) => Promise<CommandAnswers[(typeof API_COMMANDS)[M]["command"]]>;
};

export function createApi(invoke: Invoke = defaultInvoke, page: PageActions = pageActions): Api {
    const first = methodsOf(API_COMMANDS, invoke) as unknown as Sent;
    // The command that completes a dialog the page showed itself, and its answer.
    const complete = <C extends CommandName>(row: { followUp: CommandCall & { command: C } }, ...values: unknown[]) =>
        send(invoke, row.followUp)(...values) as Promise<CommandAnswers[C]>;
    const api = { ...first } as unknown as Api;
    // Each dialog the page shows for the program gives the focus back to what had it when the
    // method was called, taken before the program is asked.
    api.pickFolder = async () => {
        const origin = focusOrigin();
        const answer = await first.pickFolder();
        return isDelegate(answer) ? page.pick({ form: "folder", title: "Choose a folder" }, origin) : answer;
    };
    api.confirmDialog = async (message) => {
        const origin = focusOrigin();
        const answer = await first.confirmDialog(message);
        return isDelegate(answer) ? page.confirm(message, origin) : answer;
    };
    api.componentTestFileAdd = async (repoDir, key) => {
        const origin = focusOrigin();
        const answer = await first.componentTestFileAdd(repoDir, key);
        if (!isDelegate(answer)) return answer;
        const path = await page.pick({ form: "file", title: "Add a test file" }, origin);
        return path === null ? null : complete(API_COMMANDS.componentTestFileAdd, repoDir, key, path);
    };
    api.componentExportDialog = async (repoDir, key) => {
        const origin = focusOrigin();
        const answer = await first.componentExportDialog(repoDir, key);
        if (!isDelegate(answer)) return answer;
        const dest = await page.pick(
            {
                form: "save",
                title: "Export component report",
                proposed: `findings-${key}.json`,
                extensions: ["json"],
            },
            origin,
        );
        return dest === null ? null : complete(API_COMMANDS.componentExportDialog, repoDir, key, dest);
    };
    api.importsAddDialog = async (repoDir) => {
        const origin = focusOrigin();
        const answer = await first.importsAddDialog(repoDir);
        if (!isDelegate(answer)) return answer;
        const path = await page.pick({ form: "file", title: "Import component report", extensions: ["json"] }, origin);
        return path === null ? null : complete(API_COMMANDS.importsAddDialog, repoDir, path);
    };
    // Opened either way: by the program, or here with the link it answered.
    api.openUrl = async (url) => {
        const answer = await first.openUrl(url);
        if (isDelegate(answer) && typeof answer.url === "string") page.openWindow(answer.url);
        return null;
    };
    return api;
}

export function createWorkspacesApi(invoke: Invoke = defaultInvoke): WorkspacesApi {
    return methodsOf(WORKSPACE_COMMANDS, invoke) as unknown as WorkspacesApi;
}

// The client for a findings file opened from another run: only the methods marked to pass do.
export function readOnly(of: Api): Api {
    const out: Record<string, unknown> = { ...of };
    for (const [method, row] of Object.entries(API_COMMANDS) as Array<[ApiMethod, CommandRow]>) {
        if (row.readOnlyPass) continue;
        out[method] = () =>
            Promise.reject(
                new InvokeError(
                    row.command,
                    `"${method}" is not available while viewing a findings file because it is a snapshot of ` +
                        "another run. Open the component in its own project to act on it.",
                ),
            );
    }
    return out as unknown as Api;
}

// The page's clients, over the page's transport.
export const api: Api = createApi((name, args) => defaultInvoke(name, args));
export const workspacesApi: WorkspacesApi = createWorkspacesApi((name, args) => defaultInvoke(name, args));
export const readOnlyApi: Api = readOnly(api);
