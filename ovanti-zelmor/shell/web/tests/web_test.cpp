/*
 * Exercises the heads, origins, WebSocket frames, queues and connection bound of the web layer,
 * largely with exact bytes in and exact bytes or error texts out. Many cases join a server end and
 * a client end through a socket pair, write raw bytes into one and check what the other returns or
 * what `drain` collects. Helper threads stand in where one side has to wait for the other. Short
 * sleeps and time-outs separate reads, so several cases depend on timing.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ovanti-zelmor/shell/web/doors.hpp"
#include "ovanti-zelmor/shell/web/http.hpp"
#include "ovanti-zelmor/shell/web/queue.hpp"
#include "ovanti-zelmor/shell/web/websocket.hpp"

namespace zelmor::web {
namespace {

using namespace std::chrono_literals;

// A local socket pair needs no port or listener, and the kernel buffers small writes, so one
// thread can write to one end and then read from the other.
std::pair<Stream, Stream> pair_of_streams() {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  return {Stream(fds[0]), Stream(fds[1])};
}

// Collects until the peer closes or stays silent for 200 ms. The 200 ms read time-out remains set
// on the stream afterwards.
std::string drain(Stream& s) {
  std::string out;
  char buf[4096];
  (void)s.set_read_timeout(200ms);
  for (;;) {
    auto n = s.read_some(buf);
    if (!n || *n == 0) return out;
    out.append(buf, *n);
  }
}

// ---- heads ----

TEST(Head, IsReadUpToTheEmptyLineKeepingWhatFollows) {
  auto [server, client] = pair_of_streams();
  // The length is given because the text contains a zero byte, at which a plain literal would end.
  // The head takes 40 bytes, and the last 2 are the start of a WebSocket frame, which `rest` must
  // return untouched.
  ASSERT_TRUE(client.write_all(std::string("GET /ws?readonly=1 HTTP/1.1\r\nHost: x\r\n\r\n\x81\x00", 42)));
  auto head = read_head(server);
  ASSERT_TRUE(head && *head);
  EXPECT_EQ((*head)->rest(), std::string("\x81\x00", 2));
  auto request = parse_head(std::string_view((*head)->bytes).substr(0, (*head)->end));
  ASSERT_TRUE(request);
  EXPECT_EQ(request->method, "GET");
  EXPECT_EQ(request->route, "/ws");
  EXPECT_EQ(request->query, "readonly=1");
}

TEST(Head, TheSizeLimitIsCheckedAfterEachReadAndAfterTheSearch) {
  const std::string line = "GET / HTTP/1.1\r\n";
  auto filler = [&](std::size_t total) {
    return line + "X-A: " + std::string(total - line.size() - 7, 'a') + "\r\n";
  };
  {
    // Exactly 16384 bytes without the empty line: it waits for more, and
    // the empty line in the next read is served.
    auto [server, client] = pair_of_streams();
    std::string head = filler(kHeadLimit);
    ASSERT_EQ(head.size(), kHeadLimit);
    // The first pause makes the empty line arrive in a read of its own, after the limit has been
    // reached exactly. The second keeps the client open while the head is read. The thread uses
    // `head` by reference, so it is joined before the block ends.
    std::thread writer([&, c = std::move(client)]() mutable {
      (void)c.write_all(head);
      std::this_thread::sleep_for(50ms);
      (void)c.write_all("\r\n");
      std::this_thread::sleep_for(200ms);
    });
    auto got = read_head(server);
    writer.join();
    ASSERT_TRUE(got && *got);
    // The end lies 2 bytes past the limit, since the final line end was found before the size
    // could be refused.
    EXPECT_EQ((*got)->end, kHeadLimit + 2);
  }
  {
    auto [server, client] = pair_of_streams();
    // 16394 bytes with no empty line: reading has to go past the limit without finding an end, so
    // the answer is 431 and the result holds no head.
    ASSERT_TRUE(client.write_all(filler(kHeadLimit + 10)));
    auto got = read_head(server);
    ASSERT_TRUE(got);
    EXPECT_FALSE(*got);
    EXPECT_TRUE(drain(client).starts_with("HTTP/1.1 431 Request Header Fields Too Large\r\n"));
  }
  {
    auto [server, client] = pair_of_streams();
    // A peer that closes without sending is not an error: the result succeeds and is empty.
    client.close();
    auto got = read_head(server);
    ASSERT_TRUE(got);
    EXPECT_FALSE(*got);
  }
}

TEST(Head, ParsingRefusesWhatIsNotAnHttpRequestAndCountsHeaders) {
  // One fault for each refusal: no version, a protocol other than HTTP/1.x, and a header line
  // without a colon.
  EXPECT_FALSE(parse_head("GET /\r\n\r\n"));
  EXPECT_FALSE(parse_head("GET / SPDY/3\r\n\r\n"));
  EXPECT_FALSE(parse_head("GET / HTTP/1.1\r\nno colon\r\n\r\n"));
  std::string many = "GET / HTTP/1.1\r\n";
  // 48 headers, X-0 to X-47, are the most that is accepted; one more refuses the whole request
  // instead of dropping the extra line.
  for (int i = 0; i < 48; ++i) many += "X-" + std::to_string(i) + ": v\r\n";
  EXPECT_TRUE(parse_head(many + "\r\n"));
  EXPECT_FALSE(parse_head(many + "X-49: v\r\n\r\n"));

  auto request =
      parse_head("GET / HTTP/1.1\r\nUPGRADE:  WebSocket \r\nOrigin: \xff\r\nOrigin: http://a\r\n\r\n");
  ASSERT_TRUE(request);
  // The name matches in any case, and the spaces around the value are removed while its own case
  // is kept.
  EXPECT_EQ(header(*request, "upgrade"), "WebSocket");
  // The first Origin is not UTF-8: absent, and the second is not consulted.
  EXPECT_EQ(header(*request, "origin"), std::nullopt);
}

TEST(Origin, GradesByTheExactTextOfTheOrigin) {
  const std::pair<std::optional<std::string>, Grade> cases[] = {
      {std::nullopt, Grade::own},
      {"http://127.0.0.1:9098", Grade::own},
      {"http://localhost:9098", Grade::own},
      {"null", Grade::foreign},  // sandboxed frames and local files
      {"http://localhost:3000", Grade::loopback},
      {"https://127.0.0.1", Grade::loopback},
      {"http://[::1]:9098", Grade::loopback},
      {"http://[::1]", Grade::loopback},
      {"http://LOCALHOST:9098", Grade::foreign},
      {"http://localhost:", Grade::foreign},
      {"http://localhost:98x", Grade::foreign},
      {"http://localhost:9098/x", Grade::foreign},
      {"http://localhost.evil.com", Grade::foreign},
      {"http://user@localhost", Grade::foreign},
      {"ws://localhost:9098", Grade::foreign},
      {"http:/", Grade::foreign},
  };
  for (const auto& [origin, grade] : cases)
    EXPECT_EQ(origin_access(origin, 9098), grade) << origin.value_or("none");
  // The quote inside the origin is escaped, so it cannot end the shown text early.
  EXPECT_EQ(shown_origin(std::string("a\"b")), "Some(\"a\\\"b\")");
  EXPECT_EQ(shown_origin(std::nullopt), "None");
}

TEST(Answer, IsWrittenWholeWithItsLength) {
  auto [server, client] = pair_of_streams();
  ASSERT_TRUE(respond_cors(server, "application/json", "{}"));
  // Closing lets `drain` stop at the end of the answer instead of waiting out its 200 ms.
  server.close();
  EXPECT_EQ(drain(client),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
            "2\r\nAccess-Control-Allow-Origin: "
            "*\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n{}");
}

// ---- WebSocket ----

TEST(WebSocketHandshake, AcceptsTheRfcExampleKey) {
  // The key and its answer are the sample pair of RFC 6455. The two calls below cover padding: two
  // bytes leave one "=", a single byte leaves two.
  EXPECT_EQ(accept_value("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_EQ(base64("ab"), "YWI=");
  EXPECT_EQ(base64("a"), "YQ==");
}

// A server and a client WebSocket over one socket pair, handshake done.
struct Connected {
  WebSocket server;
  WebSocket client;
};
// The server side runs on its own thread because `read_head` waits for the request that `connect`
// sends from this one. `after_head` is added to the bytes that came with the head, as if the
// client had sent frames right behind it. `server` is read after the join, when the thread has
// filled it.
Connected connected(std::string after_head = {}) {
  auto [s, c] = pair_of_streams();
  std::optional<Result<WebSocket>> server;
  std::thread accepting([&, s = std::move(s)]() mutable {
    auto head = read_head(s);
    auto request = parse_head(std::string_view((*head)->bytes).substr(0, (*head)->end));
    server =
        WebSocket::accept(std::move(s), *header(*request, "sec-websocket-key"), (*head)->rest() + after_head);
  });
  auto client = WebSocket::connect(std::move(c), "127.0.0.1:1", "/ws");
  accepting.join();
  EXPECT_TRUE(client);
  EXPECT_TRUE(*server);
  return Connected{std::move(**server), std::move(*client)};
}

TEST(WebSocketFrames, TextTravelsBothWaysAndPingsAreAnswered) {
  Connected ws = connected();
  ASSERT_TRUE(ws.client.send_text("{\"t\":\"call\"}"));
  ASSERT_TRUE(ws.client.send_ping("p"));
  // The text was sent first, so this read returns it.
  auto got = ws.server.read(1s);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->data, "{\"t\":\"call\"}");
  // The ping is answered on the next read, which then times out.
  auto nothing = ws.server.read(20ms);
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
  // 70000 is more than the 65535 that a 16-bit length can hold, so the frame has to use the 64-bit
  // form.
  ASSERT_TRUE(ws.server.send_text(std::string(70000, 'x')));
  auto big = ws.client.read(1s);  // the pong is dropped on the way
  ASSERT_TRUE(big && *big);
  EXPECT_EQ((*big)->data.size(), 70000u);
}

TEST(WebSocketFrames, AFrameThatArrivesInPiecesIsDeliveredWhole) {
  auto [s, c] = pair_of_streams();
  // `accept` is called directly with a made-up key, and the handshake answer is drained, so what
  // `c` receives later is frames alone.
  auto server = WebSocket::accept(std::move(s), "k", {});
  ASSERT_TRUE(server);
  (void)drain(c);
  // "hi" masked with 01 02 03 04, sent a byte at a time across reads.
  const std::string frame =
      std::string("\x81\x82\x01\x02\x03\x04", 6) + static_cast<char>('h' ^ 1) + static_cast<char>('i' ^ 2);
  // The frame has 8 bytes: 2 of header, 4 of mask and 2 of text. The loop sends the first 7, and
  // after each of them a read must give up without an error and keep what it has for the next.
  for (std::size_t i = 0; i + 1 < frame.size(); ++i) {
    ASSERT_TRUE(c.write_all(frame.substr(i, 1)));
    auto partial = server->read(1ms);
    ASSERT_TRUE(partial);
    EXPECT_FALSE(*partial);
  }
  ASSERT_TRUE(c.write_all(frame.substr(frame.size() - 1)));
  auto whole = server->read(1s);
  ASSERT_TRUE(whole && *whole);
  EXPECT_EQ((*whole)->data, "hi");
}

TEST(WebSocketFrames, TheFirstFrameMayComeWithTheHead) {
  // A final text frame of one masked byte. The all-zero mask leaves the "a" as it is, which keeps
  // frames readable here and in the cases below.
  const std::string frame = std::string("\x81\x81\0\0\0\0", 6) + "a";
  Connected ws = connected(frame);
  auto got = ws.server.read(1s);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->data, "a");
}

TEST(WebSocketFrames, FragmentsJoinAndOversizedOrBrokenFramesEndTheConnection) {
  {
    auto [s, c] = pair_of_streams();
    auto server = WebSocket::accept(std::move(s), "k", {});
    (void)drain(c);
    // Two masked frames of 7 bytes each: 0x01 starts a text without ending it, and 0x80 is the
    // final continuation. One read returns "ab".
    ASSERT_TRUE(c.write_all(std::string("\x01\x81\0\0\0\0a\x80\x81\0\0\0\0b", 14)));
    auto joined = server->read(1s);
    ASSERT_TRUE(joined && *joined);
    EXPECT_EQ((*joined)->data, "ab");
  }
  {
    auto [s, c] = pair_of_streams();
    // The limit of 16 bytes applies to this connection. In the header below, 0x91 is the mask bit
    // plus a length of 17, one too many.
    auto server = WebSocket::accept(std::move(s), "k", {}, WsLimits{16});
    (void)drain(c);
    // A header that announces 17 bytes is refused before they come.
    ASSERT_TRUE(c.write_all(std::string("\x81\x91\0\0\0\0", 6)));
    auto refused = server->read(1s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "a message over 16 bytes");
    // 0x88 is a final close frame and 0x02 its length; the code is 0x03f1, that is 3 × 256 + 241 =
    // 1009.
    EXPECT_EQ(drain(c), std::string("\x88\x02\x03\xf1", 4));  // close 1009
  }
  {
    // One byte of a fragmented text, then a continuation that declares
    // 2^64 - 1 bytes: the sizes are checked without wrapping, and refused.
    auto [s, c] = pair_of_streams();
    auto server = WebSocket::accept(std::move(s), "k", {});
    (void)drain(c);
    // 0xff is the mask bit plus 127, which announces a 64-bit length, here eight bytes of 0xff.
    // Added to the 1 byte already held, that length would wrap to 0 in 64 bits and seem to fit
    // under the limit.
    ASSERT_TRUE(c.write_all(std::string("\x01\x81\0\0\0\0a", 7) +
                            std::string("\x80\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01\x02\x03", 13)));
    auto refused = server->read(1s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "a message over 16777216 bytes");
    EXPECT_EQ(drain(c), std::string("\x88\x02\x03\xf1", 4));  // close 1009
  }
  // Each entry breaks one rule: the mask bit is clear; 0xc1 sets a reserved bit beside the final
  // text bits; 0x80 continues a message that was never begun; 0x09 is a ping without the final
  // bit. The last three are well-formed frames whose text is not UTF-8.
  const std::pair<std::string, std::string> broken[] = {
      {std::string("\x81\x01x", 3), "an unmasked frame from a client"},
      {std::string("\xc1\x80\0\0\0\0", 6), "a frame with reserved bits set"},
      {std::string("\x80\x80\0\0\0\0", 6), "a continuation frame with no message to continue"},
      {std::string("\x09\x80\0\0\0\0", 6), "a control frame fragmented or over 125 bytes"},
      {std::string("\x81\x81\0\0\0\0\xff", 7), "a text message that is not UTF-8"},
      // an overlong "/" and a surrogate only look like UTF-8
      {std::string("\x81\x82\0\0\0\0\xc0\xaf", 8), "a text message that is not UTF-8"},
      {std::string("\x81\x83\0\0\0\0\xed\xa0\x80", 9), "a text message that is not UTF-8"},
  };
  // A new connection for each entry, because a broken frame ends the one it came on.
  for (const auto& [bytes, why] : broken) {
    auto [s, c] = pair_of_streams();
    auto server = WebSocket::accept(std::move(s), "k", {});
    (void)drain(c);
    ASSERT_TRUE(c.write_all(bytes));
    auto refused = server->read(1s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), why);
  }
}

TEST(WebSocketFrames, ACloseIsAnsweredAndEndsReading) {
  Connected ws = connected();
  // The server's next read delivers the close as a message of its own kind. Reads and sends after
  // it fail, so a caller's loop ends even if it ignores the kind.
  ws.client.close();
  auto got = ws.server.read(1s);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->kind, WsMessage::Kind::close);
  EXPECT_FALSE(ws.server.read(1ms));
  EXPECT_FALSE(ws.server.send_text("late"));
}

TEST(WebSocketFrames, AReadReturnsWhenTheOtherDescriptorWakes) {
  Connected ws = connected();
  Outbox box(2);
  // The first text in an empty box makes `fd()` readable before the read starts. The read must
  // therefore return empty at once; the 5 s bound leaves room for a slow machine and is still well
  // under the 10 s wait.
  ASSERT_EQ(box.offer(std::make_shared<const std::string>("a")), Outbox::Offer::sent);
  const auto started = std::chrono::steady_clock::now();
  auto got = ws.server.read(10s, box.fd());
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

// ---- queues ----

TEST(OutboxTest, HoldsItsCapacityAndTellsWhenTheWriterLetGo) {
  auto box = std::make_shared<Outbox>(2);
  OutboxSender sender(box);
  auto text = [](const char* s) { return std::make_shared<const std::string>(s); };
  EXPECT_EQ(sender.offer(text("a")), Outbox::Offer::sent);
  EXPECT_EQ(sender.offer(text("b")), Outbox::Offer::sent);
  // A full box refuses the new text and keeps the two it has.
  EXPECT_EQ(sender.offer(text("c")), Outbox::Offer::full);
  auto taken = box->take();
  ASSERT_EQ(taken.texts.size(), 2u);
  EXPECT_EQ(*taken.texts[1], "b");
  EXPECT_FALSE(taken.writer_gone);
  { auto gone = std::move(sender); }
  // The moved-to sender has gone out of scope and closed the writing side. The moved-from `sender`
  // holds no box, so its own end does nothing more.
  EXPECT_TRUE(box->take().writer_gone);

  auto other = std::make_shared<Outbox>(2);
  OutboxSender to_other(other);
  // A gone reader is reported as closed, not full, although the box is empty and has room.
  other->close_reader();
  EXPECT_EQ(to_other.offer(text("x")), Outbox::Offer::closed);
}

TEST(Doors, PastTheBoundTheLongestWaitingHeadMakesRoomAndServedOnesAreKept) {
  Doors doors(2);
  // Each connection's thread reads its head as a server's does, then is
  // served until its client closes.
  enum : int { reading, served, cut_off };
  // `thread` is the last member, so it is destroyed, and joined, before the client and state it
  // works with. Each connection lives behind a pointer because its thread keeps the address while
  // `in` grows.
  struct Connection {
    Stream client;
    std::atomic<int> state{reading};
    std::jthread thread;
  };
  std::vector<std::unique_ptr<Connection>> in;
  auto connect = [&]() -> Connection* {
    auto [server, client] = pair_of_streams();
    auto pass = doors.admit(server);
    if (!pass) {
      refuse(server, 2);
      // 34 is the length of the status line with its line end; the rest of the refusal is not
      // checked.
      EXPECT_EQ(drain(client).substr(0, 34), "HTTP/1.1 503 Service Unavailable\r\n");
      return nullptr;
    }
    auto c = std::make_unique<Connection>();
    c->client = std::move(client);
    // The pass moves into the thread's function and is released when that thread ends, which is
    // what the count after `join` relies on.
    c->thread = std::jthread([c = c.get(), server = std::move(server), pass = std::move(*pass)]() mutable {
      auto head = read_head(server);
      // Settled before the state changes, so once the test sees `served`, the doors already know
      // that this connection has its head.
      pass.settled();
      c->state = head && *head ? served : cut_off;
      char buf[64];
      (void)server.set_read_timeout(10s);
      // A close, an error or 10 s of silence ends the loop.
      while (c->state == served && server.read_some(buf).value_or(0) > 0) {
      }
    });
    in.push_back(std::move(c));
    return in.back().get();
  };
  auto wait_for = [](const Connection* c, int state) {
    // Polls for about 5 s at least, so a change of state that never comes fails the test instead
    // of hanging it.
    for (int i = 0; i < 5000 && c->state != state; ++i) std::this_thread::sleep_for(1ms);
    return c->state == state;
  };
  // Sends nothing, so its thread stays in `read_head` and it is the one waiting longest when the
  // third arrives.
  Connection* slow = connect();
  Connection* fast = connect();
  ASSERT_TRUE(fast->client.write_all("GET / HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(wait_for(fast, served));
  // The slow one, still in its head, makes room for a third.
  Connection* third = connect();
  ASSERT_NE(third, nullptr);
  EXPECT_TRUE(wait_for(slow, cut_off));
  // The connection that was cut off gets no bytes at all, not even an error answer.
  EXPECT_EQ(drain(slow->client), "");
  ASSERT_TRUE(third->client.write_all("GET / HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(wait_for(third, served));
  // Both being served, a fourth is refused and neither is cut off.
  EXPECT_EQ(connect(), nullptr);
  EXPECT_EQ(doors.inside(), 2u);
  fast->client.close();
  // The join makes sure the pass is gone before the count is checked.
  fast->thread.join();
  EXPECT_EQ(doors.inside(), 1u);
  EXPECT_NE(connect(), nullptr);
  // Without this, the joins at the end of the test would wait for threads that still read from
  // open clients, up to 10 s for a served one.
  for (auto& c : in) c->client.close();
}

TEST(ClientIds, RiseByOneAcrossCallers) {
  // The counter is shared by the whole process and other tests may have drawn from it, so the test
  // checks the step and not the first value.
  const std::uint64_t first = next_client_id();
  EXPECT_EQ(next_client_id(), first + 1);
}

}  // namespace
}  // namespace zelmor::web
