// The frame shortcut runtime: matches key presses inside a frame against bindings that the
// parent frame supplies, because the parent cannot listen to a document of another origin.
// The page inside the frame always gets the first refusal: a key that the page's own
// handlers prevented or stopped is left alone.
//
// The host injects this source at document start in every frame (with "export" taken
// away) together with the relay; the web user interface imports the same source as a
// module.
export function createFrameShortcutRuntime() {
  // Where a key is typed as text rather than pressed as a shortcut.
  const INPUT_SELECTOR = 'input,textarea,select,[contenteditable]:not([contenteditable="false"])';
  const FUNCTION_KEY = /^F[0-9]{1,2}$/;

  // A binding without a modifier would swallow ordinary typing, so it does not apply while
  // an editable element has the key. Escape, Tab and the function keys type nothing.
  function needsInputGuard(binding) {
    return (
      binding.mod !== true &&
      binding.ctrl !== true &&
      !FUNCTION_KEY.test(binding.key) &&
      binding.key !== "Escape" &&
      binding.key !== "Tab"
    );
  }

  // "mod" is Command on macOS and Control elsewhere. A flag counts only when it is true;
  // Alt never matches, since the bindings have no flag for it.
  function matchBinding(event, binding, isMac) {
    if (typeof binding.key !== "string" || typeof event.key !== "string") return false;
    const mod = binding.mod === true;
    const ctrl = binding.ctrl === true;
    const shift = binding.shift === true;
    return (
      event.key.toLowerCase() === binding.key.toLowerCase() &&
      event.metaKey === (isMac && mod) &&
      event.ctrlKey === (ctrl || (!isMac && mod)) &&
      event.shiftKey === shift &&
      event.altKey === false
    );
  }

  function isInputFocused(event) {
    return event.composedPath().some((node) => node !== null && node.nodeType === 1 && node.matches(INPUT_SELECTOR));
  }

  // `getConfig` () -> { bindings: [{ action, bindings: [binding] }], isMac, escapeEnabled },
  // asked on every key; `send` (type, detail?) reports a matched key.
  function install(win, getConfig, send) {
    // The bubble-phase listeners waiting for the dispatch of their key to end, each with
    // the timer that removes it should the page stop the key before it gets there.
    const waiting = new Set();

    function stopWaiting(waiter) {
      waiting.delete(waiter);
      win.removeEventListener("keydown", waiter.listener);
      win.clearTimeout(waiter.timer);
    }

    function decide(event) {
      if (event.defaultPrevented || event.cancelBubble) return;
      const config = getConfig();
      const inputFocused = isInputFocused(event);
      const entry = config.bindings.find((candidate) =>
        candidate.bindings.some(
          (binding) => matchBinding(event, binding, config.isMac) && !(inputFocused && needsInputGuard(binding)),
        ),
      );
      if (entry !== undefined) {
        // A held key keeps its default prevented but reports once.
        event.preventDefault();
        if (!event.repeat) {
          send("shortcut", {
            action: entry.action,
            key: event.key,
            metaKey: event.metaKey,
            ctrlKey: event.ctrlKey,
            shiftKey: event.shiftKey,
            altKey: event.altKey,
            inputFocused,
          });
        }
        return;
      }
      if (config.escapeEnabled === true && event.key === "Escape") {
        event.preventDefault();
        if (!event.repeat) send("escape");
      }
    }

    // Capture phase: runs before the page sees the key, and only arranges to look again
    // once every listener that the page has on the window has run.
    function onCapture(event) {
      if (event.isComposing || event.altKey) return;
      const waiter = { listener: null, timer: 0 };
      waiter.listener = (seen) => {
        // A key dispatched by a page handler in the middle of this one is not ours.
        if (seen !== event) return;
        stopWaiting(waiter);
        try {
          decide(event);
        } catch {
          // A malformed configuration: the key proceeds as if nothing matched.
        }
      };
      waiter.timer = win.setTimeout(() => stopWaiting(waiter), 0);
      waiting.add(waiter);
      win.addEventListener("keydown", waiter.listener);
    }

    win.addEventListener("keydown", onCapture, true);
    return () => {
      win.removeEventListener("keydown", onCapture, true);
      for (const waiter of [...waiting]) stopWaiting(waiter);
    };
  }

  return { matchBinding, needsInputGuard, install };
}
