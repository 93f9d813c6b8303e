// WebSocket connections (RFC 6455) over one blocking `Stream`, both ends:
// the servers' side after an upgrade and the command-line client's side.
// Reads wait at most a given time and keep whatever part of a frame has
// arrived, so a slow or stalled peer never holds its reader longer than it
// asked to wait; a frame or message over the size limit ends the connection.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ovanti-zelmor/shell/web/stream.hpp"

namespace zelmor::web {

struct WsLimits {
  // The largest message, in bytes, whole or in fragments.
  std::size_t max_message = std::size_t{16} << 20;
};

struct WsMessage {
  enum class Kind : unsigned char { text, binary, close };
  Kind kind = Kind::text;
  std::string data;
};

// "Sec-WebSocket-Accept" for a key: base64 of SHA-1 over the key and the
// protocol's fixed GUID.
std::string accept_value(std::string_view key);
std::string base64(std::string_view bytes);
std::string sha1(std::string_view bytes);

class WebSocket {
 public:
  enum class Role : unsigned char { server, client };

  // Answers the upgrade ("101 Switching Protocols") and reads `leftover`, the
  // bytes that came after the head, before anything from the socket.
  static Result<WebSocket> accept(Stream stream, std::string_view key, std::string leftover,
                                  WsLimits limits = {});
  // The client's handshake for `path` at `host` (no subprotocol);
  // `extra_headers` are whole header lines ("Origin: …\r\n"), none by default.
  static Result<WebSocket> connect(Stream stream, std::string_view host, std::string_view path,
                                   std::string_view extra_headers = {}, WsLimits limits = {});

  // Waits at most `wait` for a whole message; nothing when none came whole
  // in that time, or as soon as `also` (a file descriptor, -1 for none)
  // becomes readable. Pings are answered and pongs dropped here. A close
  // frame is answered and given as a message; after it, reads give
  // "closed".
  Result<std::optional<WsMessage>> read(Millis wait, int also = -1);

  Result<void> send_text(std::string_view text);
  Result<void> send_binary(std::string_view bytes);
  Result<void> send_ping(std::string_view payload = {});
  // A close frame without a code; a failure is of no interest.
  void close();

  Stream& stream() { return stream_; }

 private:
  WebSocket(Stream stream, Role role, WsLimits limits)
      : stream_(std::move(stream)), role_(role), limits_(limits) {}
  Result<void> send_frame(unsigned char opcode, std::string_view payload);
  Result<void> fail_with(std::uint16_t code, std::string message);
  // One frame out of `in_` when it holds one whole.
  Result<std::optional<WsMessage>> next_frame(bool& progressed);

  Stream stream_;
  Role role_;
  WsLimits limits_;
  std::string in_;
  std::size_t in_at_ = 0;
  std::string partial_;
  std::optional<WsMessage::Kind> partial_kind_;
  bool close_sent_ = false;
  bool closed_ = false;
};

}  // namespace zelmor::web
