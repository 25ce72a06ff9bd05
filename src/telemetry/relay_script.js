// The page side of the error-report relay, run at document start. Errors that no page
// code caught, and whatever the page's own reporting code hands to
// window.__KELO_ERROR_RELAY__, go to the host as envelopes and breadcrumbs; the host
// scrubs them and sends them with its own client, to the same project. Only the top
// document of the application's own pages reports: embedded frames of other origins
// may not call the host, and their addresses are none of the report's business.
(() => {
  "use strict";
  const DEBUG = false;
  const LOCAL_ORIGIN = "kelo://localhost";
  if (window !== window.top || window.location.origin !== LOCAL_ORIGIN) return;
  if (window.__KELO_ERROR_RELAY__) return;

  function debug(...args) {
    if (DEBUG) console.debug("[error-relay]", ...args);
  }

  // Resolves true when the host took the call, false otherwise; never rejects, so a
  // failed report cannot raise another error.
  function call(command, args) {
    const host = window.__KELO_HOST__;
    if (!host || typeof host.invoke !== "function") return Promise.resolve(false);
    return Promise.resolve()
      .then(() => host.invoke("plugin:sentry|" + command, args))
      .then(
        () => true,
        (error) => {
          debug(command, "refused:", error);
          return false;
        },
      );
  }

  function eventId() {
    const bytes = new Uint8Array(16);
    crypto.getRandomValues(bytes);
    return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  }

  function envelopeOf(event) {
    const payload = JSON.stringify(event);
    const length = new TextEncoder().encode(payload).length;
    return (
      JSON.stringify({ event_id: event.event_id, sent_at: new Date().toISOString() }) + "\n" +
      JSON.stringify({ type: "event", length }) + "\n" +
      payload + "\n"
    );
  }

  function reportUncaught(type, value, mechanism) {
    const event = {
      event_id: eventId(),
      timestamp: Date.now() / 1000,
      platform: "javascript",
      level: "error",
      exception: { values: [{ type, value, mechanism: { type: mechanism, handled: false } }] },
    };
    return call("envelope", { envelope: envelopeOf(event) });
  }

  function describe(reason) {
    if (reason instanceof Error) return { type: reason.name || "Error", value: String(reason.message) };
    return { type: "Error", value: String(reason) };
  }

  window.addEventListener("error", (e) => {
    const { type, value } = e.error !== undefined && e.error !== null ? describe(e.error) : describe(e.message);
    reportUncaught(type, value, "onerror");
  });
  window.addEventListener("unhandledrejection", (e) => {
    const { type, value } = describe(e.reason);
    reportUncaught(type, value, "onunhandledrejection");
  });

  Object.defineProperty(window, "__KELO_ERROR_RELAY__", {
    value: Object.freeze({
      sendEnvelope: (envelope) => call("envelope", { envelope: String(envelope) }),
      addBreadcrumb: (breadcrumb) => call("breadcrumb", { breadcrumb }),
    }),
  });
})();
