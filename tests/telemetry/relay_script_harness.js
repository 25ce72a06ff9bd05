// Runs the relay's page script in a stand-in window and prints, as one JSON document,
// whether it set up its relay object and every call it made to the host.
// Usage: node relay_script_harness.js <script file> <page origin> top|frame
"use strict";
const fs = require("fs");
const vm = require("vm");
const { webcrypto } = require("crypto");

const [scriptPath, origin, place] = process.argv.slice(2);
const listeners = {};
const calls = [];
const window = {
  location: { origin },
  addEventListener(type, listener) {
    (listeners[type] ||= []).push(listener);
  },
  __KELO_HOST__: {
    invoke(command, args) {
      calls.push({ command, args });
      return command.endsWith("|breadcrumb") ? Promise.reject(new Error("refused")) : Promise.resolve(null);
    },
  },
};
window.top = place === "top" ? window : {};

const context = vm.createContext({ window, console, crypto: webcrypto, TextEncoder });
vm.runInContext(fs.readFileSync(scriptPath, "utf8"), context);
const fire = (type, event) => (listeners[type] || []).forEach((listener) => listener(event));

(async () => {
  fire("error", { error: vm.runInContext('new TypeError("bad /Users/alice/x")', context), message: "ignored" });
  fire("unhandledrejection", { reason: "plain reason" });
  const relay = window.__KELO_ERROR_RELAY__;
  const results = [];
  if (relay) {
    results.push(await relay.addBreadcrumb({ message: "clicked" }));
    results.push(await relay.sendEnvelope("raw envelope"));
  }
  await new Promise((resolve) => setTimeout(resolve, 0));
  process.stdout.write(JSON.stringify({ relay: Boolean(relay), results, calls }));
})();
