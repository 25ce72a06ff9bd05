// The preview escape: every embedded http or https frame reports its matched keys to its
// parent and passes on what its direct children report, so that a key pressed in a frame
// nested at any depth reaches the top-level window. The parent configures each frame
// with "enable", and each frame hands that configuration on to its own children.
//
// Runs right after the frame shortcut runtime's definition, in the same function scope.
(() => {
  const win = window;
  if (win.parent === win) return;
  const protocol = win.location.protocol;
  if (protocol !== "http:" && protocol !== "https:") return;

  // Unconfigured until the parent's first "enable": no bindings, escape off.
  let enabled = false;
  let bindings = null;
  let maximizeBindings = [];
  let isMac = false;

  function sendTo(target, type, detail) {
    const message = { keloPreviewEscape: 1, type, enabled };
    if (detail !== undefined) message.detail = detail;
    target.postMessage(message, "*");
  }

  function configure(target) {
    target.postMessage({ keloPreviewEscape: 1, type: "enable", enabled, bindings, maximizeBindings, isMac }, "*");
  }

  function configureChildren() {
    for (let index = 0; index < win.frames.length; index += 1) configure(win.frames[index]);
  }

  function isDirectChild(source) {
    if (source === null) return false;
    for (let index = 0; index < win.frames.length; index += 1) {
      if (win.frames[index] === source) return true;
    }
    return false;
  }

  // Any page may post to any frame, so each message is taken only from the window that
  // its type belongs to: configuration from the parent, reports from a direct child.
  win.addEventListener("message", (event) => {
    const data = event.data;
    if (typeof data !== "object" || data === null || data.keloPreviewEscape !== 1) return;
    if (event.source === win.parent) {
      if (data.type !== "enable") return;
      enabled = data.enabled === true;
      bindings = Array.isArray(data.bindings) ? data.bindings : null;
      maximizeBindings = Array.isArray(data.maximizeBindings) ? data.maximizeBindings : [];
      isMac = data.isMac === true;
      configureChildren();
      return;
    }
    if (!isDirectChild(event.source)) return;
    if (data.type === "ready") {
      configure(event.source);
    } else if (data.type === "escape") {
      if (enabled) sendTo(win.parent, "escape");
    } else if (data.type === "toggle-maximized") {
      if (maximizeBindings.length > 0) sendTo(win.parent, "toggle-maximized");
    } else if (data.type === "shortcut") {
      if (bindings !== null && bindings.length > 0) sendTo(win.parent, "shortcut", data.detail);
    }
  });

  createFrameShortcutRuntime().install(
    win,
    () => ({
      bindings: bindings !== null ? bindings : [{ action: "togglePreviewMaximized", bindings: maximizeBindings }],
      isMac,
      escapeEnabled: enabled,
    }),
    // A parent that gave no bindings asked only for the maximize toggle.
    (type, detail) => sendTo(win.parent, type === "shortcut" && bindings === null ? "toggle-maximized" : type, detail),
  );

  sendTo(win.parent, "ready");
})();
