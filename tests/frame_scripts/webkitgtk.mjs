// The browser tests' adapter for WebKitGTK: pages open in the GTK backend's web views
// (kelo_frame_script_webkitgtk, named by KELO_FRAME_SCRIPT_WEBKITGTK), whose frames get
// the host's frame scripts as the host registers them, after the test agent of
// webkitgtk_agent.js. The agent of every frame long-polls this module's loopback server
// for functions to run; keys and clicks go through the X server, so that pages see
// trusted events.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

export const skips = {
  "a right click":
    "WebKitGTK takes the right button's press for its context menu and dispatches neither mouseup nor auxclick",
};

// How long a function may take in a frame, and how long a page may take to load: far
// beyond what a page takes on a busy machine, where a load can take half a minute.
const LIMIT_MS = 60000;

// The X key symbols of the key names the cases use; a single character names itself.
const KEYSYMS = {
  Control: "Control_L",
  Shift: "Shift_L",
  Alt: "Alt_L",
  Meta: "Meta_R",
  Escape: "Escape",
  Tab: "Tab",
  F5: "F5",
};

const MOUSE_BUTTONS = { left: 1, middle: 2, right: 3 };

function keysymOf(key) {
  const keysym = KEYSYMS[key] ?? (key.length === 1 ? key : undefined);
  assert.ok(keysym, `no X key for ${key}`);
  return keysym;
}

function readBody(request) {
  return new Promise((resolve, reject) => {
    let body = "";
    request.setEncoding("utf8");
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => resolve(body));
    request.on("error", reject);
  });
}

function answer(response, value) {
  response.writeHead(200, {
    "content-type": "application/json",
    "access-control-allow-origin": "*",
    "cache-control": "no-store",
  });
  response.end(JSON.stringify(value));
}

function listen(handler) {
  const server = createServer((request, response) => {
    readBody(request).then(
      (body) => handler(body ? JSON.parse(body) : {}, response),
      () => response.destroy(),
    );
  });
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => resolve(server));
  });
}

// One frame's agent: its jobs and the poll that waits for the next one.
class Agent {
  #nextJob = 1;
  #queue = [];
  #poll = null;
  #waiting = new Map();

  constructor(session, url, server) {
    this.session = session;
    this.url = url;
    this.server = server;
    this.alive = true;
  }

  // Runs `job` in the frame; its value, or a rejection with the frame's error.
  run(job) {
    if (!this.alive) return Promise.reject(new Error(`the frame ${this.url} is gone`));
    const id = this.#nextJob++;
    return new Promise((resolve, reject) => {
      this.#waiting.set(id, { resolve, reject, code: job.code });
      this.#queue.push({ ...job, id });
      this.#deliver();
    });
  }

