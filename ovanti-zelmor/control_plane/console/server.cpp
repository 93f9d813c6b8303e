/*
 * Accepts console connections and serves each on a detached thread, from reading the head to a
 * single HTTP answer or a WebSocket that runs until it ends. Page sockets talk to the control
 * plane through two queues: the shared `Pages` inbox takes Open, Text and Closed messages, and a
 * per-page outbox brings texts back. Origin checks come before a socket is accepted, and they also
 * settle whether a page is read-only. NDI sockets bypass the control plane and pull frames from
 * the feed themselves.
 */
#include "ovanti-zelmor/control_plane/console/server.hpp"

#include <thread>

#include "ovanti-base/thread_name.hpp"
#include "ovanti-serial/json.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/video/ndi_feed/feed.hpp"

namespace zelmor::console {

namespace embedded {
// A const at namespace scope has internal linkage by default; `extern` lets these names refer to
// definitions outside this source file.
extern const std::string_view page;
extern const std::string_view ndi_script;
}  // namespace embedded

std::string_view page_html() {
  return embedded::page;
}
std::string_view ndi_js() {
  return embedded::ndi_script;
}

namespace server {

namespace {

constexpr std::string_view target = "zelmor::console";
// A page's socket is looked at this often even when nothing wakes it.
constexpr web::Millis kPageTurn{100};
// Bounds how long one write may block, so that a page that stops reading cannot hold its
// connection thread forever.
constexpr web::Millis kWriteWait{2000};

// The key is required along with the upgrade request, because connection() later dereferences that
// header without another check.
bool is_websocket(const web::Request& request) {
  return web::asks_websocket(request) && web::header(request, "sec-websocket-key").has_value();
}

// Looks for a whole parameter, so "readonly=10" does not match. With "a=1&readonly=1" the first
// turn compares "a=1", drops four characters, and the second turn matches. An empty query gives
// false.
bool asks_read_only(std::string_view query) {
  while (true) {
    const auto amp = query.find('&');
    if (query.substr(0, amp) == "readonly=1") return true;
    if (amp == std::string_view::npos) return false;
    query.remove_prefix(amp + 1);
  }
}

// What the hub receives is its user's business: a page of another site, or
// one that reached this port by a name of its own (a host name rebound to
// 127.0.0.1), is refused as on "/ndi"; a page another program on this machine
// served may read it.
ovanti_base::Result<void> ndi_status(web::Stream& stream, const web::Request& request, std::uint16_t port) {
  const auto origin = web::header(request, "origin");
  const auto host = web::header(request, "host");
  const web::Grade grade = web::origin_access(origin, port);
  // A request without a Host header passes this half of the test; only a host that is present and
  // names something else is refused.
  if (grade == web::Grade::foreign || (host && !web::names_this_machine(*host))) {
    logger::warn(target, "console: refused /ndi/status from origin {} for host {}", web::shown_origin(origin),
                 web::shown_origin(host));
    return web::respond(stream, "403 Forbidden", "text/plain", "foreign origin\n");
  }
  const std::string status = ndi::to_json(ndi::status()).dump();
  // A browser lets a page of another origin read the answer only if that origin is named back to
  // it. "Vary: Origin" keeps a cache from handing this answer to a different origin.
  if (grade == web::Grade::loopback)
    return web::respond_with(stream, "200 OK", "application/json",
                             "Access-Control-Allow-Origin: " + *origin + "\r\nVary: Origin\r\n", status);
  return web::respond(stream, "200 OK", "application/json", status);
}

}  // namespace

// The stop flag is looked at only once accept() returns, so whoever sets it must also wake the
// listener, for instance by connecting to it.
void accept_loop(web::Listener listener, std::shared_ptr<Pages> pages,
                 std::shared_ptr<std::atomic<bool>> stop) {
  const auto local = listener.local();
  const std::uint16_t port = local ? local->port : 0;
  web::Doors doors;
  for (;;) {
    auto stream = listener.accept();
    if (stop->load()) return;
    if (!stream) continue;
    // The place is taken before a thread is started, so a connection over the limit costs no
    // thread.
    auto pass = doors.admit(*stream);
    if (!pass) {
      web::refuse(*stream);
      continue;
    }
    try {
      // The thread is detached and may outlive this loop, so it owns what it uses: the stream and
      // pass are moved in, and `pages` is shared. The lambda is mutable because both are moved on
      // again into connection().
      std::thread([stream = std::move(*stream), port, pages, pass = std::move(*pass)]() mutable {
        ovanti_base::threads::set_name("ovanti-zelmor console conn");
        if (auto served =
                web::guarded([&] { return connection(std::move(stream), port, pages, std::move(pass)); });
            !served) {
          logger::debug(target, "console connection: {}", served.error().to_string());
        }
      }).detach();
    } catch (const std::system_error&) {
      // No thread for it: the connection is dropped, and so closed.
    }
  }
}

// Checks run from cheap to specific: head, method, plain routes, upgrade, origin. Ordinary routes
// answer once and return; only "/ws" and "/ndi" get past the 404.
ovanti_base::Result<void> connection(web::Stream stream, std::uint16_t port,
                                     const std::shared_ptr<Pages>& pages, web::Doors::Pass pass) {
  auto head = web::read_head(stream);
  // Settled straight after the read, before its outcome is examined, so a failed head settles the
  // pass as well.
  pass.settled();
  if (!head) return std::unexpected(head.error());
  // No head and no error is an ordinary end, so nothing is answered or logged.
  if (!*head) return {};
  auto request = web::parse_head(std::string_view((*head)->bytes).substr(0, (*head)->end));
  if (!request) return web::respond(stream, "400 Bad Request", "text/plain", "bad request\n");
  if (request->method != "GET")
    return web::respond(stream, "405 Method Not Allowed", "text/plain", "GET only\n");
  const std::string& route = request->route;
  if (route == "/" || route == "/index.html")
    return web::respond(stream, "200 OK", "text/html; charset=utf-8", page_html());
  if (route == "/ndi.js") return web::respond_cors(stream, "text/javascript; charset=utf-8", ndi_js());
  if (route == "/ndi/status") return ndi_status(stream, *request, port);
  if (route != "/ws" && route != "/ndi")
    return web::respond(stream, "404 Not Found", "text/plain", "not found\n");

  if (!is_websocket(*request))
    return web::respond(stream, "426 Upgrade Required", "text/plain", "websocket only\n");
  const auto origin = web::header(*request, "origin");
  const web::Grade grade = web::origin_access(origin, port);
  if (grade == web::Grade::foreign) {
    logger::warn(target, "console: refused {} from origin {}", route == "/ws" ? "a WebSocket" : "/ndi",
                 web::shown_origin(origin));
    return web::respond(stream, "403 Forbidden", "text/plain", "foreign origin\n");
  }
  const std::string key = *web::header(*request, "sec-websocket-key");
  // The client may have sent frames right behind its head. Those bytes are already read from the
  // stream, so they are handed over or the first messages would be lost.
  auto ws = web::WebSocket::accept(std::move(stream), key, (*head)->rest());
  if (!ws) return std::unexpected(ws.error());
  if (route == "/ndi") return ndi_feed(std::move(*ws));
  // A page from a loopback origin is read-only whatever its query says; other admitted pages are
  // so only when they ask for it.
  const bool read_only = grade == web::Grade::loopback || asks_read_only(request->query);
  return page(std::move(*ws), web::next_client_id(), read_only, pages);
}

// Once Open has been delivered, the end of serve() leads to one Closed for the same id. The
// returns above that point send neither.
ovanti_base::Result<void> page(web::WebSocket ws, std::uint64_t id, bool read_only,
                               const std::shared_ptr<Pages>& pages) {
  web::Stream& stream = ws.stream();
  if (auto set = stream.set_write_timeout(kWriteWait); !set) return set;
  if (auto set = stream.set_nodelay(); !set) return set;
  auto box = std::make_shared<web::Outbox>(kPageQueue);
  if (!pages->send(client_msg::Open{id, web::OutboxSender(box), read_only}))
    return ovanti_base::fail("the hub's control plane has stopped");

  // The loop is a lambda so that its several returns all lead to the same clean-up below.
  auto serve = [&]() -> ovanti_base::Result<void> {
    for (;;) {
      // The outbox's descriptor ends the wait early when the plane has something to send. The read
      // may come back without a message, and the outbox is emptied either way.
      auto message = ws.read(kPageTurn, box->fd());
      if (!message) return std::unexpected(message.error());
      if (*message) {
        if ((*message)->kind == web::WsMessage::Kind::close) return {};
        if ((*message)->kind == web::WsMessage::Kind::text &&
            !pages->send(client_msg::Text{id, std::move((*message)->data)}))
          return ovanti_base::fail("the hub's control plane has stopped");
      }
      web::Outbox::Taken taken = box->take();
      for (const web::Text& text : taken.texts) {
        if (auto sent = ws.send_text(*text); !sent) return sent;
      }
      // Looked at only after the taken texts are sent, so the plane's last words still reach the
      // page.
      if (taken.writer_gone) return {};
    }
  };
  auto ended = serve();
  // The outbox is closed to its writer before Closed is announced, since the plane may still be
  // writing until it reads that message.
  box->close_reader();
  pages->send(client_msg::Closed{id});
  ws.close();
  return ended;
}

ovanti_base::Result<void> ndi_feed(web::WebSocket ws) {
  if (auto set = ws.stream().set_nodelay(); !set) return set;
  if (auto set = ws.stream().set_write_timeout(kWriteWait); !set) return set;
  // Counted only after the socket is set up; each return below must take the page off again, or
  // the count stays too high.
  ndi::page(+1);
  std::uint64_t last = 0;
  for (;;) {
    ovanti_base::Result<void> sent;
    // Asks for a frame newer than `last` and waits up to a second. `last` moves on only after a
    // successful send.
    if (auto frame = ndi::feed().next(last, std::chrono::seconds(1))) {
      sent = ws.send_binary(*frame->second);
      if (sent) {
        ndi::sent();
        last = frame->first;
      }
    } else {
      // With no frames flowing, a ping is what makes a send fail on a dead connection.
      sent = ws.send_ping();
    }
    if (!sent) {
      ndi::page(-1);
      return sent;
    }
    // A page that leaves says so: its close is answered and it stops counting
    // now, not once a later send fails (a browser waits for the answer).
    auto heard = ws.read(web::Millis{0});
    if (!heard || (*heard && (*heard)->kind == web::WsMessage::Kind::close)) {
      ndi::page(-1);
      if (!heard) return std::unexpected(heard.error());
      return {};
    }
  }
}

}  // namespace server
}  // namespace zelmor::console
