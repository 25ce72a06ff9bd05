// The space browser's address rule and its side of the protocol, on a stand-in window
// whose clock the test drives. Clicks and messages between real cross-origin frames are
// tested in chromium_test.mjs.
import assert from "node:assert/strict";
import { test } from "node:test";

import { importSource } from "./sources.mjs";

const { createSpaceBrowserRuntime } = await importSource("space_browser/space_browser_runtime.js");
const { normalizeUrl } = createSpaceBrowserRuntime();

test("normalizeUrl gives the normalized form of plain http and https addresses", () => {
  const cases = [
    ["https://Example.COM", "https://example.com/"],
    ["http://example.com:80/a/../b?q=1#f", "http://example.com/b?q=1#f"],
    ["  https://example.com/x  ", "https://example.com/x"],
    ["HTTPS://example.com/ä", "https://example.com/%C3%A4"],
  ];
  for (const [input, expected] of cases) assert.equal(normalizeUrl(input), expected);
  const longest = `https://example.com/${"a".repeat(16384 - 20)}`;
  assert.equal(longest.length, 16384);
  assert.equal(normalizeUrl(longest), longest);
});

test("normalizeUrl refuses what is no address, and addresses of other kinds or with credentials", () => {
  const invalid = "Invalid external URL";
  const refused = "Only HTTP(S) URLs without credentials can be opened";
  const cases = [
    ["", invalid],
    [" \t\n", invalid],
    [`https://example.com/${"a".repeat(16384 - 19)}`, invalid],
    ["/relative", invalid],
    ["http://", invalid],
    [null, invalid],
    [42, invalid],
    [{ toString: () => "https://example.com/" }, invalid],
    ["mailto:someone@example.com", refused],
    ["file:///etc/passwd", refused],
    ["data:text/html,hi", refused],
    ["javascript:alert(1)", refused],
    ["https://user@example.com/", refused],
    ["https://:secret@example.com/", refused],
  ];
  for (const [input, message] of cases) {
    assert.throws(() => normalizeUrl(input), { name: "Error", message }, String(input).slice(0, 60));
  }
});

// A frame's window as far as the runtime uses it. Timers run only when the test advances
// the clock; posted messages and console warnings are recorded.
class StandInWindow extends EventTarget {
  constructor({ parent = null, protocol = "https:", origin = "https://frame.test", bridge } = {}) {
    super();
    this.parent = parent ?? this;
    this.location = { protocol, origin };
    this.document = { baseURI: `${origin}/page/index.html` };
    if (bridge) this.ReactNativeWebView = bridge;
    this.crypto = globalThis.crypto;
    this.CustomEvent = globalThis.CustomEvent;
    this.now = 0;
    this.timers = new Map();
    this.nextTimer = 1;
    this.warnings = [];
    this.errors = [];
    this.opened = [];
    // A warning is recorded whole: its text alone, or every argument when there are more.
    this.console = { warn: (...args) => this.warnings.push(args.length === 1 ? args[0] : args) };
    this.open = (...args) => {
      this.opened.push(args);
      return "previous window object";
    };
    for (const type of ["kelo:file-open-error", "kelo:external-open-error"]) {
      this.addEventListener(type, (event) => this.errors.push([type, event.detail, event.bubbles]));
    }
  }
  setTimeout(callback, delay) {
    const id = this.nextTimer++;
    this.timers.set(id, { at: this.now + delay, callback });
    return id;
  }
  clearTimeout(id) {
    this.timers.delete(id);
  }
  advance(ms) {
    this.now += ms;
    for (const [id, timer] of [...this.timers]) {
      if (timer.at <= this.now) {
        this.timers.delete(id);
        timer.callback();
      }
    }
  }
  receive(data, { source = this.parent, origin = "https://host.test" } = {}) {
    const event = new Event("message");
    Object.assign(event, { data, source, origin });
    this.dispatchEvent(event);
  }
}

class Parent {
  constructor() {
    this.posted = [];
  }
  postMessage(data, targetOrigin) {
    this.posted.push({ data, targetOrigin });
  }
}

const PROTOCOL = "kelo.workbench.v1";

// The promise callbacks of a settled request run after the current task.
const settle = () => new Promise((resolve) => setImmediate(resolve));

function installedFrame(options = {}) {
  const parent = new Parent();
  const win = new StandInWindow({ parent, ...options });
  createSpaceBrowserRuntime().install(win);
  return { win, parent };
}

