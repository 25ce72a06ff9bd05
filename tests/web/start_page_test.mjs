// The start page of the embedded web user interface (web/), as files straight from the
// tree, in headless Chromium. A stand-in of the host's bridge answers the page's commands
// as the test tells it and records them; the host's events are emitted through it.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { createRequire } from "node:module";
import { extname } from "node:path";
import { after, before, beforeEach, test } from "node:test";

// The browser tests' npm packages are installed once, in tests/frame_scripts
// (scripts/install-deps test).
const require = createRequire(new URL("../frame_scripts/package.json", import.meta.url));
const { chromium } = require("playwright-core");

const webDir = new URL("../../web/", import.meta.url);
const origin = "http://kelo.test";
const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" };

// Each command's answer is {reply} or {error}; the real bridge rejects with the host's
// text. get_desktop_config answers with the number of times it was asked, so that the test
// can tell when a refresh has been shown.
const bridge = `
  window.answers = {
    get_sidecar_status: { reply: { running: false, updateInstallInProgress: false, watchdogRunning: true } },
    restart_sidecar: { reply: null },
  };
  window.calls = [];
  window.configReads = 0;
  const listeners = new Map();
  window.__KELO_HOST__ = {
    invoke(command) {
      calls.push(command);
      if (command === "get_desktop_config") return Promise.resolve({ reads: ++configReads });
      const answer = answers[command];
      return "error" in answer ? Promise.reject(answer.error) : Promise.resolve(answer.reply);
    },
    listen(event, handler) {
      listeners.set(event, handler);
      return () => listeners.delete(event);
    },
  };
  window.emitHostEvent = (event, payload) => listeners.get(event)(payload);
`;

let browser;
let page;

before(async () => {
  browser = await chromium.launch({
    executablePath: process.env.KELO_CHROMIUM ?? "/usr/bin/chromium",
    // The sandbox needs user namespaces, which a root session or a container may lack.
    args: ["--no-sandbox"],
  });
});

after(async () => {
  await browser?.close();
});

// A fresh page, once its first refresh has been shown.
beforeEach(async () => {
  await page?.context().close();
  const context = await browser.newContext();
  await context.addInitScript({ content: bridge });
  await context.route(`${origin}/**`, async (route) => {
    const path = new URL(route.request().url()).pathname.slice(1) || "index.html";
    try {
      const body = await readFile(new URL(path, webDir));
      await route.fulfill({ body, contentType: types[extname(path)] ?? "application/octet-stream" });
    } catch {
      await route.fulfill({ status: 404 });
    }
  });
  page = await context.newPage();
  await page.goto(`${origin}/index.html`);
  await refreshShown(1);
});

// Waits until the refresh that read the desktop configuration for the `reads`th time has
// been shown.
async function refreshShown(reads) {
  await page.waitForFunction(
    (expected) => document.getElementById("desktop-config").textContent.includes(`"reads": ${expected}`),
    reads,
    { timeout: 60_000 },
  ).catch((error) => {
    throw new Error(`the page did not show refresh ${reads}: ${error.message}`);
  });
}

async function errorLine() {
  return page.evaluate(() => {
    const line = document.getElementById("sidecar-error");
    return line.hidden ? null : line.textContent;
  });
}

async function click(label) {
  await page.getByRole("button", { name: label }).click();
}

// What puts an error on the page; each is followed by a refresh.
const failures = [
  {
    name: "a failed restart",
    cause: async () => {
      await page.evaluate(() => {
        answers.restart_sidecar = { error: "Failed to start sidecar: bun runtime not found" };
      });
      await click("Restart sidecar");
    },
    shown: "Failed to start sidecar: bun runtime not found",
  },
  {
    name: "the host's sidecar:error",
    cause: () => page.evaluate(() => emitHostEvent("sidecar:error", { kind: "spawn", fatal: true })),
    shown: "Sidecar error: spawn (gave up)",
  },
];

for (const { name, cause, shown } of failures) {
  test(`the error of ${name} stays on the page after the refresh that follows, until the next action`, async () => {
    await cause();
    await refreshShown(2);
    assert.equal(await errorLine(), shown);
    assert.equal(await page.locator("#sidecar-status dd").first().textContent(), "no");

    await click("Refresh");
    await refreshShown(3);
    assert.equal(await errorLine(), null);
  });
}

test("a restart that succeeds clears the error shown before it", async () => {
  await page.evaluate(() => emitHostEvent("sidecar:error", { kind: "spawn", fatal: false }));
  await refreshShown(2);
  assert.equal(await errorLine(), "Sidecar error: spawn");

  await page.evaluate(() => {
    answers.get_sidecar_status = { reply: { running: true, updateInstallInProgress: false, watchdogRunning: true } };
  });
  await click("Restart sidecar");
  await refreshShown(3);
  assert.equal(await errorLine(), null);
  assert.equal(await page.locator("#sidecar-status dd").first().textContent(), "yes");
  assert.deepEqual(await page.evaluate(() => calls.slice(-3)), ["restart_sidecar", "get_sidecar_status", "get_desktop_config"]);
});
