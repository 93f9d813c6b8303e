// Debian's headless chromium as the browser tests start it, and how a script
// ends: one JSON line with what it saw, then exit 1 with the reason when it
// did not get there.
import puppeteer from "puppeteer-core";

// `extra`: further switches, such as WebGL on the software rasteriser.
export function launch(profile, extra = []) {
  return puppeteer.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync",
           `--user-data-dir=${profile}`, ...extra],
  });
}

export function finish(seen, failed) {
  console.log(JSON.stringify(seen));
  if (failed) {
    console.error(failed);
    process.exit(1);
  }
}
