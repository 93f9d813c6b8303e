/*
 * Runs the console's accept loop on a real loopback socket and checks what it answers: status
 * lines, headers and bodies for plain requests, queued messages for WebSocket pages. Each test
 * makes its own Served, writes request heads to its address, and reads back either the answer or
 * what the server put into Pages. Page messages are consumed one at a time and in order, so a test
 * has to take one page's Open and Closed before it looks for the next page's. The NDI status comes
 * from a free function rather than from Served, so the tests share it.
 */
#include "ovanti-zelmor/control_plane/console/server.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "ovanti-zelmor/shell/web/tests/exchange.hpp"
#include "ovanti-zelmor/video/ndi_feed/feed.hpp"

namespace zelmor::console {
namespace {

using namespace std::chrono_literals;
using web::SockAddr;

// A console server on a free loopback port, its pages' messages collected.
struct Served {
  std::shared_ptr<Pages> pages = std::make_shared<Pages>();
  // Held jointly with the accepting thread, which takes its own references to this flag and to the
  // pages.
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  SockAddr addr;
  std::thread accepting;

  Served() {
    // Port 0 lets the system choose a free port, so the real one is known only from local().
    auto listener = web::Listener::bind(SockAddr{ovanti_platform::host::IpAddr::v4(127, 0, 0, 1), 0});
    addr = *listener->local();
    accepting = std::thread([l = std::move(*listener), p = pages, s = stop]() mutable {
      server::accept_loop(std::move(l), p, s);
    });
  }
  ~Served() {
    // The order matters: first the flag, then a throwaway connection to wake an accept that may be
    // blocked, and only then the join.
    stop->store(true);
    (void)web::Stream::connect(addr, 100ms);
    accepting.join();
  }

