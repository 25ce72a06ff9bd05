// The frame-voice script. The host runs it at document start in every frame of every web
// view, inside a function of its own, and ends that function with the call
// installFrameVoice([... 32 key bytes ...]).
//
// Key presses inside an embedded frame never reach the web user interface above it. In a
// child frame this script watches genuine key presses; when one matches a voice binding
// that the top-level page configured, it sends a proof up the chain of parent frames,
// signed with the per-launch key that only this script and the host know. Page code in a
// frame can post any message it likes, but it cannot reach the key, so it cannot make the
// host believe that the user pressed a shortcut.
//
// The file defines functions only; nothing runs until installFrameVoice is called, so the
// tests can load it and call the rules directly.
"use strict";

// The rules that decide whether a key press is a voice shortcut, and the text forms of a
// proof. `intrinsics` holds the functions taken before any page code ran: `apply`
// (Reflect.apply) and `toLowerCase` (String.prototype.toLowerCase).
function createFrameVoiceRules(intrinsics) {
  const apply = intrinsics.apply;
  const toLowerCase = intrinsics.toLowerCase;
  const lower = (text) => apply(toLowerCase, text, []);

  // "F" followed by one or two decimal digits: F1 to F99.
  function isFunctionKey(key) {
    if (key.length < 2 || key.length > 3 || key[0] !== "F") return false;
    for (let i = 1; i < key.length; i += 1) {
      if (key[i] < "0" || key[i] > "9") return false;
    }
    return true;
  }

  // A binding without Command or Control for an ordinary key would swallow typing, so it
  // is not matched while an editable element has the key.
  function needsInputGuard(binding) {
    if (binding.mod === true || binding.ctrl === true) return false;
    const key = binding.key;
    if (key === "Escape" || key === "Tab") return false;
    return !isFunctionKey(key);
  }

  // `press` holds the event's key and modifier states. "mod" is Command on macOS and
  // Control elsewhere; Alt never matches.
  function matchBinding(press, binding, isMac) {
    const mod = binding.mod === true;
    const ctrl = binding.ctrl === true;
    const shift = binding.shift === true;
    return (
      lower(press.key) === lower(binding.key) &&
      press.metaKey === (isMac && mod) &&
      press.ctrlKey === (ctrl || (!isMac && mod)) &&
      press.shiftKey === shift &&
      press.altKey === false
    );
  }

  // Whether any binding of the configuration matches the press. The input guard is off
  // while the web user interface records a new shortcut. A binding whose key is not
  // text ends the search without a match: such a configuration signs nothing.
  function bindingMatches(press, config, inputFocused) {
    const bindings = config.bindings;
    const isMac = config.isMac === true;
    const guarded = inputFocused && config.recording !== true;
    for (let i = 0; i < bindings.length; i += 1) {
      const binding = bindings[i];
      if (typeof binding.key !== "string") return false;
      if (guarded && needsInputGuard(binding)) continue;
      if (matchBinding(press, binding, isMac)) return true;
    }
    return false;
  }

  // Lowercase hexadecimal digits of a byte array.
  function hex(bytes) {
    const digits = "0123456789abcdef";
    let out = "";
    for (let i = 0; i < bytes.length; i += 1) {
      out += digits[bytes[i] >> 4] + digits[bytes[i] & 15];
    }
    return out;
  }

  return { needsInputGuard, matchBinding, bindingMatches, hex };
}

