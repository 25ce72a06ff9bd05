// A small sidecar for the Bun runtime. It stands in for the real sidecar bundle in the
// whole-binary tests and in scripts/run, so that the host's road to its sidecar runs
// with the real runtime: the host starts it as `bun run index.js`, and it
//  - listens on KELO_WS_PORT (19720 when the host passes none) on 127.0.0.1 and serves
//    the speech stream: "ready" after "start", a "partial" after every audio frame and a
//    "final" after "finish", each text telling how many samples have arrived;
//  - when the host runs its update-control service (KELO_UPDATE_CONTROL_PORT and
//    KELO_UPDATE_CONTROL_TOKEN), asks it for "status" and reports "healthy" with this
//    sidecar's version, and writes each reply to standard error;
//  - ends when its standard input closes, so a host that dies without stopping it leaves
//    no sidecar behind holding the port.

import net from "node:net";

// The sidecar ships inside the application folder, so its version is the application's.
const version = "1.4.0";
const port = Number(process.env.KELO_WS_PORT || 19720);

function log(line) {
  process.stderr.write(`Stand-in sidecar: ${line}\n`);
}

function heard(samples) {
  return `heard ${samples} samples`;
}

function send(ws, message) {
  ws.send(JSON.stringify(message));
}

// One speech-stream session per connection. Audio frames are 16-bit samples, so a frame
// of n bytes carries n / 2 of them.
const speechStream = {
  message(ws, message) {
    if (typeof message !== "string") {
      ws.data.samples += Math.floor(message.byteLength / 2);
      send(ws, { type: "partial", text: heard(ws.data.samples) });
      return;
    }
    let type;
    try {
      type = JSON.parse(message).type;
    } catch {
      return;
    }
    if (type === "start") send(ws, { type: "ready" });
    else if (type === "finish") send(ws, { type: "final", text: heard(ws.data.samples) });
    else if (type === "cancel") send(ws, { type: "cancelled" });
  },
};

const server = Bun.serve({
  hostname: "127.0.0.1",
  port,
  fetch(request, server) {
    const role = new URL(request.url).searchParams.get("clientRole");
    if (role === "speech-stream" && server.upgrade(request, { data: { samples: 0 } })) return undefined;
    return new Response("unknown client role\n", { status: 404 });
  },
  websocket: speechStream,
});
log(`listening on 127.0.0.1:${server.port} (speech stream), version ${version}`);

// One request line per connection, one reply line back (an empty text when the service
// closes without one).
function askUpdateControl(controlPort, token, request) {
  return new Promise((resolve, reject) => {
    let reply = "";
    const socket = net.createConnection({ host: "127.0.0.1", port: controlPort }, () => {
      socket.write(JSON.stringify({ token, request }) + "\n");
    });
    socket.setEncoding("utf8");
    socket.on("data", (data) => {
      reply += data;
    });
    socket.on("end", () => resolve(reply.split("\n")[0]));
    socket.on("error", reject);
  });
}

async function reportToUpdateControl() {
  const controlPort = Number(process.env.KELO_UPDATE_CONTROL_PORT);
  const token = process.env.KELO_UPDATE_CONTROL_TOKEN;
  if (!controlPort || token === undefined) {
    log("no update-control service");
    return;
  }
  try {
    log(`update-control status: ${await askUpdateControl(controlPort, token, { command: "status" })}`);
    log(`update-control healthy: ${await askUpdateControl(controlPort, token, { command: "healthy", version })}`);
  } catch (error) {
    log(`update-control unreachable: ${error.message}`);
  }
}

async function exitWhenStandardInputCloses() {
  const reader = Bun.stdin.stream().getReader();
  while (!(await reader.read()).done) {}
  log("standard input closed, exiting");
  server.stop(true);
  process.exit(0);
}

exitWhenStandardInputCloses();
reportToUpdateControl();
