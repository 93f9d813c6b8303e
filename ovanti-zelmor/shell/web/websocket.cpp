/*
 * Carries WebSocket frames over a `Stream` for either end of a connection. `accept` and `connect`
 * finish the handshake and hand any bytes read beyond it to `in_`, the buffer from which
 * `next_frame` cuts frames. `read` drains that buffer first and polls the socket only when no
 * whole frame is left, joining fragments in `partial_` between calls. Outgoing frames, pongs and
 * close answers included, go through `send_frame`, which refuses once a close was sent or
 * `closed_` is set. A protocol error ends in `fail_with`, after which the object only reports that
 * it is closed.
 */
#include "ovanti-zelmor/shell/web/websocket.hpp"

#include <poll.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <random>

#include <fmt/format.h>

#include "ovanti-base/utf8.hpp"
#include "ovanti-zelmor/shell/web/http.hpp"

namespace zelmor::web {

namespace {

constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr unsigned char kContinuation = 0x0, kText = 0x1, kBinary = 0x2, kClose = 0x8, kPing = 0x9,
                        kPong = 0xA;

// `n` must lie between 1 and 31, since a shift by 32 is undefined; the callers pass 1, 5 and 30.
std::uint32_t rotl(std::uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}


// One generator for each thread, seeded at its first use there, so callers need no lock.
std::mt19937& random_bits() {
  thread_local std::mt19937 bits{std::random_device{}()};
  return bits;
}

ovanti_base::Error closed_error() {
  return ovanti_base::Error("the WebSocket is closed");
}

}  // namespace

// Gives the 20 raw digest bytes, not hexadecimal text; `accept_value` encodes them itself.
std::string sha1(std::string_view bytes) {
  std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::string data(bytes);
  const std::uint64_t bits = static_cast<std::uint64_t>(bytes.size()) * 8;
  // The padding is one 0x80 byte, zeros up to 56 modulo 64, then the bit count in 8 bytes, so the
  // data ends on a 64-byte border. A 24-character key with the 36-character GUID makes 60 bytes;
  // with 0x80 that is 61, already past 56, so zeros run to 120 and the count ends at 128: two
  // chunks.
  data.push_back(static_cast<char>(0x80));
  while (data.size() % 64 != 56) data.push_back('\0');
  // The bit count goes in with its highest byte first, as the words below are read.
  for (int i = 7; i >= 0; --i) data.push_back(static_cast<char>((bits >> (i * 8)) & 0xFF));
  for (std::size_t chunk = 0; chunk < data.size(); chunk += 64) {
    std::uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
      const auto* p = reinterpret_cast<const unsigned char*>(data.data() + chunk + i * 4);
      w[i] = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    }
    // The 16 words read from the chunk are stretched to the 80 that the rounds use, each from four
    // earlier ones.
    for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
      std::uint32_t f = 0, k = 0;
      if (i < 20) {
        f = (b & c) | (~b & d), k = 0x5A827999;
      } else if (i < 40) {
        f = b ^ c ^ d, k = 0x6ED9EBA1;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d, k = 0xCA62C1D6;
      }
      const std::uint32_t t = rotl(a, 5) + f + e + k + w[i];
      // The order matters: each variable takes its neighbour's old value before that neighbour is
      // overwritten, and `t` was computed from the old `a`.
      e = d, d = c, c = rotl(b, 30), b = a, a = t;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
  }
  std::string out;
  for (std::uint32_t v : h)
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((v >> (i * 8)) & 0xFF));
  return out;
}

