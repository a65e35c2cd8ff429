// Imported first, so it runs before the rest of the script is evaluated: the page's frame (the
// sidebar's column with the logo) paints while the script starts and the instance is asked
// for its features. Mounting the application replaces it.
import logo from "./assets/logo.svg";

const app = typeof document !== "undefined" ? document.getElementById("app") : null;
if (app && !app.firstChild)
    app.innerHTML = `<div class="shell boot-frame" aria-busy="true"><div class="sidebar"><img class="sb-logo" src="${logo}" alt="Tavix Studio" /></div><div class="main-col"></div></div>`;
