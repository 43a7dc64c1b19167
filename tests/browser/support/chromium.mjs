// Debian's chromium, headless, through playwright-core: never a browser that
// playwright would download.

import fs from "node:fs";
import path from "node:path";

import { chromium } from "playwright-core";

const kChromiumFlags = [
  "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
];

// Generous: under a loaded machine and the sanitizer build the page and the
// server are slow, but never wrong.
export const kWaitMs = 120000;

function chromiumOnPath() {
  for (const dir of (process.env.PATH ?? "").split(path.delimiter)) {
    const candidate = path.join(dir || ".", "chromium");
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch { /* next */ }
  }
  throw new Error("chromium is not on PATH: run scripts/install-web-tools.sh");
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: chromiumOnPath(), headless: true, args: kChromiumFlags, timeout: kWaitMs,
  });
}
