// A page of the hub's NDI feed: reads `count` frame messages from "/ndi",
// checks each header, writes the last message's pixels to `dump` and prints
// one JSON line with what it saw.
//   node ndi_feed.mjs ws://127.0.0.1:<port>/ndi <count> <dump>
import {writeFileSync} from 'node:fs';
import WebSocket from 'ws';

const [url, countText, dump] = process.argv.slice(2);
const count = Number(countText);
const seen = [];
let pings = 0;
const ws = new WebSocket(url);
const give_up = setTimeout(() => {
  console.log(JSON.stringify({error: 'timed out', frames: seen.length, pings}));
  process.exit(2);
}, 60000);

ws.on('ping', () => pings++);
ws.on('message', (data, binary) => {
  if (!binary) return;
  const bytes = Buffer.from(data);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const frame = {
    magic: bytes.toString('latin1', 0, 4),
    fourcc: bytes.toString('latin1', 4, 8),
    width: view.getUint32(8, true),
    height: view.getUint32(12, true),
    us: Number(view.getBigUint64(16, true)),
    bytes: bytes.length,
  };
  seen.push(frame);
  if (seen.length === count) {
    writeFileSync(dump, bytes.subarray(24));
    clearTimeout(give_up);
    console.log(JSON.stringify({frames: seen, pings}));
    ws.close();
  }
});
ws.on('close', () => process.exit(seen.length >= count ? 0 : 1));
ws.on('error', (e) => {
  console.log(JSON.stringify({error: String(e), frames: seen.length, pings}));
  process.exit(3);
});
