// The stand-in page until the real user interface is built: it shows that the program is
// alive and exercises the bridge (one call) and the events (a few listeners).
(function () {
  "use strict";
  var tavix = window.__TAVIX__;
  var status = document.getElementById("status");
  var events = document.getElementById("events");
  window.__standIn = { received: [] };

  function show(id, text) { document.getElementById(id).textContent = text; }

  show("zoom", String(window.__tavixZoom) + " × " + String(window.__tavixZoomPct) + "%");
  if (!tavix) { status.textContent = "No bridge to the program."; return; }

  ["workspace-changed", "lock-changed", "auth-changed", "stand-in-ping"].forEach(function (name) {
    tavix.listen(name, function (e) {
      window.__standIn.received.push(e);
      var item = document.createElement("li");
      item.textContent = e.event + " " + JSON.stringify(e.payload);
      events.appendChild(item);
      if (name === "workspace-changed") show("workspace", e.payload ? e.payload.name : "none");
    });
  });

  tavix.invoke("auth_status", {}).then(function (answer) {
    show("auth", answer && answer.state ? answer.state : JSON.stringify(answer));
    status.textContent = "Running" + (window.__TAVIX_DEMO__ ? " (demo)" : "") + ".";
  }, function (error) {
    status.textContent = "The program refused: " + JSON.stringify(error);
  });
})();
