// Where the focus goes after an action takes its control away, by the keyboard alone, against the
// stand-in: one row per action, naming the element focused after it. It goes to what replaced the
// control (the next finding, the card of the fix applied, the provider's connected row) or to the
// screen's heading; never left on the page's body, and never on a control that would undo the step.
import { join } from "node:path";
import { createAxe } from "./axe.mjs";
import { launchChromium } from "./chromium.mjs";
import { startFakeStudio } from "./fake_studio.mjs";
import { pressByKeyboard, tabTo } from "./keys.mjs";

// The focused element, as a screen reader would place the user.
const focused = (page) =>
    page.evaluate(() => {
        const el = document.activeElement;
        if (!el || el === document.body) return { tag: "body", name: "", control: false, region: null, dialog: null };
        return {
            tag: el.tagName.toLowerCase(),
            name: (el.getAttribute("aria-label") ?? el.textContent ?? "").replace(/\s+/g, " ").trim().slice(0, 80),
            control: el.matches("button, a[href], input, select, textarea, summary"),
            region: el.closest("section[aria-label], [role=region]")?.getAttribute("aria-label") ?? null,
            dialog: el.closest("[role=dialog]")?.querySelector("h2")?.textContent.trim() ?? null,
        };
    });

// Waits (a little) for the focus to land where `wanted` says, then reports where it is.
async function landed(page, wanted) {
    for (let i = 0; i < 50; i++) {
        const f = await focused(page);
        if (wanted(f)) return f;
        await page.waitForTimeout(100);
    }
    return focused(page);
}

