// The command client: one method per command the views use. Views never build command names.
import { confirmInPage, pickInPage } from "./dialogs";
import { InvokeError, invokeCommand as defaultInvoke } from "./transport";

type Invoke = (name: string, args?: Record<string, unknown>) => Promise<any>;
type Method = (...args: any[]) => Promise<any>;

// Argument keys in order; "key=null" sends null when the caller gives nothing, "key=true"
// sends true. A key the caller leaves undefined is not sent.
const COMMANDS = {
    features: ["features"],
    telemetryStatus: ["telemetry_status"],
    setTelemetryOptOut: ["telemetry_opt_out_set", "optOut"],
    shellCommandStatus: ["shell_command_status"],
    setShellCommand: ["shell_command_set", "installed"],
    mcpPlan: ["mcp_plan"],
    mcpApply: ["mcp_apply", "kind", "remove"],
    componentsList: ["components_list", "repoDir"],
    pipelineGet: ["pipeline_get", "repoDir", "key"],
    pipelineArtifact: ["pipeline_artifact", "repoDir", "key", "artifact"],
    suggestionDecide: ["suggestion_decide", "repoDir", "key", "suggestionId", "decision", "reason=null"],
    applyFix: ["apply_fix", "repoDir", "key", "diagnosis"],
    reproductionDecide: ["reproduction_decide", "repoDir", "key", "subjectKey", "decision", "reason=null"],
    componentTriageStart: ["component_triage_start", "repoDir", "key"],
    componentFixStart: ["component_fix_start", "repoDir", "key"],
    componentBugClose: ["component_bug_close", "repoDir", "key", "issue"],
    componentTriageSettle: ["component_triage_settle", "repoDir", "key", "issue", "keep"],
    testgenStart: ["testgen_start", "repoDir", "key", "families"],
    testRequestsForget: ["test_requests_forget", "repoDir", "key"],
    keptWorkForget: ["kept_work_forget", "repoDir", "key"],
    componentCoverageStart: ["component_coverage_start", "repoDir", "key"],
    componentProofStart: ["component_proof_start", "repoDir", "key"],
    sourceFile: ["source_file", "repoDir", "path"],
    componentRemodel: ["component_remodel", "repoDir", "key"],
    runInvariants: ["run_invariants", "repoDir", "key"],
    invariantTrace: ["invariant_trace", "repoDir", "key", "name", "seed"],
    captureInvariantTrace: ["capture_invariant_trace", "repoDir", "key", "name", "seed", "samples=null", "maxSteps=null"],
    explainInvariantTrace: ["explain_invariant_trace", "repoDir", "key", "name", "seed"],
    explainObservationTrace: ["explain_observation_trace", "repoDir", "key", "name"],
    propertyAdd: ["property_add", "repoDir", "key", "name", "description", "definition"],
    propertyRemove: ["property_remove", "repoDir", "key", "name"],
    pipelineStop: ["pipeline_stop", "repoDir", "key", "pause=true"],
    pipelineGenerate: ["pipeline_generate", "repoDir", "key", "target=null"],
    setupsPaused: ["setups_paused"],
    setupsResumePaused: ["setups_resume_paused", "repoDir"],
    setupPauseDiscard: ["setup_pause_discard", "repoDir", "key"],
    agentRunsLive: ["agent_runs_live"],
    scanScopeGet: ["scan_scope_get", "repoDir"],
    scanScopeSet: ["scan_scope_set", "repoDir", "revision", "path", "selected"],
    scanScopeSetMany: ["scan_scope_set_many", "repoDir", "revision", "changes"],
    scanScopeStart: ["scan_scope_start", "repoDir", "revision"],
    componentAdd: ["component_add", "repoDir", "description"],
    componentRemove: ["component_remove", "repoDir", "key"],
    componentDiscard: ["component_discard", "repoDir", "key"],
    componentRestore: ["component_restore", "repoDir", "key"],
    importsList: ["imports_list", "repoDir"],
    importsOpen: ["imports_open", "repoDir", "name"],
    projectExport: ["loops_project_export", "repoDir", "dest"],
    projectImport: ["loops_project_import", "repoDir", "source"],
    projectSync: ["project_sync", "repoDir", "replaceLocal"],
    projectServerStatus: ["project_server_status", "repoDir"],
    projectShareAgain: ["project_share_again", "repoDir"],
    componentMap: ["component_map", "repoDir"],
    unexpectedFindings: ["unexpected_findings", "repoDir", "key=null"],
    taskStop: ["task_stop", "id"],
    taskDismiss: ["task_dismiss", "id"],
    tasksGet: ["tasks_get"],
    observationAdd: ["observation_add", "repoDir", "key", "name", "description", "definition"],
    locateTestSource: ["locate_test_source", "repoDir", "name", "path=null"],
    bugReport: ["bug_report", "description", "name", "email"],
    workspaceRecent: ["workspace_recent"],
    workspaceTrustStatus: ["workspace_trust_status", "dir"],
    workspaceTrust: ["workspace_trust", "dir"],
    workspaceTrustDecline: ["workspace_trust_decline"],
    loopsTaskRestart: ["loops_task_restart", "id", "folders"],
    loopsChecked: ["loops_checked", "repoDir"],
    loopsCheckNow: ["loops_check_now", "repoDir"],
    loopsScanDrift: ["loops_scan_drift", "repoDir"],
    projectCheckout: ["project_checkout", "repoDir"],
    projectInGit: ["project_in_git", "repoDir"],
    // Sent for the other screens' stores: the report, zoom, the path picker, analytics, sign-in,
    // usage, providers and models, resources, run questions, folders, the legacy prompt, the demo.
    loadComponentReport: ["load_component_report", "repoDir", "key"],
    setZoomPercent: ["set_zoom_percent", "percent"],
    listDir: ["list_dir", "path"],
    statPath: ["stat_path", "path"],
    telemetryScope: ["telemetry_scope", "repoDir", "key"],
    authStatus: ["auth_status"],
    authLogin: ["auth_login", "termsAccepted"],
    authLoginPaste: ["auth_login_paste", "url"],
    authLoginCancel: ["auth_login_cancel"],
    authEmailStart: ["auth_email_start", "email"],
    authEmailLogin: ["auth_email_login", "email", "code", "termsAccepted"],
    authLogout: ["auth_logout"],
    usageReport: ["usage_report", "repoDir"],
    usageLimitGet: ["usage_limit_get"],
    usageLimitSet: ["usage_limit_set", "amountUsd", "period", "warnAtPercent"],
    loopsProviders: ["loops_providers"],
    loopsCredentialStoreSet: ["loops_credential_store_set", "choice"],
    loopsLogin: ["loops_login", "providerId", "authType"],
    loopsLoginAnswer: ["loops_login_answer", "requestId", "answer"],
    loopsLoginCancel: ["loops_login_cancel", "loginId"],
    loopsLogout: ["loops_logout", "providerId"],
    loopsModels: ["loops_models"],
    loopsModelsSet: ["loops_models_set", "cheap", "complex"],
    resourceCapsStatus: ["resource_caps_status"],
    resourceCapsSet: ["resource_caps_set", "cpuCores", "memMb", "swapMb", "pressureGuard"],
    agentAsking: ["agent_asking"],
    agentPermissionAnswer: ["agent_permission_answer", "requestId", "answer"],
    loopsPermissionAnswer: ["loops_permission_answer", "id", "requestId", "answer"],
    projectFoldersGet: ["project_folders_get", "repo"],
    projectFolderAdd: ["project_folder_add", "repo", "list", "folder"],
    projectFolderRemove: ["project_folder_remove", "repo", "list", "folder"],
    legacyProjectState: ["legacy_project_state", "repoDir", "recheck"],
    mockScenario: ["mock_scenario", "name", "repoDir"],
} as const;

