// The cases of the key-binding rules that the frame shortcut runtime and the frame-voice
// script both implement (the latter with intrinsics taken before page code runs). Each
// implementation's tests run the same tables, so the two cannot drift apart.
"use strict";

// A key press with the modifiers named in `modifiers` ("meta ctrl shift alt") held.
function press(key, modifiers = "") {
  return {
    key,
    metaKey: modifiers.includes("meta"),
    ctrlKey: modifiers.includes("ctrl"),
    shiftKey: modifiers.includes("shift"),
    altKey: modifiers.includes("alt"),
  };
}

const modK = { key: "k", mod: true };

// [press, binding, isMac, matches]
const matchBindingCases = [
  [press("k", "meta"), modK, true, true],
  [press("k", "ctrl"), modK, true, false],
  [press("k", "meta ctrl"), modK, true, false],
  [press("k", "ctrl"), modK, false, true],
  [press("k", "meta"), modK, false, false],
  [press("k", "meta ctrl"), modK, false, false],
  [press("k", "ctrl"), { key: "k", ctrl: true }, true, true],
  [press("k", "meta ctrl"), { key: "k", mod: true, ctrl: true }, true, true],
  [press("k", "ctrl"), { key: "k", mod: true, ctrl: true }, false, true],
  [press("K", "shift"), { key: "k", shift: true }, true, true],
  [press("K", "shift"), { key: "k", shift: true }, false, true],
  [press("K", "shift"), { key: "k" }, true, false],
  [press("K", "shift"), { key: "k" }, false, false],
  [press("k"), { key: "K" }, false, true],
  [press("k", "alt"), { key: "k" }, true, false],
  [press("k", "alt"), { key: "k" }, false, false],
  [press("k", "meta alt"), modK, true, false],
  [press("k", "ctrl alt"), modK, false, false],
  [press("Escape"), { key: "escape" }, true, true],
  [press("Escape"), { key: "escape" }, false, true],
  [press("j"), { key: "k" }, false, false],
  [press("k"), { key: "j" }, false, false],
];

// [binding, needs the input guard]
const needsInputGuardCases = [
  [{ key: "k" }, true],
  [{ key: "k", shift: true }, true],
  [{ key: "k", mod: true }, false],
  [{ key: "k", ctrl: true }, false],
  [{ key: "Escape" }, false],
  [{ key: "Tab" }, false],
  [{ key: "F5" }, false],
  [{ key: "F12" }, false],
  [{ key: "F100" }, true],
  [{ key: "F123" }, true],
  [{ key: "F" }, true],
  [{ key: "Fx" }, true],
  [{ key: "f5" }, true],
  [{ key: "escape" }, true],
  [{ key: "k", mod: "yes" }, true],
];

module.exports = { press, matchBindingCases, needsInputGuardCases };
