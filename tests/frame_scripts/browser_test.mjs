// The frame scripts exactly as the host assembles them, run at document start in every
// frame of a browser across nested cross-origin frames: top (origin A) > b (origin B) >
// c (origin A), with a stranger frame (origin B) beside b. The same cases run in each
// browser through a small adapter, the module that KELO_FRAME_BROWSER names
// (chromium.mjs, webkitgtk.mjs). Frame-voice proofs are checked by the host's verifier
// (kelo_check_frame_voice_proofs).
//
// A browser adapter exports `launch({ scripts, frameVoiceKey })`, which gives a browser whose
// `open(url, { clock })` loads a fresh page with `scripts` (the plugins' scripts as
// kelo_emit_frame_script prints them, in the host's order, for the frame-voice key
// `frameVoiceKey`) injected at document start in every frame, and resolves once every
// frame has loaded; with `clock` (a Date) the page's clock starts there and moves only
// when told. The page and its frames answer the part of Playwright's Page and Frame that
// these cases use. Its `skips` names the cases the browser cannot run, with the reason,
// and "a right click" when it cannot run that row of the click table.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { after, before, beforeEach, describe, test as nodeTest } from "node:test";

import { servePages } from "./pages.mjs";

const browserName = process.env.KELO_FRAME_BROWSER;
assert.match(browserName ?? "", /^(chromium|webkitgtk)$/, "KELO_FRAME_BROWSER names the browser: chromium or webkitgtk");
const adapter = await import(`./${browserName}.mjs`);

const emitter = process.env.KELO_EMIT_FRAME_SCRIPT;
const checker = process.env.KELO_CHECK_FRAME_VOICE_PROOFS;
assert.ok(emitter, "KELO_EMIT_FRAME_SCRIPT names the program that prints a plugin's script");
assert.ok(checker, "KELO_CHECK_FRAME_VOICE_PROOFS names the program that checks frame-voice proofs");
// This launch's frame-voice key, as the host would draw it.
const frameVoiceKey = randomBytes(32).toString("hex");
const scripts = [
  ["preview-escape"],
  ["frame-voice", frameVoiceKey],
  ["space-browser"],
].map((args) => execFileSync(emitter, args, { encoding: "utf8" }));

const PROTOCOL = "kelo.workbench.v1";

// A case the browser cannot run is skipped with the reason.
const test = (name, body) => nodeTest(name, { skip: adapter.skips[name] ?? false }, body);

let site;
let browser;
let page;
let top;
let b;
let c;
let stranger;

before(async () => {
  site = await servePages();
  browser = await adapter.launch({ scripts, frameVoiceKey });
});

after(async () => {
  try {
    await browser?.close();
  } finally {
    await site?.close();
  }
});

// A fresh page, once every frame's scripts have introduced themselves.
//
// A frame's script says "ready" at document start, before the page's own recorder runs,
// and the parent answers at once. On a starved machine the parser of the inner page can
// yield before reaching its recorder, and the answer then arrives unrecorded; such a page
// is opened afresh, once.
async function openTop(options = {}) {
  for (let attempt = 1; ; attempt++) {
    page = await browser.open(`${site.a}/top.html`, options);
    top = page.mainFrame();
    b = page.frame({ url: `${site.b}/middle.html` });
    c = page.frame({ url: `${site.a}/inner.html` });
    stranger = page.frame({ url: `${site.b}/stranger.html` });
    assert.ok(b && c && stranger, "all frames loaded");
    await waitSeen(top, (m) => m.from === "b" && m.data.protocol === "kelo.workbench.v1");
    await waitSeen(top, (m) => m.from === "b" && m.data.keloPreviewEscape === 1 && m.data.type === "ready");
    await waitSeen(b, (m) => m.from === "c" && m.data.keloPreviewEscape === 1 && m.data.type === "ready");
    try {
      await waitSeen(c, (m) => m.from === "parent" && m.data.type === "enable");
      return;
    } catch (error) {
      if (attempt === 2) throw error;
    }
  }
}

beforeEach(() => openTop());

