// One page serves two windows: "index.html?window=notch" is the overlay, anything else the main view.
"use strict";

if (new URLSearchParams(window.location.search).get("window") === "notch") {
  showNotchView();
} else {
  showMainView();
}
