// Opens the hub's console page in Debian's headless chromium, waits until it
// shows the hub's state, makes one edit on the page (signal delay +10 ms) and
// waits until the page shows the hub's answer. Prints one JSON line with what
// it saw; exits 1 with the reason when the page does not get there.
//
//   node console_page.mjs <console port> <fresh user-data-dir> [screenshot.png]
import { finish, launch } from "./chromium.mjs";

const [port, profile, screenshot] = process.argv.slice(2);
const browser = await launch(profile);
let failed = null;
const seen = {};
try {
  const page = await browser.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`http://127.0.0.1:${port}/`, { waitUntil: "load" });
  seen.title = await page.title();
  await page.waitForFunction(() => document.getElementById("conn").textContent === "connected", { timeout: 45000 });
  await page.waitForFunction(() => /^rev \d+$/.test(document.getElementById("rev").textContent) &&
                                   /^\d+$/.test(document.getElementById("signal-delay").textContent), { timeout: 45000 });
  seen.before = Number(await page.$eval("#signal-delay", (e) => e.textContent));
  seen.rev_before = await page.$eval("#rev", (e) => e.textContent);
  await page.click("#signal-plus-10");
  await page.waitForFunction((want) => document.getElementById("signal-delay").textContent === String(want),
                             { timeout: 45000 }, seen.before + 10);
  seen.after = Number(await page.$eval("#signal-delay", (e) => e.textContent));
  seen.rev_after = await page.$eval("#rev", (e) => e.textContent);
  seen.state_shown = (await page.$eval("#state", (e) => e.textContent)).includes('"signal_delay_ms"');
  seen.errors = errors;
  if (screenshot) await page.screenshot({ path: screenshot, fullPage: true });
} catch (e) {
  failed = String(e);
} finally {
  await browser.close();
}
finish(seen, failed);