function readyFrame() {
  const frame = installedFrame();
  frame.win.receive({ protocol: PROTOCOL, kind: "browser-ready" });
  return frame;
}

function requests(parent) {
  return parent.posted.filter((message) => message.data.kind === "request");
}

test("install does nothing in a top-level window or in a frame that is not http or https", () => {
  for (const protocol of ["about:", "kelo:", "file:", "data:"]) {
    const { win, parent } = installedFrame({ protocol });
    assert.equal(win.__keloSpaceBrowserInstalled, undefined, protocol);
    assert.deepEqual(parent.posted, []);
  }
  const top = new StandInWindow();
  const open = top.open;
  createSpaceBrowserRuntime().install(top);
  assert.equal(top.__keloSpaceBrowserInstalled, undefined);
  assert.equal(top.open, open);
});

test("install in a frame asks its parent with browser-init to any origin, once", () => {
  const { win, parent } = installedFrame();
  assert.equal(win.__keloSpaceBrowserInstalled, true);
  createSpaceBrowserRuntime().install(win);
  assert.deepEqual(parent.posted, [{ data: { protocol: PROTOCOL, kind: "browser-init" }, targetOrigin: "*" }]);
});

test("window.open is passed through until browser-ready, then opens other origins through the parent", () => {
  const { win, parent } = installedFrame();
  assert.equal(win.open("https://elsewhere.test/"), "previous window object");
  win.receive({ protocol: PROTOCOL, kind: "browser-ready" }, { origin: "https://host.test" });

  assert.equal(win.open("https://elsewhere.test/a b", "_blank"), null);
  assert.equal(win.open("/same/origin"), "previous window object");
  assert.equal(win.open(), "previous window object");
  assert.equal(win.open("mailto:x@example.com"), "previous window object");
  assert.equal(win.open("file:///home/user/notes.txt"), null);
  assert.deepEqual(win.opened, [["https://elsewhere.test/"], ["/same/origin"], [], ["mailto:x@example.com"]]);

  const [external, file] = requests(parent);
  assert.equal(external.targetOrigin, "https://host.test");
  assert.match(external.data.id, /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/);
  assert.deepEqual(external.data, {
    protocol: PROTOCOL,
    kind: "request",
    id: external.data.id,
    method: "browser.openExternal",
    params: { url: "https://elsewhere.test/a%20b" },
  });
  assert.deepEqual(file.data.params, { path: "file:///home/user/notes.txt" });
  assert.equal(file.data.method, "files.open");
  assert.notEqual(file.data.id, external.data.id);
});

test("a response settles its request: with an error text it warns and dispatches the error event", async () => {
  const { win, parent } = readyFrame();
  win.open("https://elsewhere.test/");
  win.open("file:///tmp/a");
  win.open("https://elsewhere.test/ok");
  const [external, file, ok] = requests(parent).map((message) => message.data.id);
  win.receive({ protocol: PROTOCOL, kind: "response", id: external, error: "no browser" });
  win.receive({ protocol: PROTOCOL, kind: "response", id: file, error: "x".repeat(1 << 20) });
  win.receive({ protocol: PROTOCOL, kind: "response", id: ok, error: "" });
  await settle();
  assert.deepEqual(win.warnings, ["Kelo could not open the external link", "Kelo could not open the file"]);
  assert.deepEqual(win.errors, [
    ["kelo:external-open-error", { message: "no browser" }, false],
    ["kelo:file-open-error", { message: "x".repeat(1 << 20) }, false],
  ]);
  assert.equal(win.timers.size, 0);
});

test("requests time out after 15 s for links and 120 s for files, and late responses change nothing", async () => {
  const { win, parent } = readyFrame();
  win.open("https://elsewhere.test/");
  win.open("file:///tmp/a");
  const [external] = requests(parent).map((message) => message.data.id);
  win.advance(14999);
  await settle();
  assert.deepEqual(win.errors, []);
  win.advance(1);
  await settle();
  assert.deepEqual(win.errors, [["kelo:external-open-error", { message: "Kelo open request timed out" }, false]]);
  win.receive({ protocol: PROTOCOL, kind: "response", id: external, error: "late" });
  win.advance(120000 - 15000 - 1);
  await settle();
  assert.equal(win.errors.length, 1);
  win.advance(1);
  await settle();
  assert.deepEqual(win.errors[1], ["kelo:file-open-error", { message: "Kelo open request timed out" }, false]);
  assert.deepEqual(win.warnings, ["Kelo could not open the external link", "Kelo could not open the file"]);
});

