// The frame-voice script under node's test runner: its matching rules on their own, and
// the script as the host injects it (printed by kelo_emit_frame_script) in a stand-in
// frame. The real browser's behaviour is tested in headless Chromium.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");
const { execFileSync } = require("node:child_process");
const { createHmac } = require("node:crypto");
const { loadFrame } = require("./stand_in_frame.js");
const { matchBindingCases, needsInputGuardCases } = require("../frame_scripts/binding_rule_cases.cjs");

const SOURCE = path.join(__dirname, "..", "..", "src", "frame_voice", "frame_voice.js");
const KEY_HEX = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const CHALLENGE = "7d3c1b2a-9e8f-4a6b-8c5d-0e1f2a3b4c5d";
const TIME = 1765000000000;

function rules() {
  const context = vm.createContext({});
  vm.runInContext(fs.readFileSync(SOURCE, "utf8"), context);
  return context.createFrameVoiceRules({ apply: Reflect.apply, toLowerCase: String.prototype.toLowerCase });
}

let injected = null;
function injectedScript() {
  const tool = process.env.KELO_EMIT_FRAME_SCRIPT;
  assert.ok(tool, "KELO_EMIT_FRAME_SCRIPT names the program that prints a plugin's script");
  injected ??= execFileSync(tool, ["frame-voice", KEY_HEX], { encoding: "utf8" });
  return injected;
}

const press = (key, mods = {}) => ({ key, metaKey: false, ctrlKey: false, shiftKey: false, altKey: false, ...mods });

test("needsInputGuard spares bindings with Command or Control, Escape, Tab and F1 to F99", () => {
  const { needsInputGuard } = rules();
  for (const [binding, expected] of needsInputGuardCases) assert.equal(needsInputGuard(binding), expected, JSON.stringify(binding));
});

test("matchBinding reads mod as Command on macOS and as Control elsewhere, and never matches Alt", () => {
  const { matchBinding } = rules();
  for (const [event, binding, isMac, expected] of matchBindingCases) {
    assert.equal(matchBinding(event, binding, isMac), expected, JSON.stringify({ event, binding, isMac }));
  }
});

test("bindingMatches applies the input guard except while recording, and stops at a key that is not text", () => {
  const { bindingMatches } = rules();
  const plain = { bindings: [{ key: "k" }], isMac: true };
  assert.equal(bindingMatches(press("k"), plain, false), true);
  assert.equal(bindingMatches(press("k"), plain, true), false);
  assert.equal(bindingMatches(press("k"), { ...plain, recording: true }, true), true);
  assert.equal(bindingMatches(press("k", { metaKey: true }), { bindings: [{ key: "k", mod: true }], isMac: true }, true), true);
  // Any binding of the list may match.
  assert.equal(bindingMatches(press("j"), { bindings: [{ key: "k" }, { key: "j" }], isMac: true }, false), true);
  // A binding whose key is not text ends the search; one that matched before it counts.
  assert.equal(bindingMatches(press("j"), { bindings: [{ key: 5 }, { key: "j" }], isMac: true }, false), false);
  assert.equal(bindingMatches(press("j"), { bindings: [{ key: "j" }, { key: 5 }], isMac: true }, false), true);
});

test("hex writes two lowercase digits per byte", () => {
  assert.equal(rules().hex(new Uint8Array([0, 9, 10, 171, 255])), "00090aabff");
});

// A child frame of the web user interface, configured for Command+K on macOS.
function configuredFrame(config = {}) {
  const frame = loadFrame({ script: injectedScript(), time: TIME });
  frame.message(
    { keloFrameVoice: 1, type: "configure", config: { challenge: CHALLENGE, bindings: [{ key: "k", mod: true }], isMac: true, recording: false, ...config } },
    "parent",
  );
  return frame;
}

const keyMessages = (frame) => frame.parent.filter((p) => p.message.type === "key").map((p) => p.message);

test("the script does nothing in the top-level window", () => {
  const frame = loadFrame({ script: injectedScript(), place: "top" });
  assert.equal(frame.listenerCount(), 0);
  assert.deepEqual(frame.parent, []);
});

test("a child frame announces itself to its parent with ready", () => {
  const frame = loadFrame({ script: injectedScript() });
  assert.deepEqual(frame.parent, [{ message: { keloFrameVoice: 1, type: "ready" }, origin: "*" }]);
});

