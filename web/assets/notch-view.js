// The overlay below the display notch: one line of dictation progress.
"use strict";

function showNotchView() {
  document.body.classList.add("notch");
  const view = document.getElementById("notch-view");
  const text = document.getElementById("notch-text");
  view.hidden = false;

  const words = {
    voice_recording: () => "Listening…",
    voice_transcribing: () => "Transcribing…",
    voice_partial: (p) => p.text || "",
    voice_recovering: () => "Reconnecting…",
    voice_done: (p) => p.text || "Done",
    voice_error: (p) => p.message || "Something went wrong",
    voice_cancelled: () => "Cancelled",
  };

  kelo.listen("notch:update", (payload) => {
    const describe = words[payload && payload.type];
    if (!describe) return;
    view.dataset.state = payload.type;
    text.textContent = describe(payload);
  });
}
