// A stand-in frame for running the frame-voice script under node: a window whose parent
// and child frames record what is posted to them, key events with the browser's getters
// on their prototypes, and a key dispatch in the browser's order (the window's capture
// listeners, the page's handler at the target, then the window's bubble listeners, each
// list read as the dispatch reaches it). Web Crypto is node's own, watched so that a test
// can wait for every key import and signature the script started.
"use strict";
const vm = require("node:vm");
const { webcrypto } = require("node:crypto");

const STAND_IN_CLASSES = `
class Event {
  #type; #trusted; #prevented = false; #stopped = false; #path;
  constructor(type, init) {
    this.#type = type;
    this.#path = init.path || [];
    Object.defineProperty(this, "isTrusted", { value: init.trusted !== false, enumerable: true });
  }
  get type() { return this.#type; }
  get defaultPrevented() { return this.#prevented; }
  get cancelBubble() { return this.#stopped; }
  composedPath() { return this.#path.slice(); }
  preventDefault() { this.#prevented = true; }
  stopPropagation() { this.#stopped = true; }
}
class KeyboardEvent extends Event {
  #init;
  constructor(type, init) { super(type, init); this.#init = init; }
  get key() { return this.#init.key; }
  get metaKey() { return this.#init.metaKey === true; }
  get ctrlKey() { return this.#init.ctrlKey === true; }
  get shiftKey() { return this.#init.shiftKey === true; }
  get altKey() { return this.#init.altKey === true; }
  get repeat() { return this.#init.repeat === true; }
  get isComposing() { return this.#init.isComposing === true; }
}
// Only tag names of the selector list are understood.
class Element {
  #tag;
  constructor(tag) { this.#tag = tag; }
  matches(selector) { return selector.split(",").includes(this.#tag); }
}
`;

function recorder() {
  const posted = [];
  // Messages are copied as the browser clones them, into this realm.
  return { posted, postMessage: (message, origin) => posted.push({ message: structuredClone(message), origin }) };
}

// Runs `script` in a new frame. place: "child" (a frame with a parent) or "top".
// children: how many child frames the frame has. time: what Date.now returns.
function loadFrame({ script, place = "child", children = 0, time = 1765000000000 }) {
  const listeners = [];
  const timers = new Map();
  let nextTimer = 1;
  const parent = recorder();
  const childFrames = Array.from({ length: children }, () => recorder());
  const window = {
    addEventListener(type, listener, capture) {
      listeners.push({ type, listener, capture: capture === true });
    },
    removeEventListener(type, listener, capture) {
      const at = listeners.findIndex(
        (l) => l.type === type && l.listener === listener && l.capture === (capture === true),
      );
      if (at >= 0) listeners.splice(at, 1);
    },
    setTimeout(callback) {
      timers.set(nextTimer, callback);
      return nextTimer++;
    },
    clearTimeout(id) {
      timers.delete(id);
    },
    parent,
    frames: childFrames,
  };
  window.top = place === "top" ? window : parent;

  const pending = [];
  const watched = (promise) => {
    pending.push(promise);
    return promise;
  };
  const crypto = {
    subtle: {
      importKey: (...args) => watched(webcrypto.subtle.importKey(...args)),
      sign: (...args) => watched(webcrypto.subtle.sign(...args)),
    },
    getRandomValues: (array) => webcrypto.getRandomValues(array),
  };

  const context = vm.createContext({ window, crypto, TextEncoder });
  vm.runInContext(STAND_IN_CLASSES + `Date.now = () => ${time};` +
    "globalThis.Event = Event; globalThis.KeyboardEvent = KeyboardEvent; globalThis.Element = Element;", context);
  vm.runInContext(script, context);

  const invoke = (type, capture, event) => {
    for (const l of listeners.filter((x) => x.type === type && x.capture === capture)) l.listener(event);
  };

  return {
    window,
    context,
    parent: parent.posted,
    children: childFrames.map((c) => c.posted),
    childWindow: (index) => childFrames[index],
    listenerCount: () => listeners.length,
    element: (tag) => vm.runInContext(`new Element(${JSON.stringify(tag)})`, context),
    // Presses a key whose event reaches the window; `page` runs at the target with the
    // event, as the page's own handler would.
    pressKey(init, { path = [], page } = {}) {
      const event = new context.KeyboardEvent("keydown", { ...init, path });
      invoke("keydown", true, event);
      if (page) page(event);
      if (!event.cancelBubble) invoke("keydown", false, event);
      return event;
    },
    // Delivers a window message from `source`: "parent", a child index, or any object.
    message(data, source) {
      const from = source === "parent" ? parent : typeof source === "number" ? childFrames[source] : source;
      invoke("message", false, { data, source: from });
    },
    runTimers() {
      const pending = [...timers.values()];
      timers.clear();
      for (const callback of pending) callback();
    },
    // Waits until the key import and every signature have finished and the script has
    // acted on their results.
    async settle() {
      while (pending.length > 0) {
        await Promise.allSettled(pending.splice(0));
        await new Promise((resolve) => setImmediate(resolve));
      }
    },
  };
}

module.exports = { loadFrame };
