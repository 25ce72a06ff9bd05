// The runtimes' source files as the web user interface imports them: as modules, straight
// from the tree.
import { readFileSync } from "node:fs";

const sourceDir = new URL("../../src/", import.meta.url);

export async function importSource(relativePath) {
  const text = readFileSync(new URL(relativePath, sourceDir));
  return import(`data:text/javascript;base64,${text.toString("base64")}`);
}
