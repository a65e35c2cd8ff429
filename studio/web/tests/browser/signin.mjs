// The sign-in screen as a signed-out user first sees it, against its own loopback stand-in:
// the terms box sits beside its words, behind the dialog lies a blurred, inert picture of the
// application rather than an empty field, and by the keyboard alone the e-mail sign-in's steps
// keep the focus inside the dialog.
import { join } from "node:path";
import { launchChromium } from "./chromium.mjs";
import { startFakeStudio } from "./fake_studio.mjs";
import { focusInDialog, pressByKeyboard, tabTo } from "./keys.mjs";

export async function runSignIn({ dist, artifacts, check }) {
    const token = "s1gn-1n";
    const studio = await startFakeStudio({
        dist,
        token,
        commands: {
            features: () => ({}),
            auth_status: () => ({ state: "logged_out", termsUrl: "https://tavix.dev/terms" }),
            auth_email_start: () => null,
        },
    });
    const browser = await launchChromium();
    try {
        const page = await browser.context.newPage();
        await page.goto(`${studio.base}/?token=${token}`);
        const dialog = page.getByRole("dialog", { name: "Sign in to Tavix Studio" });
        await dialog.waitFor({ timeout: 30000 });
        const box = dialog.getByRole("checkbox");
        const b = await box.boundingBox();
        // Where the words "I accept" begin.
        const words = await dialog.locator(".signin-terms").evaluate((label) => {
            const text = [...label.childNodes].find((n) => n.nodeType === 3 && n.textContent.trim());
            const r = document.createRange();
            r.selectNodeContents(text);
            const x = r.getClientRects()[0];
            return { left: x.left, top: x.top, bottom: x.bottom };
        });
        check("sign-in: the terms check box is box-sized", b && b.width < 40, JSON.stringify(b));
        check(
            "sign-in: the terms check box shares its line with its words",
            b && words.left - (b.x + b.width) < 24 && words.top < b.y + b.height && words.bottom > b.y,
            JSON.stringify({ b, words }),
        );
        const behind = page.locator(".signin-behind");
        const look = await behind.evaluate((el) => ({
            inert: el.inert,
            hidden: el.getAttribute("aria-hidden"),
            filter: getComputedStyle(el).filter,
            parts: [...el.querySelectorAll("*")].filter((c) => c.getBoundingClientRect().width > 20 && c.getBoundingClientRect().height > 8).length,
            side: el.querySelector(".shell-picture-side")?.getBoundingClientRect().width ?? 0,
        }));
        check("sign-in: the backdrop is blurred and inert", look.inert && look.hidden === "true" && /blur/.test(look.filter), JSON.stringify(look));
        check("sign-in: the backdrop pictures the application (a sidebar beside the main column)", look.side > 150 && look.parts >= 8, JSON.stringify(look));
        await page.screenshot({ path: join(artifacts, "browser-signin.png") });

        // The e-mail sign-in by the keyboard alone: each step's button replaces the step, and the
        // focus goes on to what replaced it, inside the dialog.
        const steps = [];
        await tabTo(page, box);
        await page.keyboard.press("Space");
        await pressByKeyboard(page, dialog.getByRole("button", { name: "Continue with email" }));
        const address = dialog.getByRole("textbox", { name: "Email address" });
        await address.waitFor({ timeout: 10000 });
        steps.push(["Continue with email", await focusInDialog(page, "Sign in to Tavix Studio")]);
        await tabTo(page, address);
        await page.keyboard.type("ada@example.com");
        await pressByKeyboard(page, dialog.getByRole("button", { name: "Email me a sign-in code" }));
        await dialog.getByRole("textbox", { name: "Sign-in code" }).waitFor({ timeout: 10000 });
        steps.push(["Email me a sign-in code", await focusInDialog(page, "Sign in to Tavix Studio")]);
        check(
            "sign-in: by the keyboard alone each step of the e-mail sign-in keeps the focus in the dialog",
            steps.every(([, inside]) => inside),
            JSON.stringify(steps),
        );
    } catch (e) {
        check("sign-in: the screen checks ran to their end", false, String(e?.stack ?? e));
    } finally {
        await browser.close();
        await studio.close();
    }
}
