// The failures a screen shows as it stands: every visible alert, error line or read-failure box
// with text. A walk checks each screen it passes for none, so that a command the page needs and
// the program (or the stand-in) cannot answer fails the walk where it shows.
export function shownErrors(page) {
    return page.evaluate(() =>
        [...document.querySelectorAll('[role="alert"], .err, .err-box, .err-block')]
            .filter((el) => el.getClientRects().length > 0 && el.textContent.trim() !== "")
            .map((el) => el.textContent.replace(/\s+/g, " ").trim().slice(0, 200)),
    );
}