export async function runFocusTable({ studio, commands, fixture, token, project, dist, artifacts, emit, check }) {
    const base = studio.base;
    const projectName = project.split("/").filter(Boolean).pop();
    const table = [];
    // The screens the rows end on, checked by axe as they stand.
    const axe = createAxe();
    const row = (action, wants, f, ok) =>
        table.push({
            action,
            wants,
            got: `${f.tag}${f.control ? " (a control)" : ""} "${f.name}"${f.region ? ` in ${f.region}` : ""}${f.dialog ? ` in the dialog ${f.dialog}` : ""}`,
            ok,
        });

    const restore = [];
    const swap = (name, handler) => {
        const had = Object.prototype.hasOwnProperty.call(commands, name) ? commands[name] : undefined;
        restore.push(() => (had === undefined ? delete commands[name] : (commands[name] = had)));
        commands[name] = handler;
    };
    fixture.decided.clear();
    fixture.applied.clear();
    const browser = await launchChromium();
    try {
        const page = await browser.context.newPage();
        await page.goto(`${base}/?token=${token}#component/cart/misbehavior`);
        const pager = page.getByRole("group", { name: "Findings" });
        await pager.waitFor({ timeout: 15000 });
        const toCard = async (button) => {
            for (let i = 0; i < 5 && !(await page.getByRole("button", { name: button, exact: true }).count()); i++) {
                await pager.getByRole("button", { name: "Next finding" }).click();
            }
        };

        // Dismiss, through its dialog: the next finding's card.
        await toCard("Dismiss");
        await pressByKeyboard(page, page.getByRole("button", { name: "Dismiss", exact: true }));
        const ask = page.getByRole("dialog", { name: "Dismiss this bug?" });
        await ask.getByRole("textbox").waitFor({ timeout: 5000 });
        await tabTo(page, ask.getByRole("textbox"));
        await page.keyboard.type("The price API rounds per line on purpose.");
        await pressByKeyboard(page, ask.getByRole("button", { name: "Dismiss", exact: true }));
        await ask.waitFor({ state: "detached", timeout: 10000 });
        {
            const wanted = (f) => f.tag === "article" && f.region === "Findings panel";
            const f = await landed(page, wanted);
            row("Dismiss", "the next finding's card", f, wanted(f));
        }

        // Apply fix: the card of the fix, in the resolved lane it went to.
        await toCard("Apply fix");
        await pressByKeyboard(page, page.getByRole("button", { name: "Apply fix", exact: true }));
        {
            const wanted = (f) => f.tag === "article" && f.region === "Resolved";
            const f = await landed(page, wanted);
            row("Apply fix", "the fix's card in the resolved lane", f, wanted(f));
        }
        await axe.scan(page, "Misbehavior with the applied fix resolved");

        // Propose fixes: the run starts and the step leaves the section's head.
        const report = commands.load_component_report;
        swap("load_component_report", (a) => ({ ...report(a), triageDue: 0, unfixedBugs: 1 }));
        const fixRun = { id: "fix1", kind: "fixing", tool: "loops", component: "cart", repoDir: project, returnHash: "#component/cart/misbehavior" };
        swap("component_fix_start", () => {
            emit("task-update", {
                ...fixRun,
                status: "running",
                startedAt: Date.now(),
                todos: [{ id: "1", subject: "Propose fixes", status: "in_progress", loop: "fixing" }],
            });
            return 51;
        });
        fixture.applied.clear();
        await page.reload();
        const propose = page.getByRole("button", { name: "Propose fixes", exact: true });
        await propose.waitFor({ timeout: 15000 });
        await pressByKeyboard(page, propose);
        {
            const wanted = (f) => f.tag === "h1" && f.name === "Cart";
            const f = await landed(page, wanted);
            row("Propose fixes", 'the component\'s heading "Cart"', f, wanted(f));
        }
        emit("task-update", { ...fixRun, status: "stopped" });
        restore.splice(0).forEach((r) => r());

        // The models prompt a scan asks first, with no provider signed in and nowhere chosen to
        // keep sign-ins: "Use an API key" gives the provider's connected row (not its "Sign
        // out"); then its Continue, the scan screen's heading.
        swap("loops_login", () => {
            setTimeout(() => emit("loops-login", { loginId: "L1", requestId: "R1", prompt: { type: "secret", message: "API key" } }), 50);
            return "L1";
        });
        const providers = commands.loops_providers;
        let signedIn = false;
        let store = null;
        swap("loops_providers", (a) => {
            const list = providers(a);
            return { ...list, store, providers: list.providers.map((p) => ({ ...p, configured: p.id === "openai" && signedIn })) };
        });
        swap("loops_credential_store_set", (a) => {
            store = a.choice;
            return null;
        });
        swap("loops_login_answer", () => {
            signedIn = true;
            setTimeout(() => emit("loops-login", { loginId: "L1", ended: "ok" }), 50);
            return null;
        });
        swap("loops_login_cancel", () => null);
        const models = commands.loops_models;
        let chosen = {};
        swap("loops_models", (a) => ({ ...models(a), chosen, recommended: {} }));
        swap("loops_models_set", (a) => {
            chosen = { cheap: a.cheap, complex: a.complex };
            return null;
        });
        await page.goto(`${base}/#scan/scope`);
        const start = page.getByRole("region", { name: "What do you want to model?" });
        await start.getByRole("button", { name: /Full scan/ }).click();
        await start.getByRole("checkbox", { name: "Scan src" }).waitFor({ timeout: 15000 });
        await start.getByRole("button", { name: "Start scan" }).click();
        const prompt = page.getByRole("dialog", { name: "Before this run: your models" });
        // Where the sign-ins are kept, chosen first: the prompt stays on its sign-in step after one.
        await prompt.getByRole("button", { name: "Keep them in Studio" }).click();
        const openai = prompt.locator(".prov-row", { hasText: "OpenAI" });
        await pressByKeyboard(page, openai.getByRole("button", { name: "Use an API key" }));
        const signIn = page.getByRole("dialog", { name: "Sign in to OpenAI" });
        const key = signIn.getByLabel("API key");
        await key.waitFor({ timeout: 10000 });
        await tabTo(page, key);
        await page.keyboard.type("sk-test");
        await page.keyboard.press("Enter");
        await signIn.waitFor({ state: "detached", timeout: 10000 });
        {
            const wanted = (f) => !f.control && f.dialog === "Before this run: your models" && /^OpenAI Connected/.test(f.name);
            const f = await landed(page, wanted);
            row("Use an API key", 'the provider\'s row "OpenAI Connected" in the prompt', f, wanted(f));
        }
        await axe.scan(page, "the models prompt with a provider connected");
        await prompt.getByRole("button", { name: "Next" }).click();
        await prompt.getByRole("combobox", { name: "Cheap tasks" }).selectOption("anthropic/haiku");
        await prompt.getByRole("combobox", { name: "Complex tasks" }).selectOption("anthropic/opus");
        const go = prompt.getByRole("button", { name: "Continue" });
        await page.waitForFunction(() => [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Continue" && !b.disabled), null, {
            polling: 100,
            timeout: 10000,
        });
        await pressByKeyboard(page, go);
        await prompt.waitFor({ state: "detached", timeout: 10000 });
        {
            const wanted = (f) => f.tag === "h1" && f.region === "Scan";
            const f = await landed(page, wanted);
            row("the models prompt's Continue", "the scan screen's heading", f, wanted(f));
        }
        restore.splice(0).forEach((r) => r());

        // The scan ends with the focus in its strip, which leaves: "Scan complete".
        const scan = { id: "scan2", kind: "survey", tool: "loops", component: "__new__", stage: "survey", repoDir: project, startedAt: Date.now() };
        emit("task-update", { ...scan, status: "running", todos: [{ id: "1", subject: "Read the code", status: "in_progress", loop: "scan" }] });
        const strip = page.getByRole("region", { name: "Running scan" });
        await strip.waitFor({ timeout: 10000 });
        await tabTo(page, strip.locator("button.chip"));
        emit("task-update", { ...scan, status: "done", todos: [{ id: "1", subject: "Read the code", status: "completed", loop: "scan" }] });
        await strip.waitFor({ state: "detached", timeout: 10000 });
        {
            const wanted = (f) => f.tag === "h1" && f.name === "Scan complete";
            const f = await landed(page, wanted);
            row("Scan complete", 'the heading "Scan complete"', f, wanted(f));
        }
        await axe.scan(page, "Scan complete");

        // The trust prompt's "Open a different folder", asked as the page opens about the folder
        // the program was started in: the workspaces screen's heading.
        const workspace = commands.workspaces_current;
        swap("workspaces_current", (a) => ({ ...workspace(a), focus: null }));
        const trustStatus = commands.workspace_trust_status;
        swap("workspace_trust_status", (a) => (a.dir ? trustStatus(a) : { dir: "/srv/demo", name: "demo", trusted: false }));
        await page.reload();
        const trust = page.getByRole("dialog", { name: "Do you trust this project?" });
        await trust.waitFor({ timeout: 15000 });
        await pressByKeyboard(page, trust.getByRole("button", { name: "Open a different folder" }));
        await trust.waitFor({ state: "detached", timeout: 10000 });
        {
            const wanted = (f) => f.tag === "h1" && f.name === "Workspaces";
            const f = await landed(page, wanted);
            row("the trust prompt's Open a different folder", 'the heading "Workspaces"', f, wanted(f));
        }
        await axe.scan(page, "workspaces after the trust prompt");
    } catch (e) {
        // Where it stood, for the failure's reader.
        for (const p of browser.context.pages())
            await p.screenshot({ path: join(artifacts, "browser-focus-table-failed.png"), fullPage: true }).catch(() => {});
        check("focus table: its rows ran to their end", false, String(e?.stack ?? e));
    } finally {
        restore.splice(0).forEach((r) => r());
        fixture.decided.clear();
        fixture.applied.clear();
        await browser.close();
    }

    // The e-mail sign-in's code: the application's screen heading.
    {
        let signedIn = false;
        const signin = await startFakeStudio({
            dist,
            token: "c0de",
            commands: {
                ...commands,
                features: () => ({}),
                auth_status: () => (signedIn ? commands.auth_status() : { state: "logged_out", termsUrl: "https://tavix.dev/terms" }),
                auth_email_start: () => null,
                auth_email_login: () => {
                    signedIn = true;
                    return commands.auth_status();
                },
            },
        });
        const other = await launchChromium();
        try {
            const page = await other.context.newPage();
            await page.goto(`${signin.base}/?token=c0de`);
            const dialog = page.getByRole("dialog", { name: "Sign in to Tavix Studio" });
            await tabTo(page, dialog.getByRole("checkbox"));
            await page.keyboard.press("Space");
            await pressByKeyboard(page, dialog.getByRole("button", { name: "Continue with email" }));
            const address = dialog.getByRole("textbox", { name: "Email address" });
            await tabTo(page, address);
            await page.keyboard.type("ada@example.com");
            await pressByKeyboard(page, dialog.getByRole("button", { name: "Email me a sign-in code" }));
            const code = dialog.getByRole("textbox", { name: "Sign-in code" });
            await tabTo(page, code);
            await page.keyboard.type("123456");
            await pressByKeyboard(page, dialog.getByRole("button", { name: "Sign in", exact: true }));
            await page.getByRole("navigation", { name: "Workspace navigation" }).waitFor({ timeout: 15000 });
            const wanted = (f) => f.tag === "h1" && f.name === projectName;
            const f = await landed(page, wanted);
            row("the sign-in code's Sign in", `the project screen's heading "${projectName}"`, f, wanted(f));
            const lacking = [...new Set(signin.lacking)];
            check("focus table: the sign-in stand-in answered every command the page sent", lacking.length === 0, lacking.join(", "));
        } catch (e) {
            check("focus table: the sign-in row ran to its end", false, String(e?.stack ?? e));
        } finally {
            await other.close();
            await signin.close();
        }
    }

    check("focus table: axe finds nothing on the screens its rows end on", axe.found.length === 0, axe.found.join("\n  "));
    for (const r of table) console.log(`[web] focus after ${r.action}: ${r.got}`);
    const wrong = table.filter((r) => !r.ok);
    check(
        "focus table: after each action that takes its control away the focus lands on what replaced it or the screen's heading",
        table.length === 8 && wrong.length === 0,
        wrong.map((r) => `${r.action}: wanted ${r.wants}, got ${r.got}`).join(" | ") || `${table.length} rows`,
    );
}
