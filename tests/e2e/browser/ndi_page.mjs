// The hub's NDI script in a real browser: "/ndi.js" as the console serves
// it draws hand-made frame messages, delivered by a stand-in WebSocket, into
// its WebGL texture; prints each picture's pixels as read back, top row first.
//   node ndi_page.mjs <console port> <profile dir>
import {finish, launch} from "./chromium.mjs";

const [port, profile] = process.argv.slice(2);
const seen = {errors: []};
let failed = null;
const browser = await launch(profile, ["--use-angle=swiftshader", "--enable-unsafe-swiftshader"]);
try {
  const page = await browser.newPage();
  page.on("pageerror", (e) => seen.errors.push(String(e)));
  await page.goto(`http://127.0.0.1:${port}/ndi/status`);
  // Before the script runs: a WebSocket that hands over the test's messages.
  await page.evaluate(() => {
    window.NdiSockets = [];
    window.WebSocket = class {
      constructor(url) {
        this.url = url;
        window.NdiSockets.push(this);
        setTimeout(() => this.onopen && this.onopen(), 0);
      }
      close() {}
    };
  });
  await page.addScriptTag({url: `http://127.0.0.1:${port}/ndi.js`});
  seen.pictures = await page.evaluate(() => {
    const canvas = document.createElement("canvas");
    const gl = canvas.getContext("webgl");
    if (!gl) return "no WebGL";
    const feed = ZelmorNDI.connect(gl, {port: 1});
    const message = (fourcc, width, height, rows) => {
      const buf = new ArrayBuffer(24 + rows.length);
      const view = new DataView(buf);
      "ZNDI".split("").forEach((c, i) => view.setUint8(i, c.charCodeAt(0)));
      fourcc.split("").forEach((c, i) => view.setUint8(4 + i, c.charCodeAt(0)));
      view.setUint32(8, width, true);
      view.setUint32(12, height, true);
      view.setBigUint64(16, 123456789n, true);
      new Uint8Array(buf, 24).set(rows);
      return buf;
    };
    const draw = (buf, width, height) => {
      window.NdiSockets[0].onmessage({data: buf});
      if (!feed.update()) return null;
      const fb = gl.createFramebuffer();
      gl.bindFramebuffer(gl.FRAMEBUFFER, fb);
      gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, feed.texture, 0);
      const px = new Uint8Array(width * height * 4);
      gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, px);
      gl.bindFramebuffer(gl.FRAMEBUFFER, null);
      const rows = [];
      for (let y = height - 1; y >= 0; y--) {
        const row = [];
        for (let x = 0; x < width; x++) row.push(Array.from(px.subarray((y * width + x) * 4, (y * width + x) * 4 + 4)));
        rows.push(row);
      }
      return {rows, hubUs: feed.hubUs, width: feed.width, height: feed.height};
    };
    return {
      // Three pixels a row: two pairs' groups, the last holding one pixel and a pad.
      odd: draw(message("UYVY", 3, 2, [128, 235, 128, 16, 90, 81, 240, 0,
                                       128, 16, 128, 235, 128, 126, 128, 0]), 3, 2),
      rgba: draw(message("RGBA", 2, 1, [255, 0, 0, 255, 0, 0, 255, 255]), 2, 1),
      short: window.NdiSockets[0].onmessage({data: message("UYVY", 3, 2, [1, 2, 3])}) || feed.update(),
    };
  });
} catch (e) {
  failed = e;
} finally {
  await browser.close();
}
finish(seen, failed);