// Pauses the page's fake clock a little ahead of where its frames' clocks stand now. Until
// paused the clock runs with real time, so a fixed point can already lie behind a page that
// loaded slowly; one that has passed by the time the browser gets the call is tried again
// further ahead.
async function pauseClock() {
  for (let ahead = 1000; ; ahead *= 4) {
    const now = Math.max(...(await Promise.all(page.frames().map((frame) => frame.evaluate(() => Date.now())))));
    try {
      await page.clock.pauseAt(new Date(now + ahead));
      return;
    } catch (error) {
      if (!/past/.test(String(error)) || ahead > 60000) throw error;
    }
  }
}

// Waits until `frame` has received a message that `predicate` (run in the frame) accepts.
async function waitSeen(frame, predicate) {
  await frame.waitForFunction(`window.seen.some(${predicate.toString()})`);
}

const seen = (frame) => frame.evaluate(() => window.seen);

// Posts `data` from `from` to the window `to` names there ("parent", or a frame element's id).
async function post(from, to, data) {
  await from.evaluate(
    ({ to, data }) => {
      const target = to === "parent" ? window.parent : document.getElementById(to).contentWindow;
      target.postMessage(data, "*");
    },
    { to, data },
  );
}

// The keys that `frame`'s page saw, other than modifiers alone, once `count` keys (with
// modifiers) have arrived.
async function keysSeen(frame, count) {
  await frame.waitForFunction((count) => window.keys.length >= count, count);
  const modifiers = ["Control", "Shift", "Alt", "Meta"];
  return (await frame.evaluate(() => window.keys)).filter((k) => !modifiers.includes(k.key));
}

// What reached the top window from b of one protocol, in arrival order.
async function topReceived(filter) {
  return (await seen(top)).filter((m) => m.from === "b" && filter(m.data)).map((m) => m.data);
}