const WORKSPACE_COMMANDS = {
    current: ["workspaces_current"],
    open: ["workspaces_open", "id"],
    openFolder: ["workspaces_open_folder", "dir"],
    focus: ["project_focus", "dir"],
    list: ["workspaces_list"],
    create: ["workspaces_create", "dir"],
    rename: ["workspaces_rename", "id", "name"],
    addProject: ["workspaces_add_project", "id", "dir"],
    removeProject: ["workspaces_remove_project", "id", "dir"],
    remove: ["workspaces_delete", "id"],
} as const;

// The methods whose command may answer that the page must show the dialog itself.
const DELEGATING = ["pickFolder", "confirmDialog", "componentTestFileAdd", "componentExportDialog", "importsAddDialog", "openUrl"] as const;

export type ApiMethod = keyof typeof COMMANDS | (typeof DELEGATING)[number];
export type Api = Record<ApiMethod, Method>;
export type WorkspacesApi = Record<keyof typeof WORKSPACE_COMMANDS, Method>;

export function commandOf(method: ApiMethod): string {
    const row = (COMMANDS as Record<string, readonly string[]>)[method];
    if (row) return row[0];
    return {
        pickFolder: "pick_folder",
        confirmDialog: "confirm_dialog",
        componentTestFileAdd: "component_test_file_add_dialog",
        componentExportDialog: "component_export_dialog",
        importsAddDialog: "imports_add_dialog",
        openUrl: "open_url",
    }[method as (typeof DELEGATING)[number]];
}