// Three bytes become four characters of 6 bits each; a shorter tail is filled up with '='. The
// 16-byte nonce of `connect` gives five full groups and one byte over, so 24 characters ending in
// "==".
std::string base64(std::string_view bytes) {
  static constexpr char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as a sum because the size is unsigned: `size() - 2` would wrap for an input under two
  // bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                            (std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8) |
                            static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(table[(v >> s) & 63]);
  }
  // The one or two bytes left stand at the top of the 24 bits, with zeros below. The single byte
  // 0x4D gives 19 and 16, so "TQ==".
  if (const std::size_t left = bytes.size() - i; left > 0) {
    std::uint32_t v = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
    if (left == 2) v |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
    out.push_back(table[(v >> 18) & 63]);
    out.push_back(table[(v >> 12) & 63]);
    out.push_back(left == 2 ? table[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// The server sends this value and the client computes it again to compare, so both ends must go
// through the same function.
std::string accept_value(std::string_view key) {
  return base64(sha1(std::string(key) + std::string(kGuid)));
}

Result<WebSocket> WebSocket::accept(Stream stream, std::string_view key, std::string leftover,
                                    WsLimits limits) {
  const std::string answer = fmt::format(
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
      "Upgrade\r\nSec-WebSocket-Accept: "
      "{}\r\n\r\n",
      accept_value(key));
  // The answer goes out before the object exists, so no frame can precede it on the wire.
  if (auto sent = stream.write_all(answer); !sent) return std::unexpected(sent.error());
  WebSocket ws(std::move(stream), Role::server, limits);
  // Frames may have arrived together with the request's head; poll would not report those bytes
  // again, so they must be in the buffer before the first `read`.
  ws.in_ = std::move(leftover);
  return ws;
}

Result<WebSocket> WebSocket::connect(Stream stream, std::string_view host, std::string_view path,
                                     std::string_view extra_headers, WsLimits limits) {
  // A new nonce for each connection, so the expected answer differs each time.
  std::string nonce(16, '\0');
  for (char& c : nonce) c = static_cast<char>(random_bits()() & 0xFF);
  const std::string key = base64(nonce);
  // `extra_headers` stands right before the blank line that ends the head, so each header in it
  // must bring its own line ending.
  const std::string request = fmt::format(
      "GET {} HTTP/1.1\r\nHost: {}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
      "{}\r\nSec-WebSocket-Version: 13\r\n{}\r\n",
      path, host, key, extra_headers);
  if (auto sent = stream.write_all(request); !sent) return std::unexpected(sent.error());
  std::string head;
  std::array<char, 1024> chunk{};
  std::size_t end = std::string::npos;
  // The whole head is searched after each read, because the blank line can be split between two
  // reads. `end` is the offset just past it.
  while (end == std::string::npos) {
    auto n = stream.read_some(chunk);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return ovanti_base::fail("the server closed the connection");
    head.append(chunk.data(), *n);
    if (auto at = head.find("\r\n\r\n"); at != std::string::npos) end = at + 4;
    // The limit applies only while the blank line is still missing; frames that follow a complete
    // head in the same read do not count against it.
    if (end == std::string::npos && head.size() > kHeadLimit)
      return ovanti_base::fail("the answer's head is too large");
  }
  const std::string status = head.substr(0, head.find("\r\n"));
  if (!status.starts_with("HTTP/1.1 101")) {
    // Nine characters are the protocol and its space: "HTTP/1.1 404 Not Found" is reported as "404
    // Not Found".
    return ovanti_base::fail(fmt::format("HTTP error: {}", status.size() > 9 ? status.substr(9) : status));
  }
  // The status line stands where a request line would; the headers read alike.
  auto parsed = parse_head("GET / HTTP/1.1" + head.substr(head.find("\r\n"), end - head.find("\r\n")));
  if (!parsed) return ovanti_base::fail("the answer's head is malformed");
  // Only a peer that worked on this very key can match, which tells a WebSocket answer from a
  // stale or unrelated 101.
  if (header(*parsed, "sec-websocket-accept") != accept_value(key))
    return ovanti_base::fail("the answer's Sec-WebSocket-Accept does not match the key");
  WebSocket ws(std::move(stream), Role::client, limits);
  // What came after the blank line is already frame data.
  ws.in_ = head.substr(end);
  return ws;
}

// Past this size a server's payload is written apart from its header.
constexpr std::size_t kWriteApart = 64 * 1024;

// Writes one whole frame; messages are never split on sending. The payload is not checked here:
// callers keep control payloads within 125 bytes.
Result<void> WebSocket::send_frame(unsigned char opcode, std::string_view payload) {
  if (closed_ || close_sent_) return std::unexpected(closed_error());
  std::string frame;
  // 14 bytes is the largest header: 2 fixed, 8 of extended length and 4 of mask. In the large
  // server case the buffer holds the header alone.
  frame.reserve(role_ == Role::server && payload.size() >= kWriteApart ? 14 : payload.size() + 14);
  // 0x80 marks the frame as the last of its message.
  frame.push_back(static_cast<char>(0x80 | opcode));
  const unsigned char mask_bit = role_ == Role::client ? 0x80 : 0;
  // Lengths under 126 sit in the second byte; 126 and 127 there announce 2 or 8 length bytes,
  // highest first. A payload of 300 bytes gives 126, 0x01, 0x2C.
  if (payload.size() < 126) {
    frame.push_back(static_cast<char>(mask_bit | payload.size()));
  } else if (payload.size() <= 0xFFFF) {
    frame.push_back(static_cast<char>(mask_bit | 126));
    for (int s = 8; s >= 0; s -= 8) frame.push_back(static_cast<char>((payload.size() >> s) & 0xFF));
  } else {
    frame.push_back(static_cast<char>(mask_bit | 127));
    for (int s = 56; s >= 0; s -= 8)
      frame.push_back(static_cast<char>((static_cast<std::uint64_t>(payload.size()) >> s) & 0xFF));
  }
  if (role_ == Role::client) {
    // The protocol wants client frames masked with a fresh key each. The masking is done on the
    // copy in `frame`, so the caller's bytes stay as they are.
    const std::uint32_t key = random_bits()();
    char mask[4];
    for (int i = 0; i < 4; ++i) mask[i] = static_cast<char>((key >> (i * 8)) & 0xFF);
    frame.append(mask, 4);
    const std::size_t at = frame.size();
    frame.append(payload);
    for (std::size_t i = 0; i < payload.size(); ++i)
      frame[at + i] = static_cast<char>(frame[at + i] ^ mask[i % 4]);
  } else if (payload.size() < kWriteApart) {
    frame.append(payload);
  } else {
    // A large unmasked payload goes out from where it lies: a picture sent
    // to several pages is not copied once for each.
    if (auto sent = stream_.write_all(frame); !sent) return sent;
    return stream_.write_all(payload);
  }
  // Set before the write, so a close that fails to go out is not tried again. The early return
  // above cannot skip this, as closes carry two bytes at most.
  if (opcode == kClose) close_sent_ = true;
  return stream_.write_all(frame);
}

Result<void> WebSocket::send_text(std::string_view text) {
  return send_frame(kText, text);
}
Result<void> WebSocket::send_binary(std::string_view bytes) {
  return send_frame(kBinary, bytes);
}
Result<void> WebSocket::send_ping(std::string_view payload) {
  // A control frame may hold 125 bytes; a longer payload is cut without an error.
  return send_frame(kPing, payload.substr(0, 125));
}

// Does not wait for the peer's answer: from here on reads and sends report a closed socket, and a
// second call does nothing.
void WebSocket::close() {
  if (!closed_ && !close_sent_) (void)send_frame(kClose, {});
  closed_ = true;
}

// Always returns an error, so callers can pass it on directly. The close frame must go out before
// `closed_` is set, or `send_frame` would refuse it.
Result<void> WebSocket::fail_with(std::uint16_t code, std::string message) {
  if (!close_sent_ && !closed_) {
    // The code travels highest byte first: 1002 becomes 0x03, 0xEA.
    const char payload[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    (void)send_frame(kClose, std::string_view(payload, 2));
  }
  closed_ = true;
  return ovanti_base::fail(std::move(message));
}

// An empty result has two meanings, told apart by `progressed`: false means more bytes are needed,
// true that a frame was consumed without completing a message, such as a ping or a fragment. Until
// the frame is whole nothing is consumed, and the next call parses its header again.
Result<std::optional<WsMessage>> WebSocket::next_frame(bool& progressed) {
  progressed = false;
  std::string_view in = std::string_view(in_).substr(in_at_);
  if (in.size() < 2) return std::optional<WsMessage>();
  const auto b0 = static_cast<unsigned char>(in[0]);
  const auto b1 = static_cast<unsigned char>(in[1]);
  const bool fin = (b0 & 0x80) != 0;
  const unsigned char opcode = b0 & 0x0F;
  const bool masked = (b1 & 0x80) != 0;
  if ((b0 & 0x70) != 0) {
    auto failed = fail_with(1002, "a frame with reserved bits set");
    return std::unexpected(failed.error());
  }
  // Clients must mask and servers must not, so the expected bit follows from the own role.
  if (masked != (role_ == Role::server)) {
    auto failed = fail_with(
        1002, role_ == Role::server ? "an unmasked frame from a client" : "a masked frame from a server");
    return std::unexpected(failed.error());
  }
  std::size_t at = 2;
  std::uint64_t length = b1 & 0x7F;
  if (length == 126) {
    if (in.size() < 4) return std::optional<WsMessage>();
    length = (std::uint64_t{static_cast<unsigned char>(in[2])} << 8) | static_cast<unsigned char>(in[3]);
    at = 4;
  } else if (length == 127) {
    if (in.size() < 10) return std::optional<WsMessage>();
    length = 0;
    for (int i = 2; i < 10; ++i) length = (length << 8) | static_cast<unsigned char>(in[i]);
    at = 10;
  }
  const bool control = (opcode & 0x08) != 0;
  // Checked before waiting for the payload, so a bad control frame fails as soon as its header is
  // in.
  if (control && (!fin || length > 125)) {
    auto failed = fail_with(1002, "a control frame fragmented or over 125 bytes");
    return std::unexpected(failed.error());
  }
  // Declared lengths come from the peer: up to 2^64 - 1, so each check is
  // made without a sum that could wrap (what is kept of a fragmented message
  // is never over the bound, so the difference cannot wrap either).
  if (!control && length > limits_.max_message - partial_.size()) {
    auto failed = fail_with(1009, fmt::format("a message over {} bytes", limits_.max_message));
    return std::unexpected(failed.error());
  }
  const std::size_t mask_at = at;
  if (masked) at += 4;
  if (in.size() < at || in.size() - at < length) return std::optional<WsMessage>();
  std::string payload(in.substr(at, length));
  if (masked) {
    // The four mask bytes repeat over the payload; applying them a second time restores the
    // sender's bytes.
    for (std::size_t i = 0; i < payload.size(); ++i)
      payload[i] = static_cast<char>(payload[i] ^ in[mask_at + i % 4]);
  }
  // The offset moves instead of the buffer, so a run of small frames does not shift the rest each
  // time; consumed bytes are dropped when the buffer is used up or the offset passes 64 KiB. `in`
  // may dangle after that, so the code below uses only `payload`.
  in_at_ += at + length;
  if (in_at_ == in_.size()) {
    in_.clear();
    in_at_ = 0;
  } else if (in_at_ > 65536) {
    in_.erase(0, in_at_);
    in_at_ = 0;
  }
  progressed = true;

  switch (opcode) {
    case kPing:
      // After a close no pong may follow; `send_frame` would refuse it and turn a ping into a read
      // error.
      if (!close_sent_) {
        if (auto sent = send_frame(kPong, payload); !sent) return std::unexpected(sent.error());
      }
      return std::optional<WsMessage>();
    case kPong:
      return std::optional<WsMessage>();
    case kClose:
      // Only the two bytes of the code are echoed, while the caller gets the whole payload, reason
      // included. A failed answer is ignored, as the connection ends either way.
      if (!close_sent_) (void)send_frame(kClose, payload.substr(0, std::min<std::size_t>(payload.size(), 2)));
      closed_ = true;
      return std::optional<WsMessage>(WsMessage{WsMessage::Kind::close, std::move(payload)});
    case kText:
    case kBinary:
      // `partial_kind_`, not the size of `partial_`, tells that a message is open, since its first
      // fragment may be empty. Control frames returned above, so they can come between fragments
      // without disturbing it.
      if (partial_kind_) {
        auto failed = fail_with(1002, "a new message inside a fragmented one");
        return std::unexpected(failed.error());
      }
      partial_kind_ = opcode == kText ? WsMessage::Kind::text : WsMessage::Kind::binary;
      break;
    case kContinuation:
      if (!partial_kind_) {
        auto failed = fail_with(1002, "a continuation frame with no message to continue");
        return std::unexpected(failed.error());
      }
      break;
    default: {
      auto failed = fail_with(1002, fmt::format("a frame of unknown kind {}", opcode));
      return std::unexpected(failed.error());
    }
  }
  partial_ += payload;
  if (!fin) return std::optional<WsMessage>();
  // The exchange leaves `partial_` empty, so the size check for the next message starts from zero.
  WsMessage message{*partial_kind_, std::exchange(partial_, {})};
  partial_kind_.reset();
  // Checked on the joined message, because a character may be split between two fragments.
  if (message.kind == WsMessage::Kind::text && !ovanti_base::utf8::valid(message.data)) {
    auto failed = fail_with(1007, "a text message that is not UTF-8");
    return std::unexpected(failed.error());
  }
  return std::optional<WsMessage>(std::move(message));
}

Result<std::optional<WsMessage>> WebSocket::read(Millis wait, int also) {
  if (closed_) return std::unexpected(closed_error());
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::array<char, 16384> chunk{};
  for (;;) {
    bool progressed = true;
    // Buffered frames come first: poll knows nothing of bytes already taken from the socket. The
    // loop goes on past pings, pongs and fragments.
    while (progressed) {
      auto frame = next_frame(progressed);
      if (!frame) return std::unexpected(frame.error());
      if (*frame) return frame;
    }
    // Adding 999 µs rounds up to a whole millisecond: with 0.4 ms left poll waits 1 ms, where
    // plain truncation would give 0 and spin until the deadline.
    const auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now() +
                                                         std::chrono::microseconds(999));
    pollfd fds[2] = {{stream_.fd(), POLLIN, 0}, {also, POLLIN, 0}};
    const int ready =
        ::poll(fds, also >= 0 ? 2 : 1, static_cast<int>(std::max<Millis::rep>(0, left.count())));
    if (ready < 0 && errno != EINTR) return std::unexpected(ovanti_base::Error::from_errno(errno));
    // An interrupted poll comes here too and waits again for whatever time remains. With a `wait`
    // of zero the socket is still polled once.
    if (ready <= 0) {
      if (std::chrono::steady_clock::now() >= deadline) return std::optional<WsMessage>();
      continue;
    }
    // When both are readable the socket wins, so its data is taken before the caller is sent off
    // to `also`.
    if (also >= 0 && (fds[1].revents & POLLIN) != 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
      return std::optional<WsMessage>();
    auto taken = stream_.take_ready(chunk);
    if (!taken) return std::unexpected(taken.error());
    // The peer went without a close frame, which is an error here and not a close message.
    if (taken->closed) {
      closed_ = true;
      return ovanti_base::fail("the peer closed the connection");
    }
    in_.append(chunk.data(), taken->bytes);
  }
}

}  // namespace zelmor::web