describe("space browser", () => {
  const spaceMessages = (data) => data.protocol === PROTOCOL;

  async function makeReady() {
    await post(top, "b", { protocol: PROTOCOL, kind: "browser-ready" });
    await waitSeen(b, (m) => m.from === "parent" && m.data.kind === "browser-ready");
  }

  async function clickAndRecord(frame, selector, options = {}) {
    const before = (await frame.evaluate(() => window.clicks.length));
    await frame.click(selector, options);
    await frame.waitForFunction((count) => window.clicks.length > count, before);
    return (await frame.evaluate(() => window.clicks)).at(-1);
  }

  test("only http and https frames install it; each asks its own parent with browser-init", async () => {
    assert.deepEqual(await topReceived(spaceMessages), [{ protocol: PROTOCOL, kind: "browser-init" }]);
    assert.ok((await seen(top)).some((m) => m.from === "stranger" && m.data.kind === "browser-init"));
    assert.ok((await seen(b)).some((m) => m.from === "c" && m.data.kind === "browser-init"));
    assert.ok(!(await seen(top)).some((m) => (m.from === "srcdoc" || m.from === "other") && spaceMessages(m.data)));

    const srcdoc = page.frames().find((frame) => frame.url() === "about:srcdoc");
    for (const [frame, installed] of [[top, undefined], [srcdoc, undefined], [b, true], [c, true]]) {
      assert.equal(await frame.evaluate(() => window.__keloSpaceBrowserInstalled), installed, frame.url());
    }
    assert.match(await top.evaluate(() => window.open.toString()), /\[native code\]/);
    assert.match(await srcdoc.evaluate(() => window.open.toString()), /\[native code\]/);
  });

  test("before browser-ready nothing is intercepted; after it a link to another origin becomes a request", async () => {
    assert.equal((await clickAndRecord(b, "#external")).prevented, false);
    assert.equal(await b.evaluate((a) => window.open(`${a}/elsewhere.html`) === null, site.a), false);
    await makeReady();

    assert.equal((await clickAndRecord(b, "#external")).prevented, true);
    await waitSeen(top, (m) => m.data.kind === "request");
    const [request] = await topReceived((data) => data.kind === "request");
    assert.match(request.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.deepEqual(request, {
      protocol: PROTOCOL,
      kind: "request",
      id: request.id,
      method: "browser.openExternal",
      params: { url: "http://127.0.0.9:1/some/path?q=1" },
    });
    const origin = (await seen(top)).find((m) => m.data.id === request.id).origin;
    assert.equal(origin, site.b);
  });

  test("which clicks and which window.open calls become requests", async (t) => {
    await makeReady();
    const cases = [
      ["#same", {}, false],
      ["#download", {}, false],
      ["#mailto", {}, false],
      ["#credentials", {}, false],
      ["#scheme-only", {}, false],
      ["#external", { button: "right" }, false],
      ["#external", { modifiers: ["Shift"] }, true],
      ["#external", { button: "middle" }, true],
      ["#inside", {}, true],
      ["#file", {}, true],
    ];
    for (const [selector, options, intercepted] of cases) {
      if (options.button === "right" && adapter.skips["a right click"]) {
        t.diagnostic(`${selector} with the right button skipped: ${adapter.skips["a right click"]}`);
        continue;
      }
      const click = await clickAndRecord(b, selector, options);
      assert.equal(click.prevented, intercepted, `${selector} ${JSON.stringify(options)}`);
    }
    assert.equal(await b.evaluate(() => window.open("http://127.0.0.11:1/x y")), null);
    assert.equal(await b.evaluate(() => window.open("/elsewhere.html", "_blank") !== null), true);

    await top.waitForFunction(() => window.seen.filter((m) => m.data.kind === "request").length === 5);
    const requests = await topReceived((data) => data.kind === "request");
    assert.deepEqual(
      requests.map(({ method, params }) => [method, params]),
      [
        ["browser.openExternal", { url: "http://127.0.0.9:1/some/path?q=1" }],
        ["browser.openExternal", { url: "http://127.0.0.9:1/some/path?q=1" }],
        ["browser.openExternal", { url: "http://127.0.0.10:1/" }],
        ["files.open", { path: "file:///tmp/notes%20today.txt" }],
        ["browser.openExternal", { url: "http://127.0.0.11:1/x%20y" }],
      ],
    );
    assert.equal(new Set(requests.map((request) => request.id)).size, 5);
  });

  test("only the parent's answers count: strangers, children and unknown ids change nothing", async () => {
    // A stranger frame and a child frame announce themselves as the host.
    await post(stranger, "parent", { probe: 1 });
    await stranger.evaluate(() =>
      window.parent.frames[0].postMessage({ protocol: "kelo.workbench.v1", kind: "browser-ready" }, "*"),
    );
    await post(c, "parent", { protocol: PROTOCOL, kind: "browser-ready" });
    await waitSeen(b, (m) => m.from === "other" && m.data.kind === "browser-ready");
    await waitSeen(b, (m) => m.from === "c" && m.data.kind === "browser-ready");
    assert.equal((await clickAndRecord(b, "#external")).prevented, false);

    // The parent itself, with the wrong protocol or kind, or no object at all.
    for (const data of [
      { protocol: "kelo.workbench.v2", kind: "browser-ready" },
      { kind: "browser-ready" },
      { protocol: PROTOCOL, kind: "ready" },
      `{"protocol":"${PROTOCOL}","kind":"browser-ready"}`,
      null,
      ["browser-ready"],
    ]) {
      await post(top, "b", data);
    }
    await post(top, "b", { last: true });
    await waitSeen(b, (m) => m.data && m.data.last === true);
    assert.equal((await clickAndRecord(b, "#external")).prevented, false);

    await makeReady();
    await clickAndRecord(b, "#external");
    await waitSeen(top, (m) => m.data.kind === "request");
    const [request] = await topReceived((data) => data.kind === "request");
    const answer = (error, id = request.id) => ({ protocol: PROTOCOL, kind: "response", id, error });
    await stranger.evaluate((data) => window.parent.frames[0].postMessage(data, "*"), answer("from a stranger"));
    await post(c, "parent", answer("from a child"));
    await post(top, "b", answer("unknown id", request.id.toUpperCase()));
    await post(top, "b", answer("huge id", "x".repeat(1 << 20)));
    await post(top, "b", answer("array id", [request.id]));
    await post(top, "b", answer("x".repeat(1 << 20)));
    await b.waitForFunction(() => window.openErrors.length === 1);
    assert.deepEqual(await b.evaluate(() => window.openErrors), [
      { type: "kelo:external-open-error", detail: { message: "x".repeat(1 << 20) }, bubbles: false },
    ]);
    // Settled: a second answer for the same request is an unknown id.
    await post(top, "b", answer("again"));
    await post(top, "b", { last: 2 });
    await waitSeen(b, (m) => m.data && m.data.last === 2);
    assert.equal((await b.evaluate(() => window.openErrors)).length, 1);
  });

  test("an unanswered request times out after 15 s for a link and 120 s for a file, once each", async () => {
    // The clock replaces the timers of every frame; once paused, time moves only when told.
    await openTop({ clock: new Date("2030-01-01T00:00:00Z") });
    await pauseClock();
    await makeReady();
    await clickAndRecord(b, "#external");
    await clickAndRecord(b, "#file");
    await top.waitForFunction(() => window.seen.filter((m) => m.data.kind === "request").length === 2);
    const openErrors = () => b.evaluate(() => window.openErrors.map((e) => [e.type, e.detail.message]));
    const timedOut = "Kelo open request timed out";

    await page.clock.runFor(14999);
    assert.deepEqual(await openErrors(), []);
    await page.clock.runFor(1);
    await b.waitForFunction(() => window.openErrors.length === 1);
    await page.clock.runFor(120000 - 15000 - 1);
    assert.deepEqual(await openErrors(), [["kelo:external-open-error", timedOut]]);
    await page.clock.runFor(1);
    await b.waitForFunction(() => window.openErrors.length === 2);
    await page.clock.runFor(600000);
    assert.deepEqual(await openErrors(), [
      ["kelo:external-open-error", timedOut],
      ["kelo:file-open-error", timedOut],
    ]);
  });

  test("a response without an error settles quietly, and a later answer for it changes nothing", async () => {
    await makeReady();
    await clickAndRecord(b, "#file");
    await waitSeen(top, (m) => m.data.kind === "request");
    const [request] = await topReceived((data) => data.kind === "request");
    assert.equal(request.method, "files.open");
    await post(top, "b", { protocol: PROTOCOL, kind: "response", id: request.id, error: "" });
    await post(top, "b", { protocol: PROTOCOL, kind: "response", id: request.id, error: "too late" });
    await post(top, "b", { last: 3 });
    await waitSeen(b, (m) => m.data && m.data.last === 3);
    assert.deepEqual(await b.evaluate(() => window.openErrors), []);
  });
});

describe("preview escape", () => {
  const escapeMessages = (data) => data.keloPreviewEscape === 1;

  // The configuration of a frame that its parent has not configured, as it passes it on.
  const UNCONFIGURED = {
    keloPreviewEscape: 1,
    type: "enable",
    enabled: false,
    bindings: null,
    maximizeBindings: [],
    isMac: false,
  };

  const enablesSeen = async (frame) =>
    (await seen(frame)).filter((m) => m.from === "parent" && m.data.type === "enable").map((m) => m.data);

  // The top window configures b with well-typed values, and waits until b has passed the
  // configuration on to c unchanged.
  async function enable(config) {
    const message = { ...UNCONFIGURED, ...config };
    await post(top, "b", message);
    await c.waitForFunction(
      (expected) => window.seen.some((m) => m.from === "parent" && JSON.stringify(m.data) === expected),
      JSON.stringify(message),
    );
  }

  // The reports that reach the top window while `action` runs, up to Escape pressed in
  // `frame` as a marker (escape must be enabled): its arrival shows that everything that
  // b sent before it has arrived too. `escapes` says how many "escape" reports the action
  // itself causes.
  async function reportsDuring(frame, action, { escapes = 0 } = {}) {
    const count = (await topReceived(escapeMessages)).length;
    await action();
    await frame.focus("#focus");
    await page.keyboard.press("Escape");
    await top.waitForFunction(
      ({ count, escapes }) =>
        window.seen
          .filter((m) => m.from === "b" && m.data.keloPreviewEscape === 1)
          .slice(count)
          .filter((m) => m.data.type === "escape").length > escapes,
      { count, escapes },
    );
    const received = await topReceived(escapeMessages);
    assert.deepEqual(received.at(-1), { keloPreviewEscape: 1, type: "escape", enabled: true }, "the marker");
    return received.slice(count, -1);
  }

  // Presses `keys` with the focus on `selector` in `frame`.
  function press(frame, selector, keys) {
    return reportsDuring(frame, async () => {
      await frame.focus(selector);
      for (const key of keys) await page.keyboard.press(key);
    });
  }

  const palette = [{ action: "palette", bindings: [{ key: "k", mod: true }] }];

  test("a frame reports ready to its parent with its current enabled state; nothing from top or srcdoc", async () => {
    assert.deepEqual(await topReceived((data) => escapeMessages(data) && data.type === "ready"), [
      { keloPreviewEscape: 1, type: "ready", enabled: false },
    ]);
    assert.ok(!(await seen(top)).some((m) => m.from === "srcdoc" && escapeMessages(m.data)));
    // Unconfigured, b answered c's ready with the empty configuration.
    assert.deepEqual((await enablesSeen(c))[0], UNCONFIGURED);
  });

  test("keys in the top window and in unconfigured frames are left alone", async () => {
    await top.focus("#focus");
    await page.keyboard.press("Escape");
    await c.focus("#focus");
    await page.keyboard.press("Escape");
    await top.waitForFunction(() => window.keys.length === 1);
    await c.waitForFunction(() => window.keys.length === 1);
    assert.deepEqual(await top.evaluate(() => window.keys), [{ key: "Escape", prevented: false }]);
    assert.deepEqual(await c.evaluate(() => window.keys), [{ key: "Escape", prevented: false }]);
    await enable({ enabled: true });
    assert.deepEqual(await press(c, "#focus", []), []);
  });

  test("a matched key in the grandchild reaches the top as a shortcut with its detail, relayed by b", async () => {
    await enable({ enabled: true, bindings: palette, maximizeBindings: [], isMac: false });
    const received = await press(c, "#focus", ["Control+k", "Meta+k", "Control+Shift+K", "Control+Alt+k", "k"]);
    assert.deepEqual(received, [
      {
        keloPreviewEscape: 1,
        type: "shortcut",
        enabled: true,
        detail: {
          action: "palette",
          key: "k",
          metaKey: false,
          ctrlKey: true,
          shiftKey: false,
          altKey: false,
          inputFocused: false,
        },
      },
    ]);
    assert.deepEqual(await keysSeen(c, 6), [
      { key: "k", prevented: true },
      { key: "k", prevented: false },
      // With Shift a keyboard types the capital.
      { key: "K", prevented: false },
      { key: "k", prevented: false },
      { key: "k", prevented: false },
      { key: "Escape", prevented: true },
    ]);
  });

  test("with isMac, mod means Command", async () => {
    await enable({ enabled: true, bindings: palette, isMac: true });
    const received = await press(b, "#focus", ["Control+k", "Meta+k", "Meta+Control+k"]);
    assert.deepEqual(
      received.map((m) => [m.type, m.detail.metaKey, m.detail.ctrlKey]),
      [["shortcut", true, false]],
    );
  });

  test("bindings that type text do not apply in editable elements; Escape, Tab, F-keys and mod ones do", async () => {
    const bindings = [
      { action: "plain", bindings: [{ key: "j" }] },
      { action: "tab", bindings: [{ key: "Tab" }] },
      { action: "f5", bindings: [{ key: "F5" }] },
      { action: "mod", bindings: [{ key: "k", mod: true }] },
    ];
    await enable({ enabled: true, bindings });
    const actions = async (selector) =>
      (await press(c, selector, ["j", "Tab", "F5", "Control+k"])).map((m) => [m.detail.action, m.detail.inputFocused]);
    assert.deepEqual(await actions("#focus"), [["plain", false], ["tab", false], ["f5", false], ["mod", false]]);
    for (const selector of ["#field", "#editable"]) {
      assert.deepEqual(await actions(selector), [["tab", true], ["f5", true], ["mod", true]], selector);
    }
    assert.deepEqual((await actions("#not-editable")).at(0), ["plain", false]);
  });

  test("a key that the page prevented or stopped is neither reported nor prevented by the script", async () => {
    await enable({ enabled: true, bindings: palette });
    for (const handling of ["prevent", "stop"]) {
      const received = await reportsDuring(c, async () => {
        await c.evaluate((handling) => (window.keyHandling = handling), handling);
        await c.focus("#focus");
        await page.keyboard.press("Control+k");
        await c.evaluate(() => (window.keyHandling = "none"));
      });
      assert.deepEqual(received, [], handling);
    }
    assert.deepEqual(
      (await keysSeen(c, 4)).filter((k) => k.key === "k"),
      [
        { key: "k", prevented: true },
        { key: "k", prevented: false },
      ],
    );
  });

  test("a held key reports once and keeps its default prevented", async () => {
    await enable({ enabled: true, bindings: palette });
    const received = await reportsDuring(c, async () => {
      await c.focus("#focus");
      await page.keyboard.down("Control");
      for (let index = 0; index < 3; index += 1) await page.keyboard.down("k");
      await page.keyboard.up("k");
      await page.keyboard.up("Control");
    });
    assert.deepEqual(received.map((m) => m.type), ["shortcut"]);
    assert.deepEqual(
      (await keysSeen(c, 5)).map((k) => [k.key, k.prevented]),
      [
        ["k", true],
        ["k", true],
        ["k", true],
        ["Escape", true],
      ],
    );
  });

  test("without bindings the maximize bindings report toggle-maximized; relayed ones lose their detail", async () => {
    await enable({ enabled: true, bindings: null, maximizeBindings: [{ key: "m", mod: true }] });
    const fromB = await press(b, "#focus", ["Control+m"]);
    const fromC = await press(c, "#focus", ["Control+m"]);
    // A child that reports a shortcut is not relayed while the parent gave no bindings.
    const afterForgery = await reportsDuring(c, () =>
      post(c, "parent", { keloPreviewEscape: 1, type: "shortcut", enabled: true, detail: { action: "forged" } }),
    );
    assert.deepEqual(fromB, [
      {
        keloPreviewEscape: 1,
        type: "toggle-maximized",
        enabled: true,
        detail: {
          action: "togglePreviewMaximized",
          key: "m",
          metaKey: false,
          ctrlKey: true,
          shiftKey: false,
          altKey: false,
          inputFocused: false,
        },
      },
    ]);
    assert.deepEqual(fromC, [{ keloPreviewEscape: 1, type: "toggle-maximized", enabled: true }]);
    assert.deepEqual(afterForgery, []);
  });

  test("Escape is reported only while enabled, and a binding entry for Escape wins", async () => {
    await enable({ enabled: false, bindings: [] });
    await c.focus("#focus");
    await page.keyboard.press("Escape");
    await enable({ enabled: true, bindings: [{ action: "close", bindings: [{ key: "Escape" }] }] });
    await c.focus("#focus");
    await page.keyboard.press("Escape");
    await enable({ enabled: true, bindings: [] });
    const received = await press(c, "#focus", []);
    const reports = (await topReceived(escapeMessages)).filter((m) => m.type !== "ready");
    assert.deepEqual(
      reports.map((m) => [m.type, m.detail?.action]),
      [
        ["shortcut", "close"],
        ["escape", undefined],
      ],
    );
    assert.deepEqual(received, []);
    assert.deepEqual(
      (await keysSeen(c, 3)).map((k) => k.prevented),
      [false, true, true],
    );
  });

  test("configuration comes only from the parent, reports only from direct children, of the known types", async () => {
    await enable({ enabled: true, bindings: palette });
    const forged = [
      // A child and a stranger try to configure b.
      [c, "parent", { keloPreviewEscape: 1, type: "enable", enabled: false, bindings: null }],
      // Wrong marker, unknown type, not an object.
      [c, "parent", { keloPreviewEscape: "1", type: "escape", enabled: true }],
      [c, "parent", { keloPreviewEscape: 2, type: "escape", enabled: true }],
      [c, "parent", { type: "escape" }],
      [c, "parent", { keloPreviewEscape: 1, type: "explode" }],
      [c, "parent", "escape"],
      [c, "parent", null],
    ];
    // The grandchild's report of a huge detail is passed on as it is.
    const huge = { action: "a".repeat(1 << 20), nested: { list: Array.from({ length: 1000 }, (_, i) => i) } };
    const received = await reportsDuring(c, async () => {
      for (const [from, to, data] of forged) await post(from, to, data);
      // The stranger addresses b directly (same origin, so it can reach b's window).
      await stranger.evaluate(() =>
        window.parent.frames[0].postMessage({ keloPreviewEscape: 1, type: "shortcut", detail: { action: "x" } }, "*"),
      );
      await stranger.evaluate(() =>
        window.parent.frames[0].postMessage({ keloPreviewEscape: 1, type: "enable", enabled: false }, "*"),
      );
      await post(c, "parent", { keloPreviewEscape: 1, type: "shortcut", enabled: true, detail: huge });
      await post(c, "parent", { keloPreviewEscape: 1, type: "escape", enabled: false, detail: "dropped" });
      await c.focus("#focus");
      await page.keyboard.press("Control+k");
    }, { escapes: 1 });
    assert.deepEqual(
      received.map((m) => [m.type, m.detail?.action?.length]),
      [
        ["shortcut", 1 << 20],
        ["escape", undefined],
        ["shortcut", "palette".length],
      ],
    );
    assert.deepEqual(received[0].detail, huge);
    assert.deepEqual(Object.keys(received[1]), ["keloPreviewEscape", "type", "enabled"]);
  });

  test("values of the wrong type in enable read as off, none or empty, and reach the children so", async () => {
    await enable({ enabled: true, bindings: palette, maximizeBindings: [{ key: "m" }], isMac: true });
    const wellTyped = (await enablesSeen(c)).length;
    const waitForEnables = (count) =>
      c.waitForFunction(
        (count) => window.seen.filter((m) => m.from === "parent" && m.data.type === "enable").length === count,
        count,
      );
    await post(top, "b", {
      keloPreviewEscape: 1,
      type: "enable",
      enabled: "true",
      bindings: "k",
      maximizeBindings: { key: "m" },
      isMac: 1,
    });
    await waitForEnables(wellTyped + 1);
    // A ready from c is answered with the configuration in force.
    await post(c, "parent", { keloPreviewEscape: 1, type: "ready", enabled: true });
    await waitForEnables(wellTyped + 2);
    assert.deepEqual((await enablesSeen(c)).slice(wellTyped), [UNCONFIGURED, UNCONFIGURED]);
  });

  test("a malformed binding entry makes the key proceed unmatched, Escape included", async () => {
    const received = await reportsDuring(c, async () => {
      await enable({ enabled: true, bindings: [{ action: "broken", bindings: "Escape" }, ...palette] });
      await c.focus("#focus");
      await page.keyboard.press("Escape");
      await page.keyboard.press("Control+k");
      await enable({ enabled: true, bindings: palette });
    });
    assert.deepEqual(received, []);
    assert.deepEqual(
      (await keysSeen(c, 4)).map((k) => [k.key, k.prevented]),
      [
        ["Escape", false],
        ["k", false],
        ["Escape", true],
      ],
    );
  });
});

describe("frame voice", () => {
  const CHALLENGE = "0b6f1d2e-8c3a-4f5b-9e7d-a1b2c3d4e5f6";
  const INVALID = "Invalid or expired frame voice key";

  // The top window configures b, and waits until b has passed it on to c.
  async function configure(config) {
    await post(top, "b", { keloFrameVoice: 1, type: "configure", config });
    await waitSeen(c, (m) => m.from === "parent" && m.data.keloFrameVoice === 1 && m.data.type === "configure");
  }

  const proofsAtTop = async () =>
    (await seen(top)).filter((m) => m.from === "b" && m.data.keloFrameVoice === 1 && m.data.type === "key");

  async function waitForProofs(count) {
    await top.waitForFunction(
      (count) => window.seen.filter((m) => m.data.keloFrameVoice === 1 && m.data.type === "key").length >= count,
      count,
    );
    return proofsAtTop();
  }

  // The host's verdicts on `proofs`, checked one after the other at `now`.
  function check(proofs, now) {
    const output = execFileSync(checker, [frameVoiceKey, String(now)], { input: JSON.stringify(proofs), encoding: "utf8" });
    return JSON.parse(output);
  }

  test("a key pressed in the grandchild yields a proof that the host accepts once and then refuses", async () => {
    await configure({ challenge: CHALLENGE, bindings: [{ key: "k", mod: true }], isMac: false, recording: false });
    await c.focus("#focus");
    const pressedAfter = Date.now();
    await page.keyboard.press("Control+k");
    const [message] = await waitForProofs(1);
    const receivedAt = Date.now();
    assert.deepEqual(Object.keys(message.data), ["keloFrameVoice", "type", "payload", "signature"]);
    const proof = { payload: message.data.payload, signature: message.data.signature, challenge: CHALLENGE };

    // Checked at the proof's own time: how late a proof may come is the next test's matter,
    // and a busy machine may take its time between the key and the top frame.
    const [accepted, replayed] = check([proof, proof], JSON.parse(message.data.payload).time);
    const record = accepted.record;
    assert.ok(record, JSON.stringify(accepted));
    assert.deepEqual(Object.keys(record), [
      "challenge", "nonce", "time", "key", "metaKey", "ctrlKey", "shiftKey", "altKey", "inputFocused",
    ]);
    assert.equal(record.challenge, CHALLENGE);
    assert.match(record.nonce, /^[0-9a-f]{32}:1$/);
    assert.ok(record.time >= pressedAfter && record.time <= receivedAt, `${pressedAfter} <= ${record.time} <= ${receivedAt}`);
    assert.deepEqual(
      [record.key, record.metaKey, record.ctrlKey, record.shiftKey, record.altKey, record.inputFocused],
      ["k", false, true, false, false, false],
    );
    assert.deepEqual(replayed, { error: INVALID });
    assert.deepEqual(await keysSeen(c, 1), [{ key: "k", prevented: true }]);
  });

  test("the host refuses a proof for another challenge, a late one and one forged by page code", async () => {
    await configure({ challenge: CHALLENGE, bindings: [{ key: "k", mod: true }], isMac: false, recording: true });
    await c.focus("#field");
    await page.keyboard.press("Control+k");
    const [message] = await waitForProofs(1);
    const { payload, signature } = message.data;
    const record = JSON.parse(payload);
    assert.equal(record.inputFocused, true);
    // Page code in c posts a proof of its own making; b relays it like any other.
    const forgedPayload = JSON.stringify({ ...record, nonce: `${record.nonce.split(":")[0]}:99` });
    await post(c, "parent", { keloFrameVoice: 1, type: "key", payload: forgedPayload, signature, extra: "dropped" });
    const [, forged] = await waitForProofs(2);
    assert.deepEqual(forged.data, { keloFrameVoice: 1, type: "key", payload: forgedPayload, signature });

    const otherChallenge = "f".repeat(36);
    assert.deepEqual(check([{ payload, signature, challenge: otherChallenge }], record.time), [{ error: INVALID }]);
    assert.deepEqual(check([{ payload, signature, challenge: CHALLENGE }], record.time + 1501), [{ error: INVALID }]);
    assert.deepEqual(check([{ payload: forgedPayload, signature, challenge: CHALLENGE }], record.time), [{ error: INVALID }]);
    assert.ok(check([{ payload, signature, challenge: CHALLENGE }], record.time + 1500)[0].record);
  });

  test("held keys, page-handled keys, Alt and synthetic events yield no proof", async () => {
    await configure({ challenge: CHALLENGE, bindings: [{ key: "k", mod: true }, { key: "j" }], isMac: false, recording: false });
    await c.focus("#focus");
    await page.keyboard.down("Control");
    for (let index = 0; index < 3; index += 1) await page.keyboard.down("k");
    await page.keyboard.up("k");
    await page.keyboard.up("Control");
    await c.evaluate(() => (window.keyHandling = "prevent"));
    await page.keyboard.press("Control+k");
    await c.evaluate(() => (window.keyHandling = "stop"));
    await page.keyboard.press("Control+k");
    await c.evaluate(() => (window.keyHandling = "none"));
    await page.keyboard.press("Control+Alt+k");
    await c.evaluate(() =>
      document.getElementById("focus").dispatchEvent(
        new KeyboardEvent("keydown", { key: "k", ctrlKey: true, bubbles: true, cancelable: true }),
      ),
    );
    // "j" is the marker: its proof comes after every proof the keys before it could give.
    await page.keyboard.press("j");
    const proofs = await waitForProofs(2);
    // A proof is numbered before the page has its say, so the two keys that the page
    // handled used up numbers 2 and 3; the repeats, Alt and the synthetic event none.
    assert.deepEqual(
      proofs.map((m) => JSON.parse(m.data.payload)).map((r) => [r.key, r.ctrlKey, r.nonce.split(":")[1]]),
      [
        ["k", true, "1"],
        ["j", false, "4"],
      ],
    );
  });
});
