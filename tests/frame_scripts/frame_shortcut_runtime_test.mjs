// The key-binding rules of the frame shortcut runtime, shared by the preview escape and
// the frame-voice script. Key handling in real frames is tested in chromium_test.mjs.
import assert from "node:assert/strict";
import { test } from "node:test";

import bindingRules from "./binding_rule_cases.cjs";
import { importSource } from "./sources.mjs";

const { createFrameShortcutRuntime } = await importSource("preview_escape/frame_shortcut_runtime.js");
const { matchBinding, needsInputGuard } = createFrameShortcutRuntime();
const { press: key, matchBindingCases, needsInputGuardCases } = bindingRules;

test("mod is Command on macOS and Control elsewhere, and the other modifiers must match exactly", () => {
  for (const [event, binding, isMac, expected] of matchBindingCases) {
    assert.equal(matchBinding(event, binding, isMac), expected, `${JSON.stringify(event)} ${JSON.stringify(binding)} mac=${isMac}`);
  }
});

test("a binding from another frame matches only with a text key and flags that are exactly true", () => {
  const cases = [
    [key("1"), { key: 1 }],
    [key("null"), { key: null }],
    [key("k"), {}],
    [key("[object Object]"), { key: {} }],
    [key("K", "shift"), { key: "k", shift: "true" }],
    [key("k", "ctrl"), { key: "k", ctrl: 1 }],
    [key("k", "ctrl"), { key: "k", mod: "yes" }],
    [key("k".repeat(100000)), { key: "K".repeat(99999) }],
  ];
  for (const [event, binding] of cases) {
    assert.equal(matchBinding(event, binding, false), false, JSON.stringify(binding).slice(0, 80));
  }
  assert.equal(matchBinding(key("k".repeat(100000)), { key: "K".repeat(100000) }, false), true);
});

test("only bindings without mod or ctrl that type text need the input guard", () => {
  for (const [binding, expected] of needsInputGuardCases) {
    assert.equal(needsInputGuard(binding), expected, JSON.stringify(binding));
  }
});

// Records the listeners and timers that the runtime keeps on a window.
class ListenerLedger {
  constructor() {
    this.listeners = [];
    this.timers = new Set();
    this.nextTimer = 1;
  }
  addEventListener(type, listener, capture = false) {
    this.listeners.push({ type, listener, capture: capture === true });
  }
  removeEventListener(type, listener, capture = false) {
    this.listeners = this.listeners.filter(
      (entry) => !(entry.type === type && entry.listener === listener && entry.capture === (capture === true)),
    );
  }
  setTimeout() {
    const id = this.nextTimer++;
    this.timers.add(id);
    return id;
  }
  clearTimeout(id) {
    this.timers.delete(id);
  }
}

test("install listens in the capture phase only, and uninstalling removes every listener and timer", () => {
  const win = new ListenerLedger();
  const uninstall = createFrameShortcutRuntime().install(win, () => ({ bindings: [] }), () => {});
  assert.deepEqual(win.listeners.map(({ type, capture }) => [type, capture]), [["keydown", true]]);
  const capture = win.listeners[0].listener;
  for (const key of ["a", "b"]) capture({ key, isComposing: false, altKey: false });
  // Composition and Alt are never looked at again.
  capture({ key: "c", isComposing: true, altKey: false });
  capture({ key: "d", isComposing: false, altKey: true });
  assert.deepEqual(win.listeners.map(({ type, capture }) => [type, capture]), [
    ["keydown", true],
    ["keydown", false],
    ["keydown", false],
  ]);
  assert.equal(win.timers.size, 2);
  uninstall();
  assert.deepEqual(win.listeners, []);
  assert.equal(win.timers.size, 0);
});