  // A poll from the agent, with the answer to its last job, if any.
  polled(message, response) {
    if (message.job !== undefined) {
      const waiting = this.#waiting.get(message.job);
      this.#waiting.delete(message.job);
      if (waiting && message.error !== undefined) {
        waiting.reject(new Error(`in ${this.url}${waiting.code ? `, ${waiting.code}` : ""}: ${message.error}`));
      } else {
        waiting?.resolve(message.undefined ? undefined : message.value);
      }
    }
    this.#poll = response;
    // A frame that goes away takes its poll with it.
    response.once("close", () => {
      if (!response.writableFinished && this.#poll === response) this.end();
    });
    this.#deliver();
  }

  #deliver() {
    if (!this.#poll || this.#queue.length === 0) return;
    const response = this.#poll;
    this.#poll = null;
    answer(response, this.#queue.shift());
  }

  end() {
    this.alive = false;
    this.#poll = null;
    for (const { reject } of this.#waiting.values()) reject(new Error(`the frame ${this.url} is gone`));
    this.#waiting.clear();
    this.server.closeAllConnections();
    this.server.close();
  }
}

class Frame {
  #page;
  #agent;

  constructor(page, agent) {
    this.#page = page;
    this.#agent = agent;
  }

  get agent() {
    return this.#agent;
  }

  url() {
    return this.#agent.url;
  }

  evaluate(code, arg) {
    return this.#agent.run({ kind: "evaluate", code: code.toString(), isFunction: typeof code === "function", arg });
  }

  waitForFunction(code, arg) {
    return this.#agent.run({
      kind: "waitFor",
      code: code.toString(),
      isFunction: typeof code === "function",
      arg,
      limit: LIMIT_MS,
    });
  }

  run(job) {
    return this.#agent.run(job);
  }

  // Gives the keyboard focus to the element, and so to this frame. WebKit does not always
  // move the focus to another frame when a script asks (a frame of another origin than
  // the top's may take it only from a user's gesture), so a frame that has not had it
  // gets a real click on the element first.
  async focus(selector) {
    const focusElement = (selector) => {
      const element = document.querySelector(selector);
      element.focus();
      return document.hasFocus() && document.activeElement === element;
    };
    if (this.#page.focused?.agent !== this.#agent || !(await this.evaluate(focusElement, selector))) {
      await this.click(selector);
      assert.ok(await this.evaluate(focusElement, selector), `${selector} in ${this.url()} takes no focus`);
    }
    this.#page.focused = this;
  }

  // A real click at the middle of the element, scrolled into view in this frame and
  // its ancestors.
  async click(selector, { button = "left", modifiers = [] } = {}) {
    let { x, y } = await this.evaluate((selector) => {
      const element = document.querySelector(selector);
      element.scrollIntoView({ block: "center", inline: "center" });
      const box = element.getBoundingClientRect();
      return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
    }, selector);
    const top = this.#page.mainFrame().agent;
    for (let frame = this; frame.agent !== top; ) {
      const parent = await this.#page.parentOf(frame);
      assert.ok(parent, `no parent frame holds ${frame.url()}`);
      x += parent.x;
      y += parent.y;
      frame = parent.frame;
    }
    await this.#page.keys(modifiers.map((key) => [key, true]));
    const before = await this.run({ kind: "dispatched", input: "mouse" });
    await this.#page.browser.send({ op: "click", x, y, button: MOUSE_BUTTONS[button] });
    await this.run({ kind: "dispatched", input: "mouse", atLeast: before + 1, limit: LIMIT_MS });
    // The click gave the keyboard focus to this frame.
    this.#page.focused = this;
    await this.#page.keys(modifiers.toReversed().map((key) => [key, false]));
  }
}

class Page {
  #session;
  #url;
  #parents = new Map();

  constructor(browser, session, url) {
    this.browser = browser;
    this.#session = session;
    this.#url = url;
    this.focused = null;
    this.keyboard = {
      down: (key) => this.keys([[key, true]]),
      up: (key) => this.keys([[key, false]]),
      press: (combination) => {
        const keys = combination.split("+");
        return this.keys([...keys.map((key) => [key, true]), ...keys.toReversed().map((key) => [key, false])]);
      },
    };
    const everyFrame = (job) => Promise.all(this.frames().map((frame) => frame.run(job)));
    this.clock = {
      pauseAt: (date) => everyFrame({ kind: "clock", op: "pauseAt", value: date.getTime() }),
      runFor: (ms) => everyFrame({ kind: "clock", op: "runFor", value: ms }),
    };
  }

