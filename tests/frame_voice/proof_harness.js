// Runs the injected frame-voice script in a stand-in child frame, configures it for
// Command+K with the given challenge, presses Command+K and prints, as one JSON array,
// every message the frame posted to its parent.
// Usage: node proof_harness.js <script file> <challenge> <time in ms>
"use strict";
const fs = require("node:fs");
const { loadFrame } = require("./stand_in_frame.js");

const [scriptPath, challenge, time] = process.argv.slice(2);
(async () => {
  const frame = loadFrame({ script: fs.readFileSync(scriptPath, "utf8"), time: Number(time) });
  frame.message({ keloFrameVoice: 1, type: "configure", config: { challenge, bindings: [{ key: "k", mod: true }], isMac: true, recording: false } }, "parent");
  await frame.settle();
  frame.pressKey({ key: "k", metaKey: true });
  await frame.settle();
  process.stdout.write(JSON.stringify(frame.parent.map((p) => p.message)));
})();