// Installs the script in this frame. `keyBytes` is the per-launch signing key as 32
// numbers; it is imported as a key that cannot be read back and then wiped.
function installFrameVoice(keyBytes) {
  const win = window;
  // The top-level page is the web user interface itself, which sees its own keys; and
  // without Web Crypto nothing could be signed.
  if (win.top === win || typeof crypto !== "object" || crypto === null || !crypto.subtle) return;

  // Everything the key handling uses is taken now, before the page's own scripts can
  // replace it.
  const apply = Reflect.apply;
  const addListener = win.addEventListener;
  const removeListener = win.removeEventListener;
  const setTimer = win.setTimeout;
  const clearTimer = win.clearTimeout;
  const parent = win.parent;
  const postToParent = parent.postMessage;
  const stringify = JSON.stringify;
  const createObject = Object.create;
  const isArray = Array.isArray;
  const now = Date.now;
  const Bytes = Uint8Array;
  const encoder = new TextEncoder();
  const encode = encoder.encode;
  const then = Promise.prototype.then;
  const subtle = crypto.subtle;
  const sign = subtle.sign;
  const getterOf = (prototype, name) => Object.getOwnPropertyDescriptor(prototype, name).get;
  const keyOf = getterOf(KeyboardEvent.prototype, "key");
  const metaKeyOf = getterOf(KeyboardEvent.prototype, "metaKey");
  const ctrlKeyOf = getterOf(KeyboardEvent.prototype, "ctrlKey");
  const shiftKeyOf = getterOf(KeyboardEvent.prototype, "shiftKey");
  const altKeyOf = getterOf(KeyboardEvent.prototype, "altKey");
  const repeatOf = getterOf(KeyboardEvent.prototype, "repeat");
  const isComposingOf = getterOf(KeyboardEvent.prototype, "isComposing");
  const defaultPreventedOf = getterOf(Event.prototype, "defaultPrevented");
  const cancelBubbleOf = getterOf(Event.prototype, "cancelBubble");
  const composedPath = Event.prototype.composedPath;
  const preventDefault = Event.prototype.preventDefault;
  const matches = Element.prototype.matches;
  const rules = createFrameVoiceRules({ apply, toLowerCase: String.prototype.toLowerCase });

  const MARKER = "keloFrameVoice";
  const INPUT_SELECTOR = 'input,textarea,select,[contenteditable]:not([contenteditable="false"])';

  let signingKey = null;
  const raw = new Bytes(keyBytes);
  try {
    const importing = subtle.importKey("raw", raw, { name: "HMAC", hash: "SHA-256" }, false, ["sign"]);
    apply(then, importing, [(key) => { signingKey = key; }, () => {}]);
  } catch (error) {
    // Without a key no proof is ever signed; the frame behaves as if unconfigured.
  }
  // importKey has copied the bytes; no copy stays reachable from this frame.
  for (let i = 0; i < raw.length; i += 1) raw[i] = 0;
  for (let i = 0; i < keyBytes.length; i += 1) keyBytes[i] = 0;

  const idBytes = new Bytes(16);
  crypto.getRandomValues(idBytes);
  const documentId = rules.hex(idBytes);
  let counter = 0;
  let config = null;

  const post = (target, message) => apply(target.postMessage, target, [message, "*"]);
  const postUp = (message) => apply(postToParent, parent, [message, "*"]);
  const configure = (target) => post(target, { keloFrameVoice: 1, type: "configure", config });

  function isChildFrame(source) {
    const frames = win.frames;
    for (let i = 0; i < frames.length; i += 1) {
      if (frames[i] === source) return true;
    }
    return false;
  }

  // A frame passes proofs on but never makes one for a message: only its own key
  // handling signs.
  function onMessage(event) {
    const data = event.data;
    if (typeof data !== "object" || data === null || data[MARKER] !== 1) return;
    const source = event.source;
    if (data.type === "configure" && source === parent) {
      const next = data.config;
      config = typeof next === "object" && next !== null ? next : null;
      const frames = win.frames;
      for (let i = 0; i < frames.length; i += 1) configure(frames[i]);
      return;
    }
    if (!isChildFrame(source)) return;
    if (data.type === "ready") {
      configure(source);
    } else if (data.type === "key") {
      postUp({ keloFrameVoice: 1, type: "key", payload: data.payload, signature: data.signature });
    }
  }

  function editableOnPath(event) {
    const path = apply(composedPath, event, []);
    for (let i = 0; i < path.length; i += 1) {
      try {
        if (apply(matches, path[i], [INPUT_SELECTOR])) return true;
      } catch (notElement) {
        // The window, the document and text nodes match nothing.
      }
    }
    return false;
  }

  function signAndSend(payload, bytes) {
    if (signingKey === null) return;
    const signing = apply(sign, subtle, [{ name: "HMAC" }, signingKey, bytes]);
    apply(then, signing, [
      (signature) => {
        postUp({ keloFrameVoice: 1, type: "key", payload, signature: rules.hex(new Bytes(signature)) });
      },
      () => {},
    ]);
  }

  // The page's own keydown listeners on the window run before a bubble-phase listener
  // added now, so the page decides first; a page that stops propagation earlier keeps the
  // event from the window altogether, and the timer then drops the listener.
  function afterThePage(event, used, payload, bytes) {
    let timer = null;
    const decide = (seen) => {
      if (seen !== event) return;
      apply(removeListener, win, ["keydown", decide, false]);
      apply(clearTimer, win, [timer]);
      try {
        if (config !== used) return;
        if (apply(defaultPreventedOf, event, []) || apply(cancelBubbleOf, event, [])) return;
        apply(preventDefault, event, []);
        signAndSend(payload, bytes);
      } catch (error) {
        // A failed signature sends nothing.
      }
    };
    apply(addListener, win, ["keydown", decide, false]);
    timer = apply(setTimer, win, [() => apply(removeListener, win, ["keydown", decide, false]), 0]);
  }

  function handleKey(event) {
    if (event.isTrusted !== true || config === null) return;
    const used = config;
    const press = {
      key: apply(keyOf, event, []),
      metaKey: apply(metaKeyOf, event, []),
      ctrlKey: apply(ctrlKeyOf, event, []),
      shiftKey: apply(shiftKeyOf, event, []),
      altKey: apply(altKeyOf, event, []),
    };
    if (apply(repeatOf, event, []) || apply(isComposingOf, event, []) || press.altKey) return;
    if (typeof used.challenge !== "string" || !isArray(used.bindings)) return;
    const inputFocused = editableOnPath(event);
    if (!rules.bindingMatches(press, used, inputFocused)) return;

    counter += 1;
    const proof = createObject(null);
    proof.challenge = used.challenge;
    proof.nonce = documentId + ":" + counter;
    proof.time = apply(now, Date, []);
    proof.key = press.key;
    proof.metaKey = press.metaKey;
    proof.ctrlKey = press.ctrlKey;
    proof.shiftKey = press.shiftKey;
    proof.altKey = press.altKey;
    proof.inputFocused = inputFocused;
    // Serialised now, while no page code has had a turn to change what it reads.
    const payload = apply(stringify, JSON, [proof]);
    afterThePage(event, used, payload, apply(encode, encoder, [payload]));
  }

  apply(addListener, win, ["message", onMessage, false]);
  apply(addListener, win, [
    "keydown",
    (event) => {
      try {
        handleKey(event);
      } catch (error) {
        // A malformed configuration ends the handling of this key silently.
      }
    },
    true,
  ]);
  postUp({ keloFrameVoice: 1, type: "ready" });
}