test("messages of the wrong sender, origin, protocol or kind change nothing", async () => {
  const { win, parent } = installedFrame();
  const stranger = new Parent();
  const hostile = [
    [{ protocol: PROTOCOL, kind: "browser-ready" }, { source: stranger }],
    [{ protocol: PROTOCOL, kind: "browser-ready" }, { source: null }],
    [{ protocol: PROTOCOL, kind: "browser-ready" }, { source: win }],
    [{ protocol: "kelo.workbench.v2", kind: "browser-ready" }, {}],
    [{ kind: "browser-ready" }, {}],
    [{ protocol: PROTOCOL, kind: "BROWSER-READY" }, {}],
    [{ protocol: PROTOCOL, kind: ["browser-ready"] }, {}],
    [`{"protocol":"${PROTOCOL}","kind":"browser-ready"}`, {}],
    [null, {}],
    [42, {}],
  ];
  for (const [data, options] of hostile) win.receive(data, options);
  assert.equal(win.open("https://elsewhere.test/"), "previous window object", "still not enabled");

  win.receive({ protocol: PROTOCOL, kind: "browser-ready" }, { origin: "https://host.test" });
  win.open("https://elsewhere.test/");
  const [id] = requests(parent).map((message) => message.data.id);
  const wrongResponses = [
    [{ protocol: PROTOCOL, kind: "response", id, error: "evil" }, { origin: "https://evil.test" }],
    [{ protocol: PROTOCOL, kind: "response", id, error: "evil" }, { source: stranger }],
    [{ protocol: PROTOCOL, kind: "response", id: id.toUpperCase(), error: "evil" }, {}],
    [{ protocol: PROTOCOL, kind: "response", id: [id], error: "evil" }, {}],
    [{ protocol: PROTOCOL, kind: "response", id: "x".repeat(1 << 20), error: "evil" }, {}],
    [{ protocol: PROTOCOL, kind: "request", id, error: "evil" }, {}],
    [{ protocol: PROTOCOL, kind: "browser-ready" }, { origin: "https://evil.test" }],
  ];
  for (const [data, options] of wrongResponses) win.receive(data, options);
  await settle();
  assert.deepEqual(win.errors, []);
  assert.equal(win.timers.size, 1, "the request is still pending");

  win.open("https://elsewhere.test/again");
  assert.equal(requests(parent).at(-1).targetOrigin, "https://host.test", "the host origin stayed");
  win.receive({ protocol: PROTOCOL, kind: "response", id, error: "from the host" });
  await settle();
  assert.deepEqual(win.errors, [["kelo:external-open-error", { message: "from the host" }, false]]);
});

test("a response error that is present and not empty text is still a failure", async () => {
  const { win, parent } = readyFrame();
  const errors = [0, false, { reason: "x" }, ["a"]];
  for (let index = 0; index < errors.length + 2; index += 1) win.open(`https://elsewhere.test/${index}`);
  const ids = requests(parent).map((message) => message.data.id);
  errors.forEach((error, index) => win.receive({ protocol: PROTOCOL, kind: "response", id: ids[index], error }));
  win.receive({ protocol: PROTOCOL, kind: "response", id: ids[4], error: null });
  win.receive({ protocol: PROTOCOL, kind: "response", id: ids[5] });
  await settle();
  assert.deepEqual(
    win.errors.map(([, detail]) => detail.message),
    ["0", "false", "[object Object]", "a"],
  );
  assert.equal(win.timers.size, 0);
});

test("in a mobile host's top-level web view it is on at once and speaks JSON to the bridge", () => {
  const sent = [];
  const win = new StandInWindow({ bridge: { postMessage: (text) => sent.push(text) } });
  createSpaceBrowserRuntime().install(win);
  assert.equal(win.__keloSpaceBrowserInstalled, true);
  assert.equal(win.open("https://elsewhere.test/"), null);
  assert.equal(sent.length, 1, "no browser-init");
  const request = JSON.parse(sent[0]);
  assert.equal(request.protocol, PROTOCOL);
  assert.equal(request.method, "browser.openExternal");
  win.receive({ protocol: PROTOCOL, kind: "response", id: request.id }, { source: null, origin: "" });
  assert.equal(win.timers.size, 0, "responses come from the native side, without a source");
});
