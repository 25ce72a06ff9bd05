// The page's road to the host. The host puts its invoke and event functions on
// window.__KELO_HOST__ before any page script runs; without them (a plain browser)
// every call fails with a readable reason instead of throwing at load time.
"use strict";

const kelo = (() => {
  const host = window.__KELO_HOST__;
  const available = Boolean(host && typeof host.invoke === "function");

  function invoke(command, args = {}) {
    if (!available) return Promise.reject(new Error("no host bridge"));
    return host.invoke(command, args);
  }

  function listen(event, handler) {
    if (!available || typeof host.listen !== "function") return () => {};
    return host.listen(event, (payload) => handler(payload));
  }

  return { available, invoke, listen };
})();
