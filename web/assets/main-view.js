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

  // An error stays on the page, through the refresh that follows it, until the user acts
  // again: a failed restart is followed at once by a refresh, and the user must still
  // read why it failed.
  function showError(error) {
    errorLine.textContent = String(error && error.message ? error.message : error);
    errorLine.hidden = false;
  }

  function clearError() {
    errorLine.hidden = true;
    errorLine.textContent = "";
  }

  async function refresh() {
    try {
      renderStatus(await kelo.invoke("get_sidecar_status"));
      configBlock.textContent = JSON.stringify(await kelo.invoke("get_desktop_config"), null, 2);
    } catch (error) {
      showError(error);
    }
  }

  document.getElementById("refresh").addEventListener("click", () => {
    clearError();
    refresh();
  });
  document.getElementById("restart-sidecar").addEventListener("click", async () => {
    clearError();
    try {
      await kelo.invoke("restart_sidecar");
    } catch (error) {
      showError(error);
    }
    refresh();
  });
  kelo.listen("sidecar:error", (error) => {
    showError(`Sidecar error: ${error.kind}${error.fatal ? " (gave up)" : ""}`);
    refresh();
  });
  refresh();
}
