// The WebSocket reader on the servers' side, over a real connection: the
// first byte picks the message size limit (a small one, so that messages in
// fragments reach it, or the servers' own), the second how many of the frame
// bytes come as what followed the upgrade's head, the rest is the client's.
// Every message given must be within the limit (a close within a control
// frame's 125 bytes), a text UTF-8, and nothing may be read after a close.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ovanti-base/utf8.hpp"
#include "ovanti-zelmor/shell/web/fuzz/peer.hpp"
#include "ovanti-zelmor/shell/web/websocket.hpp"

using namespace zelmor::web;

void fuzz_one(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return;
  WsLimits limits;
  if ((data[0] & 0x80) == 0) limits.max_message = 1 + std::size_t{data[0]} * 4;
  const std::string frames = fuzz::input_text(data + 2, size - 2);
  const std::size_t leftover = std::min<std::size_t>(data[1], frames.size());

  fuzz::Door& door = fuzz::Door::once();
  fuzz::Peer peer(door.address(), frames.substr(leftover));
  auto ws = WebSocket::accept(door.accept(), "dGhlIHNhbXBsZSBub25jZQ==", frames.substr(0, leftover), limits);
  if (!ws) return;
  for (;;) {
    auto message = ws->read(Millis(10000));
    if (!message) break;
    // Nothing whole in ten seconds from a peer that has sent everything.
    if (!*message) std::abort();
    if ((*message)->kind == WsMessage::Kind::close) {
      if ((*message)->data.size() > 125 || ws->read(Millis(0))) std::abort();
      break;
    }
    if ((*message)->data.size() > limits.max_message) std::abort();
    if ((*message)->kind == WsMessage::Kind::text && !ovanti_base::utf8::valid((*message)->data)) std::abort();
  }
  ws->close();
  ws->stream().close();
  (void)peer.answer();
}
