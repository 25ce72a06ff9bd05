// Parses every string of the JSON array in the file named by the first argument with
// node's WHATWG URL parser and prints one JSON array: null for an input it refuses, or
// the parts of the URL.
"use strict";
const fs = require("fs");

const inputs = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
const parsed = inputs.map((input) => {
  let url;
  try {
    url = new URL(input);
  } catch {
    return null;
  }
  return {
    href: url.href,
    protocol: url.protocol,
    username: url.username,
    password: url.password,
    hostname: url.hostname,
    port: url.port,
    pathname: url.pathname,
    search: url.search,
    hash: url.hash,
  };
});
process.stdout.write(JSON.stringify(parsed));
