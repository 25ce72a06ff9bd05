// The main window: the sidecar's state and the desktop configuration, read through the host.
"use strict";

function showMainView() {
  const view = document.getElementById("main-view");
  const statusList = document.getElementById("sidecar-status");
  const errorLine = document.getElementById("sidecar-error");
  const configBlock = document.getElementById("desktop-config");
  view.hidden = false;
  document.getElementById("bridge-missing").hidden = kelo.available;

  const labels = {
    running: "Running",
    updateInstallInProgress: "Update being installed",
    watchdogRunning: "Watchdog active",
  };

  function renderStatus(status) {
    statusList.replaceChildren();
    for (const [key, label] of Object.entries(labels)) {
      const term = document.createElement("dt");
      term.textContent = label;
      const value = document.createElement("dd");
      value.textContent = status[key] ? "yes" : "no";
      statusList.append(term, value);
    }
  }

  function showError(text) {
    errorLine.textContent = text;
    errorLine.hidden = false;
  }

  async function refresh() {
    errorLine.hidden = true;
    try {
      renderStatus(await kelo.invoke("get_sidecar_status"));
      configBlock.textContent = JSON.stringify(await kelo.invoke("get_desktop_config"), null, 2);
    } catch (error) {
      showError(String(error && error.message ? error.message : error));
    }
  }

  document.getElementById("refresh").addEventListener("click", refresh);
  document.getElementById("restart-sidecar").addEventListener("click", async () => {
    try {
      await kelo.invoke("restart_sidecar");
    } catch (error) {
      showError(String(error));
    }
    refresh();
  });
  kelo.listen("sidecar:error", (error) => {
    showError(`Sidecar error: ${error.kind}${error.fatal ? " (gave up)" : ""}`);
    refresh();
  });
  refresh();
}
