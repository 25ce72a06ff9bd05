// The browser tests' adapter for headless Chromium through Playwright, whose init scripts
// run at document start in every frame, like the shell's.
import { chromium } from "playwright-core";

export const skips = {};

export async function launch({ scripts }) {
  const browser = await chromium.launch({
    executablePath: process.env.KELO_CHROMIUM ?? "/usr/bin/chromium",
    // The sandbox needs user namespaces, which a root session or a container may lack.
    args: ["--no-sandbox"],
  });
  let context;
  return {
    // A fresh context for every page, so that nothing of one case reaches the next.
    async open(url, { clock } = {}) {
      await context?.close();
      context = await browser.newContext();
      for (const script of scripts) await context.addInitScript({ content: script });
      if (clock) await context.clock.install({ time: clock });
      const page = await context.newPage();
      await page.goto(url);
      return page;
    },
    close: () => browser.close(),
  };
}