export function buildArgs(keys: readonly string[], values: unknown[]): Record<string, unknown> {
    const args: Record<string, unknown> = {};
    keys.forEach((spec, i) => {
        const [key, fallback] = spec.split("=");
        let value = values[i];
        if (value === undefined && fallback !== undefined) value = JSON.parse(fallback);
        if (value !== undefined) args[key] = value;
    });
    return args;
}

function methodsOf(table: Record<string, readonly string[]>, invoke: Invoke): Record<string, Method> {
    const out: Record<string, Method> = {};
    for (const [method, [command, ...keys]] of Object.entries(table)) {
        out[method] = (...values: unknown[]) => invoke(command, buildArgs(keys, values));
    }
    return out;
}

export function isDelegate(answer: unknown): answer is { delegate: true; url?: string } {
    return answer !== null && typeof answer === "object" && (answer as { delegate?: unknown }).delegate === true;
}

export interface PageActions {
    confirm(message: string): Promise<boolean>;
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

export function createApi(invoke: Invoke = defaultInvoke, page: PageActions = pageActions): Api {
    const api = methodsOf(COMMANDS, invoke) as Api;
    api.pickFolder = async () => {
        const answer = await invoke("pick_folder", {});
        return isDelegate(answer) ? page.pick({ form: "folder", title: "Choose a folder" }) : answer;
    };
    api.confirmDialog = async (message: string) => {
        const answer = await invoke("confirm_dialog", { message });
        return isDelegate(answer) ? page.confirm(message) : answer;
    };
    api.componentTestFileAdd = async (repoDir: string, key: string) => {
        const answer = await invoke("component_test_file_add_dialog", { repoDir, key });
        if (!isDelegate(answer)) return answer;
        const path = await page.pick({ form: "file", title: "Add a test file" });
        return path === null ? null : invoke("component_test_file_add", { repoDir, key, path });
    };
    api.componentExportDialog = async (repoDir: string, key: string) => {
        const answer = await invoke("component_export_dialog", { repoDir, key });
        if (!isDelegate(answer)) return answer;
        const dest = await page.pick({
            form: "save",
            title: "Export component report",
            proposed: `findings-${key}.json`,
            extensions: ["json"],
        });
        return dest === null ? null : invoke("component_export", { repoDir, key, dest });
    };
    api.importsAddDialog = async (repoDir: string) => {
        const answer = await invoke("imports_add_dialog", { repoDir });
        if (!isDelegate(answer)) return answer;
        const path = await page.pick({ form: "file", title: "Import component report", extensions: ["json"] });
        return path === null ? null : invoke("imports_add", { repoDir, path });
    };
    api.openUrl = async (url: string) => {
        const answer = await invoke("open_url", { url });
        if (isDelegate(answer) && typeof answer.url === "string") page.openWindow(answer.url);
        return answer;
    };
    return api;
}

export function createWorkspacesApi(invoke: Invoke = defaultInvoke): WorkspacesApi {
    return methodsOf(WORKSPACE_COMMANDS, invoke) as WorkspacesApi;
}

const READ_ONLY_PASS = new Set<ApiMethod>(["pipelineGet", "componentsList", "openUrl", "invariantTrace"]);

// The client for a findings file opened from another run: only reads pass.
export function readOnly(of: Api): Api {
    const out = {} as Api;
    for (const method of Object.keys(of) as ApiMethod[]) {
        out[method] = READ_ONLY_PASS.has(method)
            ? of[method]
            : () =>
                  Promise.reject(
                      new InvokeError(
                          commandOf(method),
                          `"${method}" is not available while viewing a findings file because it is a snapshot of ` +
                              "another run. Open the component in its own project to act on it.",
                      ),
                  );
    }
    return out;
}

// The page's clients, over the page's transport.
export const api: Api = createApi((name, args) => defaultInvoke(name, args));
export const workspacesApi: WorkspacesApi = createWorkspacesApi((name, args) => defaultInvoke(name, args));
export const readOnlyApi: Api = readOnly(api);