test("a matching key press sends one signed proof, prevented, with the fields in order", async () => {
  const frame = configuredFrame();
  await frame.settle();
  const event = frame.pressKey({ key: "k", metaKey: true });
  await frame.settle();
  assert.equal(event.defaultPrevented, true);
  const [sent, ...rest] = keyMessages(frame);
  assert.deepEqual(rest, []);
  assert.deepEqual(Object.keys(sent), ["keloFrameVoice", "type", "payload", "signature"]);
  const proof = JSON.parse(sent.payload);
  assert.deepEqual(Object.keys(proof), ["challenge", "nonce", "time", "key", "metaKey", "ctrlKey", "shiftKey", "altKey", "inputFocused"]);
  assert.match(proof.nonce, /^[0-9a-f]{32}:1$/);
  assert.deepEqual({ ...proof, nonce: undefined }, {
    challenge: CHALLENGE, nonce: undefined, time: TIME, key: "k", metaKey: true, ctrlKey: false, shiftKey: false, altKey: false, inputFocused: false,
  });
  const expected = createHmac("sha256", Buffer.from(KEY_HEX, "hex")).update(sent.payload, "utf8").digest("hex");
  assert.equal(sent.signature, expected);

  frame.pressKey({ key: "k", metaKey: true });
  await frame.settle();
  const second = JSON.parse(keyMessages(frame)[1].payload);
  assert.equal(second.nonce, proof.nonce.replace(/:1$/, ":2"));
});

test("presses that are not genuine, fresh, matching and left alone by the page send nothing", async (t) => {
  const cases = {
    "a key held down (repeat)": [{ key: "k", metaKey: true, repeat: true }],
    "a synthetic event": [{ key: "k", metaKey: true, trusted: false }],
    "an Alt combination": [{ key: "k", metaKey: true, altKey: true }],
    "text composition": [{ key: "k", metaKey: true, isComposing: true }],
    "a key without binding": [{ key: "j", metaKey: true }],
    "a page that prevents the default": [{ key: "k", metaKey: true }, { page: (e) => e.preventDefault() }],
    "a page that stops propagation": [{ key: "k", metaKey: true }, { page: (e) => e.stopPropagation() }],
  };
  for (const [name, [init, options]] of Object.entries(cases)) {
    await t.test(name, async () => {
      const frame = configuredFrame();
      await frame.settle();
      const before = frame.listenerCount();
      const event = frame.pressKey(init, options);
      frame.runTimers();
      await frame.settle();
      assert.deepEqual(keyMessages(frame), []);
      assert.equal(frame.listenerCount(), before, "no listener stays behind");
      if (!options) assert.equal(event.defaultPrevented, false);
    });
  }
});

test("a frame that has not been configured signs nothing", async () => {
  const frame = loadFrame({ script: injectedScript() });
  await frame.settle();
  frame.pressKey({ key: "k", metaKey: true });
  await frame.settle();
  assert.deepEqual(keyMessages(frame), []);
});

test("a configuration replaced while the page decides drops the proof", async () => {
  const frame = configuredFrame();
  await frame.settle();
  frame.pressKey({ key: "k", metaKey: true }, {
    page: () => frame.message({ keloFrameVoice: 1, type: "configure", config: { challenge: CHALLENGE, bindings: [{ key: "k", mod: true }], isMac: true } }, "parent"),
  });
  await frame.settle();
  assert.deepEqual(keyMessages(frame), []);
});

test("an editable element on the path blocks plain bindings unless the interface records", async () => {
  for (const [recording, expected] of [[false, 0], [true, 1]]) {
    const frame = configuredFrame({ bindings: [{ key: "k" }], recording });
    await frame.settle();
    frame.pressKey({ key: "k" }, { path: [frame.element("input"), frame.window] });
    await frame.settle();
    const sent = keyMessages(frame);
    assert.equal(sent.length, expected, `recording ${recording}`);
    if (expected) assert.equal(JSON.parse(sent[0].payload).inputFocused, true);
  }
});

test("configurations go down to child frames and proofs of children go up unchanged", () => {
  const frame = loadFrame({ script: injectedScript(), children: 2 });
  const config = { challenge: CHALLENGE, bindings: [], isMac: false, recording: false };
  frame.message({ keloFrameVoice: 1, type: "configure", config }, "parent");
  for (const child of frame.children) {
    assert.deepEqual(child, [{ message: { keloFrameVoice: 1, type: "configure", config }, origin: "*" }]);
  }

  frame.message({ keloFrameVoice: 1, type: "ready" }, 1);
  assert.deepEqual(frame.children[1][1], { message: { keloFrameVoice: 1, type: "configure", config }, origin: "*" });

  frame.message({ keloFrameVoice: 1, type: "key", payload: "p", signature: "s", extra: true }, 0);
  assert.deepEqual(keyMessages(frame), [{ keloFrameVoice: 1, type: "key", payload: "p", signature: "s" }]);

  // Only direct children are relayed, a child cannot configure its parent, and other
  // messages are not ours.
  frame.message({ keloFrameVoice: 1, type: "key", payload: "q", signature: "s" }, { postMessage() {} });
  frame.message({ keloFrameVoice: 1, type: "key", payload: "q", signature: "s" }, "parent");
  frame.message({ keloFrameVoice: 1, type: "configure", config: null }, 0);
  frame.message({ keloFrameVoice: 2, type: "key", payload: "q", signature: "s" }, 0);
  frame.message({ keloPreviewEscape: 1, type: "ready" }, 0);
  assert.equal(keyMessages(frame).length, 1);
  frame.message({ keloFrameVoice: 1, type: "ready" }, 0);
  assert.deepEqual(frame.children[0].at(-1).message.config, config);
});