  std::string get(const std::string& head) { return web::testing::exchange(addr, head); }
  std::string status_of(const std::string& head) {
    std::string answer = get(head);
    // Without a line end in the answer, find gives npos and the whole answer, possibly empty, is
    // returned.
    return answer.substr(0, answer.find("\r\n"));
  }
  // Polls for at least two seconds (2000 turns of 1 ms). On timeout it records a failure and
  // returns Closed, since a fatal assertion cannot stand in a function that returns a value; a
  // caller that then asks std::get for Open or Text throws, which ends its test.
  ClientMsg next() {
    for (int i = 0; i < 2000; ++i) {
      if (auto m = pages->try_recv()) return std::move(*m);
      std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << "no page message";
    return client_msg::Closed{};
  }
};

// Each line in `extra` must bring its own CRLF, because the last CRLF added here is the blank line
// that ends the head.
std::string upgrade(const std::string& path, const std::string& extra = "") {
  return "GET " + path +
         " HTTP/1.1\r\nHost: x\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " +
         "dGhlIHNhbXBsZSBub25jZQ==\r\n" + extra + "\r\n";
}

TEST(ConsoleServer, RoutesAndAnswersInItsOwnWords) {
  Served served;
  // A query does not change the route, but letter case does. The two 426 rows each lack one half
  // of a WebSocket request: the first has a key and no Upgrade, the second an Upgrade and no key.
  const std::pair<std::string, std::string> cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK"},
      {"GET /?x=1 HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK"},
      {"GET /index.html?x HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK"},
      {"GET /INDEX.HTML HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
      {"POST / HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
      {"HEAD / HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
      {"GET / HTTP/9\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /ws HTTP/1.1\r\nSec-WebSocket-Key: k\r\n\r\n", "HTTP/1.1 426 Upgrade Required"},
      {"GET /ndi HTTP/1.1\r\nUpgrade: websocket\r\n\r\n", "HTTP/1.1 426 Upgrade Required"},
      {upgrade("/ws", "Origin: null\r\n"), "HTTP/1.1 403 Forbidden"},
      {upgrade("/ndi", "Origin: http://example.com\r\n"), "HTTP/1.1 403 Forbidden"},
  };
  for (const auto& [head, status] : cases) EXPECT_EQ(served.status_of(head), status) << head;
  const std::string page = served.get("GET / HTTP/1.1\r\n\r\n");
  EXPECT_NE(page.find("<title>zelmor hub console</title>"), std::string::npos);
  EXPECT_NE(page.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
  const std::string status = served.get("GET /ndi/status HTTP/1.1\r\n\r\n");
  EXPECT_EQ(status.find("Access-Control-Allow-Origin"), std::string::npos);
  // The body is compared whole, so a new, renamed or reordered key in the status breaks this line;
  // the values are those of a feed that is off.
  EXPECT_TRUE(status.ends_with(
      R"({"state":"off","source":"","error":"","width":0,"height":0,"fourcc":"","fps_in":0,"fps_out":0,"pages":0,"age_ms":0})"))
      << status;
  EXPECT_NE(served.get("GET /ndi.js HTTP/1.1\r\n\r\n").find("ZelmorNDI"), std::string::npos);
  // None of the requests above, refused upgrades included, may have announced a page.
  EXPECT_FALSE(served.pages->try_recv());
}

TEST(ConsoleServer, TheNdiStatusIsReadByThisMachinesPagesAlone) {
  Served served;
  const std::string port = std::to_string(served.addr.port);
  // An empty host or origin leaves that header out altogether, which is not the same as sending it
  // empty.
  const auto status_for = [&](const std::string& host, const std::string& origin) {
    std::string head = "GET /ndi/status HTTP/1.1\r\n";
    if (!host.empty()) head += "Host: " + host + "\r\n";
    if (!origin.empty()) head += "Origin: " + origin + "\r\n";
    return served.get(head + "\r\n");
  };
  // `answer` is looked for anywhere in the reply, so a row can name a status line or a header. The
  // rows show that a host is matched without regard to case, with or without a port, and as a
  // whole name: one that merely begins with localhost is refused, and so is a port that is not a
  // number.
  const struct {
    std::string host, origin, answer;
  } cases[] = {
      {"127.0.0.1:" + port, "", "HTTP/1.1 200 OK\r\n"},
      {"LocalHost:" + port, "http://localhost:" + port, "HTTP/1.1 200 OK\r\n"},
      {"[::1]", "", "HTTP/1.1 200 OK\r\n"},
      // A page another program on this machine served reads it, and says so
      // to its browser.
      {"localhost:" + port, "http://localhost:3000",
       "Access-Control-Allow-Origin: http://localhost:3000\r\nVary: Origin\r\n"},
      {"127.0.0.1:" + port, "https://evil.example", "HTTP/1.1 403 Forbidden\r\n"},
      {"127.0.0.1:" + port, "null", "HTTP/1.1 403 Forbidden\r\n"},
      // A site whose name was rebound to 127.0.0.1: its page sends no Origin
      // to its own host.
      {"evil.example:" + port, "", "HTTP/1.1 403 Forbidden\r\n"},
      {"localhost.evil.example:" + port, "", "HTTP/1.1 403 Forbidden\r\n"},
      {"127.0.0.1:x", "", "HTTP/1.1 403 Forbidden\r\n"},
  };
  for (const auto& c : cases) {
    const std::string answer = status_for(c.host, c.origin);
    EXPECT_NE(answer.find(c.answer), std::string::npos) << c.host << " " << c.origin << "\n" << answer;
    const bool served_it = c.answer.find("403") == std::string::npos;
    // The status body must be present exactly when the row expects no 403, so a refusal cannot
    // leak it.
    EXPECT_EQ(answer.ends_with("\"age_ms\":0}"), served_it) << answer;
    // Only the page from another local port is named back to its browser; a request from the
    // server's own origin, or without one, gets no such header.
    if (c.origin.find(":3000") == std::string::npos) {
      EXPECT_EQ(answer.find("Access-Control-Allow-Origin"), std::string::npos) << answer;
    }
  }
}

// Opens a page with `extra` header lines; its Open message and its socket.
std::pair<client_msg::Open, web::WebSocket> open_page(Served& served, const std::string& path,
                                                      const std::string& extra = "") {
  auto stream = web::Stream::connect(served.addr, 10s);
  (void)stream->set_read_timeout(15s);
  auto ws = web::WebSocket::connect(std::move(*stream), "127.0.0.1", path, extra);
  EXPECT_TRUE(ws) << ws.error().to_string();
  // The next queued message has to be this page's Open; one left over from an earlier page would
  // make std::get throw.
  return {std::get<client_msg::Open>(served.next()), std::move(*ws)};
}

TEST(ConsoleServer, OriginsAndQueriesDecideWhoMayOnlyWatch) {
  Served served;
  // Path, extra header lines, and whether the page may only watch. The server's own port as origin
  // keeps full rights, while port 3000 on the same machine loses them. Only the exact value 1
  // counts for readonly: both true and 1x leave the page its rights.
  const std::pair<std::string, std::pair<std::string, bool>> cases[] = {
      {"/ws", {"", false}},
      {"/ws", {"Origin: http://localhost:" + std::to_string(served.addr.port) + "\r\n", false}},
      {"/ws", {"Origin: http://localhost:3000\r\n", true}},
      {"/ws?readonly=1", {"", true}},
      {"/ws?x=2&readonly=1", {"", true}},
      {"/ws?readonly=true", {"", false}},
      {"/ws?readonly=1x", {"", false}},
  };
  std::uint64_t last = 0;
  for (const auto& [path, expect] : cases) {
    auto [open, ws] = open_page(served, path, expect.first);
    EXPECT_EQ(open.read_only, expect.second) << path << " " << expect.first;
    // Ids must rise strictly from page to page; 0 means that no page has been opened yet.
    if (last != 0) {
      EXPECT_GT(open.id, last);
    }
    last = open.id;
    ws.close();
    // Taken here so that the next turn's open_page finds its own Open at the front.
    EXPECT_TRUE(std::holds_alternative<client_msg::Closed>(served.next()));
  }
}

TEST(ConsoleServer, APageCarriesTextsBothWaysAndEndsWhenThePlaneLetsGo) {
  Served served;
  auto [open, ws] = open_page(served, "/ws");
  ASSERT_TRUE(ws.send_text(R"({"t":"watch","addrs":["*"]})"));
  auto text = std::get<client_msg::Text>(served.next());
  EXPECT_EQ(text.id, open.id);
  EXPECT_EQ(text.text, R"({"t":"watch","addrs":["*"]})");

  ASSERT_EQ(open.out.offer(std::make_shared<const std::string>(R"({"t":"hello"})")),
            web::Outbox::Offer::sent);
  auto got = ws.read(2s);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->data, R"({"t":"hello"})");

  { auto gone = std::move(open.out); }
  // The client never closed its socket: destroying the moved-out outbox alone has to end the page
  // and report it under the same id.
  auto closed = served.next();
  ASSERT_TRUE(std::holds_alternative<client_msg::Closed>(closed));
  EXPECT_EQ(std::get<client_msg::Closed>(closed).id, open.id);
}

TEST(ConsoleServer, AnNdiPageThatLeavesIsAnsweredAndNoLongerCounted) {
  Served served;
  auto stream = web::Stream::connect(served.addr, 10s);
  ASSERT_TRUE(stream);
  auto ws = web::WebSocket::connect(std::move(*stream), "127.0.0.1", "/ndi");
  ASSERT_TRUE(ws) << ws.error().to_string();
  // The page is counted by another thread some time after the handshake, so this waits up to about
  // three seconds (300 turns of 10 ms) for a count other than 0.
  auto counted = [] {
    for (int i = 0; i < 300 && ndi::status().pages == 0; ++i) std::this_thread::sleep_for(10ms);
    return ndi::status().pages;
  };
  ASSERT_EQ(counted(), 1U);
  // The page's close frame (masked, as a client's must be), written by
  // hand: the socket's own close stops its reads.
  ASSERT_TRUE(ws->stream().write_all(std::string_view("\x88\x80\0\0\0\0", 6)));
  // With no frames the feed sends a ping a second: the answer comes within a turn of it.
  std::optional<web::WsMessage> answer;
  // A read that times out gives an empty result rather than an error, so up to four one-second
  // reads are tried before giving up.
  for (int i = 0; i < 4 && !answer; ++i) {
    auto got = ws->read(1s);
    ASSERT_TRUE(got) << got.error().to_string();
    answer = std::move(*got);
  }
  ASSERT_TRUE(answer) << "the close was never answered";
  EXPECT_EQ(answer->kind, web::WsMessage::Kind::close);
  // The count falls some time after the close is answered, hence a second wait of the same length.
  for (int i = 0; i < 300 && ndi::status().pages != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ndi::status().pages, 0U);
}

}  // namespace
}  // namespace zelmor::console