  frames() {
    return this.browser.agentsOf(this.#session).map((agent) => new Frame(this, agent));
  }

  frame({ url }) {
    return this.frames().findLast((frame) => frame.url() === url) ?? null;
  }

  mainFrame() {
    return this.frame({ url: this.#url });
  }

  // Presses (true) or releases (false) the keys in order, and waits until the frame with
  // the focus has handled every one of them. Pressing a key that is held already waits for
  // the X server's next repeat of it: the server makes repeats of held keys itself.
  async keys(strokes) {
    if (strokes.length === 0) return;
    const frame = this.focused ?? this.mainFrame();
    const before = await frame.run({ kind: "dispatched", input: "key" });
    for (const [key, down] of strokes) {
      if (!down || !this.browser.holds(keysymOf(key))) await this.browser.key(keysymOf(key), down);
    }
    await frame.run({ kind: "dispatched", input: "key", atLeast: before + strokes.length, limit: LIMIT_MS });
  }

  // The frame that holds `child`, and where the child's viewport starts in the parent's
  // now, with the child's frame element scrolled into view. Which frame is the parent is
  // looked up once; where the child is, every time, since the parent may have scrolled.
  async parentOf(child) {
    const offsetOf = (url) => {
      const element = [...document.querySelectorAll("iframe")].find((candidate) => candidate.src === url);
      if (!element) return null;
      element.scrollIntoView({ block: "nearest", inline: "nearest" });
      const box = element.getBoundingClientRect();
      const style = getComputedStyle(element);
      return {
        x: box.left + element.clientLeft + parseFloat(style.paddingLeft),
        y: box.top + element.clientTop + parseFloat(style.paddingTop),
      };
    };
    const known = this.#parents.get(child.agent);
    const candidates = known ? [known] : this.frames().filter((frame) => frame.agent !== child.agent);
    for (const frame of candidates) {
      const offset = await frame.evaluate(offsetOf, child.url());
      if (offset) {
        this.#parents.set(child.agent, frame);
        return { frame, ...offset };
      }
    }
    return undefined;
  }

  // Waits until the page and every frame in it have loaded and introduced themselves.
  async loaded() {
    const deadline = Date.now() + LIMIT_MS;
    for (;;) {
      const top = this.mainFrame();
      const count =
        top &&
        (await top.evaluate(() => {
          if (document.readyState !== "complete") return 0;
          const count = (win) => 1 + Array.from({ length: win.length }, (_, i) => count(win[i])).reduce((a, n) => a + n, 0);
          return count(window);
        }));
      if (count && this.frames().length === count) return;
      assert.ok(Date.now() < deadline, "the page did not load with all its frames");
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  }
}

export async function launch({ frameVoiceKey }) {
  const program = process.env.KELO_FRAME_SCRIPT_WEBKITGTK;
  assert.ok(program, "KELO_FRAME_SCRIPT_WEBKITGTK names the program that opens pages in WebKitGTK");
  const agents = [];
  const registry = await listen(async (message, response) => {
    const agent = new Agent(message.session, message.url, null);
    agent.server = await listen((poll, pollResponse) => agent.polled(poll, pollResponse));
    agents.push(agent);
    answer(response, { port: agent.server.address().port });
  });
  const folder = mkdtempSync(join(tmpdir(), "kelo-webkitgtk-agent-"));
  const agentFile = join(folder, "agent.js");
  const agentSource = readFileSync(new URL("./webkitgtk_agent.js", import.meta.url), "utf8");
  writeFileSync(agentFile, agentSource.replace("const server = AGENT_SERVER;", `const server = ${JSON.stringify(`http://127.0.0.1:${registry.address().port}`)};`));

  const child = spawn(program, [agentFile, frameVoiceKey], { stdio: ["pipe", "pipe", "inherit"] });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  const replies = new Map();
  let nextRequest = 1;
  createInterface({ input: child.stdout }).on("line", (line) => {
    const message = JSON.parse(line);
    const waiting = replies.get(message.id);
    replies.delete(message.id);
    if (message.error !== undefined) waiting?.reject(new Error(message.error));
    else waiting?.resolve();
  });
  exited.then((code) => {
    for (const { reject } of replies.values()) reject(new Error(`${program} ended with ${code}`));
  });

  let session = 0;
  // Keys pressed and not yet released, which a case that failed may leave behind.
  const held = new Set();
  const browser = {
    holds: (keysym) => held.has(keysym),
    key(keysym, down) {
      if (down) held.add(keysym);
      else held.delete(keysym);
      return browser.send({ op: "key", keysym, down });
    },
    send(request) {
      const id = nextRequest++;
      return new Promise((resolve, reject) => {
        replies.set(id, { resolve, reject });
        child.stdin.write(`${JSON.stringify({ ...request, id })}\n`);
      });
    },
    agentsOf: (wanted) => agents.filter((agent) => agent.session === wanted && agent.alive),
    async open(url, { clock } = {}) {
      for (const agent of agents.splice(0)) agent.end();
      for (const keysym of [...held]) await browser.key(keysym, false);
      session += 1;
      const userAgent = `Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 KeloFrameAgent/${session}${
        clock ? ` KeloFrameClock/${clock.getTime()}` : ""
      }`;
      await browser.send({ op: "open", url, userAgent });
      const page = new Page(browser, session, url);
      await page.loaded();
      return page;
    },
    async close() {
      for (const agent of agents.splice(0)) agent.end();
      child.stdin.end();
      const code = await exited;
      registry.closeAllConnections();
      registry.close();
      rmSync(folder, { recursive: true, force: true });
      // A sanitizer's report, among others, ends the program with another status.
      assert.equal(code, 0, `${program} ended with a failure`);
    },
  };
  return browser;
}
