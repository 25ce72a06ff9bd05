// The browser tests' agent in WebKitGTK, injected at document start in every frame ahead
// of the host's frame scripts. It introduces its frame to the test over loopback HTTP,
// runs the functions the test sends, and answers with their results. It also counts the
// trusted key and mouse events its frame has dispatched, so that the test knows when a
// key or click it made through the X server has been handled, and, when the window asks
// for it, stands in a clock that moves only when the test says, in every frame.
//
// The window tells the agent what it needs through its user agent text, which every frame
// reads at once: "KeloFrameAgent/<session>" and, for the clock, "KeloFrameClock/<ms>".
// The test's address is put in place of AGENT_SERVER before injection.
(() => {
  const server = AGENT_SERVER;
  const session = /KeloFrameAgent\/(\d+)/.exec(navigator.userAgent)?.[1];
  // Initial empty documents of frames that are about to load their page are not
  // introduced: the test never drives them.
  if (session === undefined || location.href === "about:blank") return;

  // What the agent uses, kept before the clock or a page can replace it.
  const realSetTimeout = window.setTimeout.bind(window);
  const realFetch = window.fetch.bind(window);
  const RealDate = window.Date;

  // ---- The clock ----
  let clock = null;
  const clockStart = /KeloFrameClock\/(\d+)/.exec(navigator.userAgent)?.[1];
  if (clockStart !== undefined) clock = installClock(Number(clockStart));

  // Replaces Date and the timer functions. Until paused, time runs along with the real
  // clock; once paused it moves only by pauseAt and runFor, which fire the timers that
  // fall due in their order.
  function installClock(start) {
    const realClearTimeout = window.clearTimeout.bind(window);
    let now = start;
    let paused = false;
    let lastReal = RealDate.now();
    let nextId = 1;
    const timers = new Map();

    function advanceTo(target) {
      for (;;) {
        let due = null;
        for (const [id, timer] of timers) {
          if (timer.at <= target && (due === null || timer.at < due[1].at)) due = [id, timer];
        }
        if (due === null) break;
        const [id, timer] = due;
        now = Math.max(now, timer.at);
        if (timer.every === undefined) timers.delete(id);
        else timer.at += Math.max(1, timer.every);
        try {
          timer.callback(...timer.args);
        } catch (error) {
          realSetTimeout(() => {
            throw error;
          });
        }
      }
      now = Math.max(now, target);
    }
    function follow() {
      if (paused) return;
      const real = RealDate.now();
      advanceTo(now + (real - lastReal));
      lastReal = real;
      schedule();
    }
    let pending = 0;
    function schedule() {
      realClearTimeout(pending);
      if (!paused) pending = realSetTimeout(follow, 4);
    }
    function add(callback, delay, args, every) {
      const id = nextId++;
      if (typeof callback !== "function") return id;
      const wait = Math.max(0, Number(delay) || 0);
      timers.set(id, { at: now + wait, callback, args, every: every ? wait : undefined });
      return id;
    }
    window.setTimeout = (callback, delay, ...args) => add(callback, delay, args, false);
    window.setInterval = (callback, delay, ...args) => add(callback, delay, args, true);
    window.clearTimeout = (id) => void timers.delete(id);
    window.clearInterval = (id) => void timers.delete(id);
    class FakeDate extends RealDate {
      constructor(...args) {
        if (args.length === 0) super(now);
        else super(...args);
      }
      static now() {
        return now;
      }
    }
    window.Date = FakeDate;
    schedule();
    return {
      pauseAt(time) {
        follow();
        paused = true;
        advanceTo(time);
      },
      runFor(ms) {
        advanceTo(now + ms);
      },
    };
  }

  // ---- Input ----
  // Trusted key events, and the mouse events that end a click (WebKitGTK ends a right
  // button's click with contextmenu, the others with mouseup).
  const dispatched = { key: 0, mouse: 0 };
  const counted = { keydown: "key", keyup: "key", mouseup: "mouse", contextmenu: "mouse" };
  for (const [type, kind] of Object.entries(counted)) {
    window.addEventListener(type, (event) => {
      if (event.isTrusted) dispatched[kind] += 1;
    }, true);
  }

  // ---- Jobs ----
  const globalEval = eval;
  const delay = (ms) => new Promise((resolve) => realSetTimeout(resolve, ms));

  async function waitFor(test, arg, limit) {
    const deadline = RealDate.now() + limit;
    for (;;) {
      const value = await test(arg);
      if (value) return value;
      if (RealDate.now() > deadline) throw new Error(`still false after ${limit} ms`);
      await delay(10);
    }
  }

  async function run(job) {
    switch (job.kind) {
      case "evaluate": {
        const code = globalEval(job.isFunction ? `(${job.code})` : `() => (${job.code})`);
        return await code(job.arg);
      }
      case "waitFor": {
        const code = globalEval(job.isFunction ? `(${job.code})` : `() => (${job.code})`);
        return await waitFor(code, job.arg, job.limit);
      }
      case "dispatched": {
        // With `atLeast`, once that many have been dispatched.
        if (job.atLeast !== undefined) await waitFor(() => dispatched[job.input] >= job.atLeast, null, job.limit);
        return dispatched[job.input];
      }
      case "clock":
        if (clock === null) throw new Error("no clock in this frame");
        clock[job.op](job.value);
        return undefined;
      default:
        throw new Error(`unknown job ${job.kind}`);
    }
  }

  // Text bodies make simple cross-origin requests, which need no preflight.
  async function send(url, message) {
    const response = await realFetch(url, { method: "POST", body: JSON.stringify(message), cache: "no-store" });
    return response.json();
  }

  async function serve() {
    const { port } = await send(`${server}/register`, { session: Number(session), url: location.href });
    // Every agent long-polls a port of its own, so that the browser's limit on
    // connections to one server never holds a frame's poll behind another's.
    const own = server.replace(/:\d+$/, `:${port}`);
    let answer = {};
    for (;;) {
      const job = await send(`${own}/poll`, answer);
      try {
        const value = await run(job);
        answer = value === undefined ? { job: job.id, undefined: true } : { job: job.id, value };
      } catch (error) {
        // WebKit's stack names no message.
        answer = { job: job.id, error: error instanceof Error ? `${error}\n${error.stack}` : String(error) };
      }
    }
  }
  serve().catch(() => {});
})();
