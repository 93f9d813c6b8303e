// Opens the hub's console page in Debian's headless chromium and checks that
// it tells the truth as the hub changes under it: a take started with `ctl`
// and from the page shows as recording, a second start is refused beside the
// recording controls, the configured destination leaves the list when it is
// removed, the live history shows OSC from a sender once asked, values and
// rates are rounded, a long address never widens the page, and nothing the
// page asks for is missing (no icon 404). Prints one JSON line with what it
// saw; exits 1 with the reason when the page does not get there.
//
//   node console_truth.mjs <console port> <OSC port> <fresh user-data-dir> [screenshot.png]
// ZELMOR_CTL_BIN and ZELMOR_CTL_ENV (JSON) say how to run `ctl` on that hub.
import { execFileSync } from "node:child_process";
import dgram from "node:dgram";
import { finish, launch } from "./chromium.mjs";

const [port, oscPort, profile, screenshot] = process.argv.slice(2);
const ctlEnv = JSON.parse(process.env.ZELMOR_CTL_ENV || "{}");
const WAIT = { timeout: 45000 };

function ctl(method, params) {
  const args = ["ctl", method, ...(params ? [JSON.stringify(params)] : []), "--console", `127.0.0.1:${port}`];
  return execFileSync(process.env.ZELMOR_CTL_BIN, args, { env: ctlEnv, encoding: "utf8" });
}

// One OSC message with a single float argument.
function osc(address, value) {
  const padded = (b) => Buffer.concat([b, Buffer.alloc(4 - (b.length % 4))]);
  const arg = Buffer.alloc(4);
  arg.writeFloatBE(value);
  return Buffer.concat([padded(Buffer.from(address)), padded(Buffer.from(",f")), arg]);
}
async function sendOsc(address, value) {
  const socket = dgram.createSocket("udp4");
  await new Promise((done, fail) => socket.send(osc(address, value), Number(oscPort), "127.0.0.1",
                                                (e) => (e ? fail(e) : done())));
  socket.close();
}

const browser = await launch(profile);
let failed = null;
const seen = { missing: [], errors: [] };
const textOf = (page, id) => page.$eval(id, (e) => e.textContent);
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 900, height: 900 });
  page.on("pageerror", (e) => seen.errors.push(String(e)));
  page.on("response", (r) => { if (r.status() >= 400) seen.missing.push(`${r.status()} ${r.url()}`); });
  await page.goto(`http://127.0.0.1:${port}/`, { waitUntil: "load" });
  await page.waitForFunction(() => document.getElementById("conn").textContent === "connected", WAIT);
  await page.waitForFunction(() => /^rev \d+$/.test(document.getElementById("rev").textContent), WAIT);

  // Recording, started and stopped elsewhere.
  await page.waitForFunction(() => document.getElementById("record").textContent === "off", WAIT);
  ctl("record_start", { name: "from-ctl" });
  await page.waitForFunction(() => /^recording .*from-ctl.* · \d+ s$/.test(document.getElementById("record").textContent), WAIT);
  seen.recording_from_ctl = await textOf(page, "#record");
  ctl("record_stop");
  await page.waitForFunction(() => document.getElementById("record").textContent === "off", WAIT);

  // From the page, and a second start refused where the user pressed it.
  await page.type("#take-name", "from-page");
  await page.click("#rec-start");
  await page.waitForFunction(() => /^recording .*from-page/.test(document.getElementById("record").textContent), WAIT);
  seen.recording_from_page = await textOf(page, "#record");
  await page.click("#rec-start");
  await page.waitForFunction(() => document.getElementById("record-refused").textContent !== "", WAIT);
  seen.refused = await textOf(page, "#record-refused");
  await page.click("#rec-stop");
  await page.waitForFunction(() => document.getElementById("record").textContent === "off", WAIT);
  seen.refused_after_stop = await textOf(page, "#record-refused");

  // The destination of the configuration at start, then removed.
  const destNames = () => page.$$eval("#dests tr td:first-child", (cells) => cells.map((c) => c.textContent));
  await page.waitForFunction(() => [...document.querySelectorAll("#dests tr td:first-child")].some((c) => c.textContent === "out"), WAIT);
  seen.dests_before = await destNames();
  ctl("remove_destination", { name: "out" });
  await page.waitForFunction(() => ![...document.querySelectorAll("#dests tr td:first-child")].some((c) => c.textContent === "out"), WAIT);
  seen.dests_after = await destNames();

  // A sender's OSC in the live history once it is asked for, its value and
  // rate rounded, and a long address that wraps instead of widening the page.
  await page.click("#watch-all");
  const long = "/truth/" + "a".repeat(400);
  const deadline = Date.now() + 45000;
  while (Date.now() < deadline) {
    await sendOsc("/truth/value", 0.123456789);
    await sendOsc(long, 1);
    const heard = await page.$eval("#history", (e) => e.textContent);
    if (heard.includes("/truth/value 0.1235 ← 127.0.0.1:") && heard.includes(long)) break;
    await new Promise((r) => setTimeout(r, 200));
  }
  seen.history = (await page.$$eval("#history div", (rows) => rows.map((r) => r.textContent)))
    .find((t) => t.includes("/truth/value")) || "";
  await page.waitForFunction(() => [...document.querySelectorAll("#addrs tr")].some((r) => r.cells[0].textContent === "/truth/value"), WAIT);
  seen.addr_row = await page.$$eval("#addrs tr", (rows) => rows.map((r) => [...r.cells].map((c) => c.textContent))
    .find((cells) => cells[0] === "/truth/value"));
  // A sender whose value is no number (a NaN) keeps its address in the list,
  // its value shown as a dash, and so do the addresses after it.
  const addrRow = (addr) => page.$$eval("#addrs tr", (rows, a) => rows.map((r) => [...r.cells].map((c) => c.textContent))
    .find((cells) => cells[0] === a) || null, addr);
  const nanDeadline = Date.now() + 45000;
  while (Date.now() < nanDeadline) {
    await sendOsc("/truth/nan", NaN);
    await sendOsc("/truth/nan~after", 0.5);
    if (await addrRow("/truth/nan") && await addrRow("/truth/nan~after")) break;
    await new Promise((r) => setTimeout(r, 200));
  }
  seen.nan_row = await addrRow("/truth/nan");
  seen.after_nan_row = await addrRow("/truth/nan~after");
  seen.page_width = await page.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth]);
  if (screenshot) await page.screenshot({ path: screenshot, fullPage: true });
} catch (e) {
  failed = String(e);
} finally {
  await browser.close();
}
finish(seen, failed);
