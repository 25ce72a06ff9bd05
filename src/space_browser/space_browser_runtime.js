// The space browser: inside a frame that shows a page served over http or https, it turns
// clicks on links to other origins, and window.open calls for them, into requests to the
// parent frame, which opens the address in the system browser or opens the file. The
// navigation guard cancels such navigations inside the web view, so without this the
// link would do nothing at all.
//
// The parent answers "browser-init" with "browser-ready"; until then nothing is
// intercepted. From then on only messages of the parent's origin are accepted, and
// requests are posted to that origin alone.
//
// The host injects this source at document start in every frame (with "export" taken
// away); the web user interface imports the same source as a module.
export function createSpaceBrowserRuntime() {
  const PROTOCOL = "kelo.workbench.v1";
  const MAX_URL_LENGTH = 16384;
  const OPEN_EXTERNAL_TIMEOUT_MS = 15000;
  const FILES_OPEN_TIMEOUT_MS = 120000;
  const LINK_SELECTOR = "a[href],area[href]";

  // The address to hand to the system browser: an absolute http or https URL without
  // credentials, in its normalized form. Throws an Error for anything else.
  function normalizeUrl(value) {
    if (typeof value !== "string" || value.trim() === "" || value.length > MAX_URL_LENGTH) {
      throw new Error("Invalid external URL");
    }
    let url;
    try {
      url = new URL(value);
    } catch {
      throw new Error("Invalid external URL");
    }
    if ((url.protocol !== "http:" && url.protocol !== "https:") || url.username !== "" || url.password !== "") {
      throw new Error("Only HTTP(S) URLs without credentials can be opened");
    }
    return url.href;
  }

  function install(win) {
    if (win.__keloSpaceBrowserInstalled) return;
    const isTopLevel = win.parent === win;
    const bridge = win.ReactNativeWebView;
    // A mobile host's web view talks to its native side through the bridge object and has
    // no parent frame to ask.
    const nativeMode = isTopLevel && typeof bridge === "object" && bridge !== null;
    if (!nativeMode) {
      if (isTopLevel) return;
      const protocol = win.location.protocol;
      if (protocol !== "http:" && protocol !== "https:") return;
    }
    win.__keloSpaceBrowserInstalled = true;

    let enabled = nativeMode;
    let hostOrigin;
    // id -> { resolve, reject, timer }
    const pending = new Map();

    function send(message) {
      const data = { protocol: PROTOCOL, ...message };
      if (nativeMode) {
        bridge.postMessage(JSON.stringify(data));
        return;
      }
      win.parent.postMessage(data, hostOrigin === undefined ? "*" : hostOrigin);
    }

    win.addEventListener("message", (event) => {
      if (!nativeMode) {
        if (event.source !== win.parent) return;
        if (hostOrigin !== undefined && event.origin !== hostOrigin) return;
      }
      const data = event.data;
      if (typeof data !== "object" || data === null || data.protocol !== PROTOCOL) return;
      if (data.kind === "browser-ready") {
        enabled = true;
        hostOrigin = event.origin;
      } else if (data.kind === "response") {
        const request = pending.get(data.id);
        if (request === undefined) return;
        pending.delete(data.id);
        win.clearTimeout(request.timer);
        const error = data.error;
        if (error !== undefined && error !== null && error !== "") {
          request.reject(new Error(String(error)));
        } else {
          request.resolve();
        }
      }
    });

    // The outcome is the page's to hear about only through a warning and an event: the
    // page did not ask for a result, it clicked a link.
    function sendRequest(method, params) {
      const id = win.crypto.randomUUID();
      const isFile = method === "files.open";
      new Promise((resolve, reject) => {
        const timer = win.setTimeout(() => {
          pending.delete(id);
          reject(new Error("Kelo open request timed out"));
        }, isFile ? FILES_OPEN_TIMEOUT_MS : OPEN_EXTERNAL_TIMEOUT_MS);
        pending.set(id, { resolve, reject, timer });
      }).catch((error) => {
        win.console.warn(isFile ? "Kelo could not open the file" : "Kelo could not open the external link");
        win.dispatchEvent(
          new win.CustomEvent(isFile ? "kelo:file-open-error" : "kelo:external-open-error", {
            detail: { message: error.message },
          }),
        );
      });
      send({ kind: "request", id, method, params });
    }

    // What opening `value` would ask of the parent, or null when it stays with the page.
    function destinationOf(value) {
      if (!enabled || value === null || value === undefined || value === "") return null;
      try {
        const url = new URL(String(value), win.document.baseURI);
        if (url.protocol === "file:") return { method: "files.open", params: { path: url.href } };
        if (url.origin === win.location.origin) return null;
        return { method: "browser.openExternal", params: { url: normalizeUrl(url.href) } };
      } catch {
        return null;
      }
    }

    // Bubble phase, so that the handlers of the page's own elements decide first.
    function onClick(event) {
      if (event.defaultPrevented) return;
      if (event.type === "click" && event.button !== 0) return;
      if (event.type === "auxclick" && event.button !== 1) return;
      const link = event
        .composedPath()
        .find((node) => node !== null && node.nodeType === 1 && node.matches(LINK_SELECTOR));
      if (link === undefined || link.hasAttribute("download")) return;
      const destination = destinationOf(link.href);
      if (destination === null) return;
      event.preventDefault();
      sendRequest(destination.method, destination.params);
    }
    win.addEventListener("click", onClick);
    win.addEventListener("auxclick", onClick);

    const previousOpen = win.open;
    win.open = function (...args) {
      const destination = destinationOf(args[0]);
      if (destination === null) return Reflect.apply(previousOpen, this, args);
      sendRequest(destination.method, destination.params);
      // The system browser gives the page no window object.
      return null;
    };

    if (!nativeMode) send({ kind: "browser-init" });
  }

  return { normalizeUrl, install };
}
