// The pages of the browser tests, served from two loopback servers so that the frames
// nest across origins: a top page of origin A embeds a page of origin B, which embeds a
// page of origin A again. A sibling frame of origin B plays the stranger.
//
// Every page records the messages it receives, with the sender named by the frame
// element that holds it ("parent" for the parent window, "other" for anyone else), and
// the keys and clicks it sees after every listener has run.
import { createServer } from "node:http";

const recorder = `
<script>
  window.seen = [];
  window.keys = [];
  window.clicks = [];
  window.openErrors = [];
  addEventListener("message", (event) => {
    let from = "other";
    if (event.source === window.parent && window.parent !== window) from = "parent";
    for (const frame of document.querySelectorAll("iframe")) {
      if (frame.contentWindow === event.source) from = frame.id;
    }
    seen.push({ from, origin: event.origin, data: event.data });
  });
  // Set by a test to play a page that handles keys itself.
  window.keyHandling = "none";
  document.addEventListener("keydown", (event) => {
    if (keyHandling === "prevent") event.preventDefault();
    if (keyHandling === "stop") event.stopPropagation();
  });
  addEventListener("keydown", (event) => {
    // Read once the whole dispatch is over.
    setTimeout(() => keys.push({ key: event.key, prevented: event.defaultPrevented }));
  }, true);
  for (const type of ["click", "auxclick"]) {
    addEventListener(type, (event) => {
      const link = event.composedPath().find((node) => node.nodeType === 1 && node.matches("a,area"));
      if (!link) return;
      clicks.push({ type, id: link.id, button: event.button, prevented: event.defaultPrevented });
      // The test's pages never leave: whatever the script left alone stops here.
      event.preventDefault();
    });
  }
  for (const type of ["kelo:external-open-error", "kelo:file-open-error"]) {
    addEventListener(type, (event) => openErrors.push({ type, detail: event.detail, bubbles: event.bubbles }));
  }
</script>`;

const fields = `
  <button id="focus">focus</button>
  <input id="field">
  <div id="editable" contenteditable="true">text</div>
  <div id="not-editable" contenteditable="false" tabindex="0">text</div>`;

// Addresses of other origins are loopback ones where nothing listens; the tests never
// let a frame navigate to them.
const links = `
  <a id="external" href="http://127.0.0.9:1/some/path?q=1">external</a>
  <a id="same" href="/elsewhere.html">same origin</a>
  <a id="download" href="http://127.0.0.9:1/file.zip" download>download</a>
  <a id="mailto" href="mailto:someone@127.0.0.9">mail</a>
  <a id="credentials" href="http://user@127.0.0.9:1/">credentials</a>
  <a id="file" href="file:///tmp/notes%20today.txt">file</a>
  <a id="nested" href="HTTP://127.0.0.10:1"><span id="inside">inside</span></a>
  <a id="scheme-only" href="http:">broken</a>`;

function pages(a, b) {
  return {
    a: {
      "/top.html": `<!doctype html><title>top</title>${recorder}
        ${fields}
        <iframe id="b" src="${b}/middle.html"></iframe>
        <iframe id="stranger" src="${b}/stranger.html"></iframe>
        <iframe id="srcdoc" srcdoc="<p>srcdoc</p>"></iframe>`,
      "/inner.html": `<!doctype html><title>inner</title>${recorder}${fields}${links}`,
      "/elsewhere.html": `<!doctype html><title>elsewhere</title>`,
    },
    b: {
      "/middle.html": `<!doctype html><title>middle</title>${recorder}${fields}${links}
        <iframe id="c" src="${a}/inner.html"></iframe>`,
      "/stranger.html": `<!doctype html><title>stranger</title>${recorder}`,
      "/elsewhere.html": `<!doctype html><title>elsewhere</title>`,
    },
  };
}

function listen(routes) {
  const server = createServer((request, response) => {
    const page = routes()[new URL(request.url, "http://x").pathname];
    response.writeHead(page === undefined ? 404 : 200, { "content-type": "text/html; charset=utf-8" });
    response.end(page ?? "not found");
  });
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => resolve(server));
  });
}

// Two servers on ports that the system chooses; `close` stops both.
export async function servePages() {
  let site;
  const serverA = await listen(() => site.a);
  const serverB = await listen(() => site.b);
  const a = `http://127.0.0.1:${serverA.address().port}`;
  const b = `http://127.0.0.1:${serverB.address().port}`;
  site = pages(a, b);
  return {
    a,
    b,
    close: () => Promise.all([serverA, serverB].map((server) => new Promise((resolve) => server.close(resolve)))),
  };
}
