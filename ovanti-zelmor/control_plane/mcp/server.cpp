#include "ovanti-zelmor/control_plane/mcp/server.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include <fmt/format.h>

#include "ovanti-api/mcp.hpp"
#include "ovanti-base/json.hpp"
#include "ovanti-base/json_read.hpp"
#include "ovanti-base/thread_name.hpp"
#include "ovanti-rt/park.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/shell/web/doors.hpp"
#include "ovanti-zelmor/shell/web/http.hpp"
#include "ovanti-zelmor/shell/web/stream.hpp"
#include "zelmor-api/mcp/tools.hpp"

namespace zelmor::mcp {

namespace protocol = ovanti_api::mcp;
using protocol::json;

namespace {

constexpr std::string_view target = "zelmor::mcp";
// 4 << 20 is 4194304 bytes; a body of exactly that length is still accepted.
constexpr std::size_t kBodyLimit = 4 << 20;
constexpr web::Millis kWriteWait{2000};
// How often a waiting request or stream looks at its cancellation.
constexpr int kTurnMs = 25;
constexpr std::string_view kJson = "application/json";
constexpr std::string_view kEvents = "text/event-stream";

std::string new_session_id() {
  std::random_device random;
  std::string id;
  // Four 32-bit values, each padded to eight digits, so an id always has 32 hex digits.
  for (int i = 0; i < 4; ++i) id += fmt::format("{:08x}", random());
  return id;
}

Result<void> send_event(web::Stream& stream, const json& message) {
  // The blank line ends the event. dump() without an indent writes the JSON on one line, with line
  // breaks inside strings escaped, so a single data line is enough.
  return stream.write_all(fmt::format("event: message\ndata: {}\n\n", message.dump()));
}

// An open event stream that another thread may write a notification to
// while the stream's own thread holds it open.
class StreamSink final : public protocol::SubscriptionSink {
 public:
  explicit StreamSink(web::Stream& stream) : stream_(&stream) {}
  bool notify(const json& notification) override {
    // Held for the whole write, so two notifications cannot mix their bytes and close() cannot
    // return while one is still being written.
    std::lock_guard lock(mutex_);
    return stream_ && send_event(*stream_, notification).has_value();
  }
  // The stream's thread takes it back.
  void close() {
    std::lock_guard lock(mutex_);
    // From here on notify returns false. The sink may outlive the stream, since others hold it by
    // shared pointer, so this must run before the stream goes away.
    stream_ = nullptr;
  }

 private:
  std::mutex mutex_;
  web::Stream* stream_;
};

}  // namespace

// One MCP session: its negotiated version, its handler, and the listen
// requests it may cancel.
struct SessionEntry {
  protocol::Session session;
  std::shared_ptr<const zelmor_api::ZelmorMcpServer> server;
  // Set when the session is evicted, deleted or the server stops. Requests still holding the entry
  // see it through this flag, although the map has already dropped it.
  std::atomic<bool> ended{false};
  std::mutex mutex;
  // The JSON text keeps a number and a string apart: id 7 is stored as 7, id "7" with its quotes.
  // `mutex` guards this map and `push`.
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> listens;  // by the request id's JSON text
  std::shared_ptr<StreamSink> push;                                   // the session's GET stream, while open
};

namespace {

// A session's client as the handler sees it: closed once the session ends;
// it can be told things while the session's GET stream is open.
class SessionPeer final : public protocol::ClientPeer {
 public:
  // Weak, because the session owns the handler that is given this peer: a strong reference kept
  // there would form a cycle and the session would never be freed.
  explicit SessionPeer(std::weak_ptr<SessionEntry> session) : session_(std::move(session)) {}
  bool closed() const override {
    auto session = session_.lock();
    return !session || session->ended;
  }
  bool notify(const json& notification) override {
    auto session = session_.lock();
    if (!session) return false;
    std::shared_ptr<StreamSink> push;
    {
      // Only the pointer is copied under the lock. The write happens after it is released, so a
      // slow client does not block a cancellation or the opening and closing of the GET stream.
      std::lock_guard lock(session->mutex);
      push = session->push;
    }
    return push && push->notify(notification);
  }

 private:
  std::weak_ptr<SessionEntry> session_;
};

}  // namespace

class Counted;

struct Shared {
  std::shared_ptr<zelmor_api::ZelmorApi> api;
  McpOptions options;
  std::uint16_t port = 0;
  // Written once and not read here, so it stays readable and wakes every later poll as well.
  int stop_fd = -1;  // readable once stopping
  std::atomic<bool> stopping{false};
  // Set once the guard time has run out; requests still waiting for an answer then give up.
  std::atomic<bool> forced{false};

  std::mutex mutex;
  std::condition_variable idle;
  std::size_t active = 0;
  // Sockets of the counted connections, kept so that a forced stop can shut them down.
  std::set<int> open;
  std::list<std::string> used;  // session ids, least recently used first
  // Each entry keeps its place in `used`, so moving or erasing it there needs no search. The two
  // containers must change together under `mutex`.
  std::map<std::string, std::pair<std::shared_ptr<SessionEntry>, std::list<std::string>::iterator>> sessions;

  // The connection threads kept once their connection ended, and the
  // accepted connections handed to them: a client opens a connection per
  // request, and a thread made for each costs more than the call. Each
  // queued connection holds its count (see `Counted`) until served.
  std::mutex pool_mutex;
  std::condition_variable pool_ready;
  std::deque<std::pair<web::Stream, std::shared_ptr<Counted>>> queued;
  // Threads waiting for a connection, including those already notified but not yet running. It
  // never falls below the length of `queued`, so each queued connection has a thread coming for
  // it.
  std::size_t idle_threads = 0;

  ~Shared() {
    if (stop_fd >= 0) ::close(stop_fd);
  }

  std::shared_ptr<const zelmor_api::ZelmorMcpServer> make_server() const {
    return std::make_shared<const zelmor_api::ZelmorMcpServer>(zelmor_api::zelmor_server_info(),
                                                               zelmor_api::zelmor_api_tool_router(), api);
  }

  // Makes room before adding. With max_sessions at 2 and sessions A and B, a request on A moves it
  // to the back, so adding C evicts B. A limit of 0 empties the list and still adds the new
  // session.
  std::string add_session(std::shared_ptr<SessionEntry> entry) {
    std::string id = new_session_id();
    std::lock_guard lock(mutex);
    while (sessions.size() >= options.max_sessions && !used.empty()) {
      auto oldest = sessions.find(used.front());
      // Threads still serving the evicted session keep the entry alive through their own pointers;
      // this tells their streams to end.
      oldest->second.first->ended = true;
      sessions.erase(oldest);
      used.pop_front();
    }
    used.push_back(id);
    sessions.emplace(id, std::make_pair(std::move(entry), std::prev(used.end())));
    return id;
  }
  std::shared_ptr<SessionEntry> find_session(const std::string& id) {
    std::lock_guard lock(mutex);
    auto at = sessions.find(id);
    if (at == sessions.end()) return nullptr;
    // splice moves the node without invalidating the iterator stored in the map. Finding a session
    // is thus what marks it as used.
    used.splice(used.end(), used, at->second.second);
    return at->second.first;
  }
  bool end_session(const std::string& id) {
    std::lock_guard lock(mutex);
    auto at = sessions.find(id);
    if (at == sessions.end()) return false;
    at->second.first->ended = true;
    used.erase(at->second.second);
    sessions.erase(at);
    return true;
  }
};

// A connection counted while its thread runs, so that stopping can wait for
// it and, past the guard, close its socket under it; and its place among the
// server's connections.
class Counted {
 public:
  Counted(std::shared_ptr<Shared> shared, int fd, web::Doors::Pass pass)
      : shared_(std::move(shared)), fd_(fd), pass_(std::move(pass)) {
    // Counted on the accepting thread before any hand-over, so the stop cannot miss a connection
    // that is queued or whose thread has not started. It takes `mutex`, so it must not be created
    // or destroyed by a thread that holds it.
    std::lock_guard lock(shared_->mutex);
    ++shared_->active;
    shared_->open.insert(fd_);
  }
  ~Counted() {
    std::lock_guard lock(shared_->mutex);
    shared_->open.erase(fd_);
    --shared_->active;
    // Notified under the lock; `shared_` is released only after this body ends, so the mutex is
    // still alive when it is unlocked.
    shared_->idle.notify_all();
  }
  // Its head has been read.
  void settled() { pass_.settled(); }

 private:
  std::shared_ptr<Shared> shared_;
  int fd_;
  web::Doors::Pass pass_;
};

namespace {

// Waits for a future on a connection thread; nothing once the server gave up
// on open requests.
template <class T>
std::optional<std::expected<T, ovanti_api::ApiError>> wait(ovanti_api::ApiFuture<T> future,
                                                           const Shared& shared) {
  struct Unpark : ovanti_api::Waker::Target {
    ovanti_rt::Parker parker;
    void wake() override { parker.unpark(); }
  };
  // Shared, so that a waker kept by the future can still call it after this function has returned.
  auto unpark = std::make_shared<Unpark>();
  const ovanti_api::Waker waker(unpark);
  for (;;) {
    // The future is polled before `forced` is looked at, so an answer that is ready is still
    // delivered during a forced stop.
    if (auto out = future.poll(waker)) return out;
    if (shared.forced) return std::nullopt;
    // A wake ends the park early. The 25 ms limit is there for `forced`, which unparks no one.
    unpark->parker.park_for(std::chrono::milliseconds(kTurnMs));
  }
}

// This machine's names, at any port: a name a DNS rebinding could point
// here is refused, a tunnel to another port is not.

std::string session_header(const std::string& id) {
  return fmt::format("Mcp-Session-Id: {}\r\n", id);
}

Result<void> send_json(web::Stream& stream, const json& body, const std::string& extra = {}) {
  return web::respond_with(stream, "200 OK", kJson, extra, body.dump());
}

// The JSON-RPC error carries a null id, as these refusals come before a request id has been
// accepted.
Result<void> refuse(web::Stream& stream, std::string_view status, int code, std::string message) {
  const json body =
      protocol::response(nullptr, std::unexpected(protocol::RpcError{code, std::move(message), {}}));
  return web::respond_with(stream, status, kJson, "", body.dump());
}

// `cancelled` also stands for a stop and for an ended session: in each case the peer is still
// there and can be sent a last event.
enum class Ended : std::uint8_t { peer_closed, cancelled };

// Holds an event stream open until its peer closes it, the server stops, the
// session ends or `cancelled` is set.
Ended hold_open(web::Stream& stream, const Shared& shared, const SessionEntry* session,
                const std::atomic<bool>* cancelled) {
  std::array<char, 512> sink{};
  for (;;) {
    // A session's end and a cancellation have no descriptor to poll, so they are noticed at the
    // next turn, within about 25 ms; a stop wakes the poll at once. `session` and `cancelled` may
    // both be null.
    if (shared.stopping || (session && session->ended) || (cancelled && *cancelled)) return Ended::cancelled;
    pollfd fds[2] = {{stream.fd(), POLLIN | POLLRDHUP, 0}, {shared.stop_fd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, kTurnMs);
    if (ready < 0 && errno != EINTR) return Ended::peer_closed;
    if (ready > 0 && (fds[0].revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR))) {
      // Whatever the peer sends is read and thrown away. Left unread, it would keep the socket
      // readable and turn this loop into a busy one.
      auto taken = stream.take_ready(sink);
      // A peer that has merely shut down its writing side counts as closed too.
      if (!taken || taken->closed || (fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR)))
        return Ended::peer_closed;
    }
  }
}

class Connection {
 public:
  // `counted` is a plain reference, so the caller must keep the count alive longer than this
  // object.
  Connection(web::Stream stream, std::shared_ptr<Shared> shared, Counted& counted)
      : stream_(std::move(stream)), shared_(std::move(shared)), counted_(counted) {}

  Result<void> serve() {
    auto head = web::read_head(stream_);
    // Reported before the result is looked at, so a head that failed to arrive settles the pass as
    // well.
    counted_.settled();
    if (!head) return std::unexpected(head.error());
    if (!*head) return {};
    auto request = web::parse_head(std::string_view((*head)->bytes).substr(0, (*head)->end));
    if (!request) return web::respond(stream_, "400 Bad Request", "text/plain", "bad request\n");
    if (auto set = stream_.set_write_timeout(kWriteWait); !set) return set;

    // Against DNS rebinding: only this machine's names. Agents send no
    // Origin; any page of a browser does, even one served on this machine,
    // and is refused.
    const auto origin = web::header(*request, "origin");
    const auto host = web::header(*request, "host");
    if (!host || !web::names_this_machine(*host) || origin) {
      logger::warn(target, "mcp: refused a request from origin {} for host {}", web::shown_origin(origin),
                   web::shown_origin(host));
      return web::respond(stream_, "403 Forbidden", "text/plain", "forbidden\n");
    }
    if (request->route != "/mcp") return web::respond(stream_, "404 Not Found", "text/plain", "not found\n");
    // A request without this header passes; only a version that is named and unknown is refused.
    if (auto version = web::header(*request, "mcp-protocol-version")) {
      const auto known = protocol::supported_protocol_versions();
      if (std::find(known.begin(), known.end(), *version) == known.end())
        return refuse(stream_, "400 Bad Request", protocol::kInvalidRequest,
                      "Bad Request: Unsupported protocol version: " + *version);
    }
    session_id_ = web::header(*request, "mcp-session-id");
    if (session_id_) {
      // Looked up for every method, so a GET or DELETE also marks the session as recently used. An
      // unknown id is refused rather than served without a session.
      session_ = shared_->find_session(*session_id_);
      if (!session_) return refuse(stream_, "404 Not Found", -32001, "Session not found");
    }
    // rest() is what was read past the end of the head, the first part of the body.
    if (request->method == "POST") return post(*request, std::move((*head)->rest()));
    if (request->method == "GET") return get();
    if (request->method == "DELETE") {
      if (!session_)
        return refuse(stream_, "400 Bad Request", protocol::kInvalidRequest, "Bad Request: no session");
      shared_->end_session(*session_id_);
      return web::respond(stream_, "200 OK", kJson, "");
    }
    return web::respond_with(stream_, "405 Method Not Allowed", "text/plain", "Allow: GET, POST, DELETE\r\n",
                             "GET, POST or DELETE\n");
  }

 private:
  Result<void> post(const web::Request& request, std::string rest) {
    std::size_t length = 0;
    const auto announced = web::header(request, "content-length");
    if (!announced)
      return web::respond(stream_, "411 Length Required", "text/plain", "a Content-Length is needed\n");
    const auto [end, parsed] =
        std::from_chars(announced->data(), announced->data() + announced->size(), length);
    // The whole value must be a number: 12a, an empty value, -1 and one too large for size_t all
    // end here.
    if (parsed != std::errc() || end != announced->data() + announced->size())
      return web::respond(stream_, "400 Bad Request", "text/plain", "bad Content-Length\n");
    // Refused on the announced length, before any more of the body is read.
    if (length > kBodyLimit)
      return web::respond(stream_, "413 Content Too Large", "text/plain", "too large\n");
    auto body = web::read_body(stream_, std::move(rest), length);
    if (!body) return std::unexpected(body.error());
    if (!*body) return {};

    // A key given twice is marked, for the reader of a tool's arguments to
    // refuse ("duplicate field `mix`") rather than keep the last.
    auto read = ovanti_base::read_json(**body, ovanti_base::KeysTwice::marked);
    if (!read) return refuse(stream_, "400 Bad Request", protocol::kParseError, "Parse error: " + read.error().message());
    json message = std::move(*read);
    // A missing jsonrpc reads as null and so differs from "2.0". An array of messages is refused
    // here too, as it is not an object.
    if (!message.is_object() || message.value("jsonrpc", json()) != "2.0")
      return refuse(stream_, "400 Bad Request", protocol::kInvalidRequest, "Invalid Request");
    const auto method_at = message.find("method");
    if (method_at == message.end()) {
      // A client's answer to a request of ours: the server asks nothing.
      if (message.contains("id") && (message.contains("result") || message.contains("error")))
        return web::respond(stream_, "202 Accepted", kJson, "");
      return refuse(stream_, "400 Bad Request", protocol::kInvalidRequest, "Invalid Request");
    }
    if (!method_at->is_string())
      return refuse(stream_, "400 Bad Request", protocol::kInvalidRequest, "Invalid Request");
    const std::string method = *method_at;
    json params = message.value("params", json::object());
    // Null, an array or any other non-object is treated as no parameters, so the code below can
    // rely on an object.
    if (!params.is_object()) params = json::object();
    const auto id_at = message.find("id");
    // Without an id the message is a notification, answered 202 whether or not anything was done
    // with it.
    if (id_at == message.end()) {
      notified(method, params);
      return web::respond(stream_, "202 Accepted", kJson, "");
    }
    const json id = *id_at;
    // An id that is present but null, or a fraction such as 1.5, is refused rather than taken for
    // a notification.
    if (!(id.is_string() || id.is_number_integer()))
      return refuse(stream_, "400 Bad Request", protocol::kInvalidRequest, "Invalid Request");

    // Handled before the lifecycle check, since no session exists yet. It always makes a new
    // session, even when the request named one, and its answer carries the new id instead of
    // extra().
    if (method == "initialize") {
      auto entry = std::make_shared<SessionEntry>();
      entry->server = shared_->make_server();
      json result = protocol::initialize(*entry->server, params, entry->session);
      const std::string new_id = shared_->add_session(entry);
      return send_json(stream_, protocol::response(id, result), session_header(new_id));
    }
    // Without a session, a handler is made for this one request; it works on the same api as the
    // others.
    std::shared_ptr<const zelmor_api::ZelmorMcpServer> handler =
        session_ ? session_->server : shared_->make_server();
    auto lifecycle = protocol::check(method, params, session_ ? &session_->session : nullptr);
    // A lifecycle error still travels as 200 OK, because the failure is in the JSON-RPC answer and
    // not in the HTTP exchange.
    if (!lifecycle)
      return send_json(stream_, protocol::response(id, std::unexpected(lifecycle.error())), extra());
    if (method == "subscriptions/listen" && *lifecycle == protocol::Lifecycle::per_request)
      return listen(*handler, id, params);
    auto answer = wait(protocol::serve(*handler, method, std::move(params), *lifecycle), *shared_);
    if (!answer) return {};  // the server stopped first
    // Two kinds of failure meet here: an ApiError from the future becomes an internal error, while
    // an RpcError inside the answer passes through unchanged.
    protocol::Answer out = *answer ? std::move(**answer)
                                   : std::unexpected(protocol::RpcError{
                                         protocol::kInternalError, answer->error().message, std::nullopt});
    return send_json(stream_, protocol::response(id, out), extra());
  }

  void notified(const std::string& method, const json& params) {
    if (!session_) return;
    if (method == "notifications/initialized") {
      session_->server->on_initialized(std::make_shared<SessionPeer>(session_));
    } else if (method == "notifications/cancelled" && params.contains("requestId")) {
      // Only listen requests can be cancelled; for any other id nothing is found and its request
      // runs on. The flag is seen by hold_open at its next turn.
      std::lock_guard lock(session_->mutex);
      if (auto at = session_->listens.find(params["requestId"].dump()); at != session_->listens.end())
        *at->second = true;
    }
  }

  Result<void> listen(const zelmor_api::ZelmorMcpServer& handler, const json& id, const json& params) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    const std::string key = id.dump();
    if (session_) {
      std::lock_guard lock(session_->mutex);
      // Registered before the acknowledgement goes out, so a cancellation sent as soon as it
      // arrives finds its request.
      session_->listens[key] = cancelled;
    }
    // Run as a lambda so that each early return still reaches the clean-up below, which takes the
    // request out of the session's map.
    auto ended = [&]() -> Result<void> {
      if (auto head = web::respond_open(stream_, kEvents, extra()); !head) return head;
      if (auto sent = send_event(
              stream_, protocol::listen_acknowledged(id, protocol::listen_granted(handler, params)));
          !sent)
        return sent;
      auto sink = std::make_shared<StreamSink>(stream_);
      // Begun only after the acknowledgement is written, so no notification can come ahead of it
      // on the stream.
      const auto held = handler.listen_begin(sink);
      const Ended how = hold_open(stream_, *shared_, session_.get(), cancelled.get());
      if (held) handler.listen_end(*held);
      // Must come before the last event: once the sink is closed, no other thread can write in the
      // middle of it or after it.
      sink->close();
      if (how == Ended::peer_closed) return {};
      return send_event(stream_, protocol::response(id, protocol::listen_result(handler)));
    }();
    if (session_) {
      std::lock_guard lock(session_->mutex);
      session_->listens.erase(key);
    }
    return ended;
  }

  // The stream on which a session's server could speak first: the hub's
  // server never does; a server with tiers may tell its peers there.
  Result<void> get() {
    if (!session_)
      return refuse(stream_, "400 Bad Request", protocol::kInvalidRequest, "Bad Request: no session");
    if (auto head = web::respond_open(stream_, kEvents, extra()); !head) return head;
    auto sink = std::make_shared<StreamSink>(stream_);
    {
      std::lock_guard lock(session_->mutex);
      // A second GET on the same session replaces the sink of the first, and notifications go to
      // the newer stream from then on.
      session_->push = sink;
    }
    hold_open(stream_, *shared_, session_.get(), nullptr);
    {
      std::lock_guard lock(session_->mutex);
      // Cleared only if it is still this stream's own, so an older stream that ends does not cut
      // off a newer one.
      if (session_->push == sink) session_->push.reset();
    }
    sink->close();
    return {};
  }

  std::string extra() const { return session_id_ && session_ ? session_header(*session_id_) : std::string(); }

  web::Stream stream_;
  std::shared_ptr<Shared> shared_;
  Counted& counted_;
  std::optional<std::string> session_id_;
  std::shared_ptr<SessionEntry> session_;
};

// How long a connection thread waits for the next connection before it ends.
constexpr auto kThreadKept = std::chrono::seconds(5);

// A connection thread: serves its connection, then the next one handed to
// it, until none comes within `kThreadKept` or the server stops.
void serve_connections(const std::shared_ptr<Shared>& shared, web::Stream stream,
                       std::shared_ptr<Counted> counted) {
  ovanti_base::threads::set_name("ovanti-zelmor mcp conn");
  for (;;) {
    {
      // The inner scope destroys the connection, and the stream with it, before the count it
      // refers to is given up.
      Connection connection(std::move(stream), shared, *counted);
      if (auto served = web::guarded([&] { return connection.serve(); }); !served)
        logger::debug(target, "mcp connection: {}", served.error().to_string());
    }
    // Given up before waiting, so that an idle thread does not hold up a stop, and before
    // `pool_mutex` is taken, because the count's destructor locks the other mutex.
    counted.reset();
    std::unique_lock lock(shared->pool_mutex);
    ++shared->idle_threads;
    // The state is tested again after the wait: a connection queued just as the time runs out is
    // still taken, while on a stop the queue is left for accept_loop to empty.
    shared->pool_ready.wait_for(lock, kThreadKept, [&] { return shared->stopping || !shared->queued.empty(); });
    --shared->idle_threads;
    if (shared->stopping || shared->queued.empty()) return;
    stream = std::move(shared->queued.front().first);
    counted = std::move(shared->queued.front().second);
    shared->queued.pop_front();
  }
}

void accept_loop(web::Listener& listener, const std::shared_ptr<Shared>& shared) {
  web::Doors doors;
  for (;;) {
    pollfd fds[2] = {{listener.fd(), POLLIN, 0}, {shared->stop_fd, POLLIN, 0}};
    // An interrupted poll leaves revents at 0, so the loop simply comes round again.
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (shared->stopping) break;
    if (!(fds[0].revents & POLLIN)) continue;
    auto stream = listener.accept();
    if (shared->stopping) break;
    if (shared->stopping) break;
    if (!stream) continue;
    auto pass = doors.admit(*stream);
    if (!pass) {
      web::refuse(*stream);
      continue;
    }
    const int fd = stream->fd();
    auto counted = std::make_shared<Counted>(shared, fd, std::move(*pass));
    {
      std::unique_lock lock(shared->pool_mutex);
      // Compared with the queue and not with 0, since waiting connections already have threads
      // promised to them: with two idle and one queued this one is handed over, with two queued it
      // gets a new thread.
      if (shared->idle_threads > shared->queued.size()) {
        shared->queued.emplace_back(std::move(*stream), std::move(counted));
        lock.unlock();
        shared->pool_ready.notify_one();
        continue;
      }
    }
    try {
      // Detached, so nothing joins it; a stop waits for its count instead. The copied shared
      // pointer keeps Shared alive for a kept thread that ends after the server object.
      std::thread([stream = std::move(*stream), shared, counted]() mutable {
        serve_connections(shared, std::move(stream), std::move(counted));
      }).detach();
    } catch (const std::system_error&) {
      // No thread for it: the connection is dropped, and so closed.
    }
  }
  // The kept threads end; connections no thread took yet close unserved.
  std::deque<std::pair<web::Stream, std::shared_ptr<Counted>>> unserved;
  {
    // Taking this lock after `stopping` was set means that a thread which saw it unset is already
    // waiting, so the notification below cannot be lost.
    std::lock_guard lock(shared->pool_mutex);
    unserved.swap(shared->queued);
  }
  shared->pool_ready.notify_all();
  // Their counts lock `mutex` as they go, so this has to happen before it is taken below;
  // otherwise they would also be waited for as active.
  unserved.clear();
  // Open requests and streams get the guard; then their sockets close under
  // them.
  std::unique_lock lock(shared->mutex);
  if (!shared->idle.wait_for(lock, shared->options.stop_guard, [&] { return shared->active == 0; })) {
    // Threads waiting for an answer leave through `forced`, those blocked on a socket through the
    // shutdown. The second wait has no limit, so a handler that does not return would keep the
    // server from stopping.
    shared->forced = true;
    for (int fd : shared->open) ::shutdown(fd, SHUT_RDWR);
    shared->idle.wait(lock, [&] { return shared->active == 0; });
  }
  for (auto& [id, entry] : shared->sessions) entry.first->ended = true;
  shared->sessions.clear();
  shared->used.clear();
}

}  // namespace

bool address_in_use(const ovanti_base::Error& error) {
  // Compares the message with the one the same errno would give, so it holds only for an error
  // whose text was not changed on the way.
  return error.message() == ovanti_base::Error::from_errno(EADDRINUSE).message();
}

std::string McpServer::endpoint() const {
  return fmt::format("http://{}/mcp", address_.to_string());
}

McpServer::~McpServer() {
  if (!shared_) return;
  // Set before the eventfd is written, so a thread woken by it is sure to see the flag.
  shared_->stopping = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(shared_->stop_fd, &one, sizeof one);
  // Returns only after accept_loop has seen every counted connection end, which can take the guard
  // time and more.
  if (thread_.joinable()) thread_.join();
}

Result<std::unique_ptr<McpServer>> spawn(std::shared_ptr<zelmor_api::ZelmorApi> api, std::uint16_t port,
                                         McpOptions options) {
  auto listener = web::Listener::bind(SockAddr{ovanti_platform::host::IpAddr::v4(127, 0, 0, 1), port});
  if (!listener) return std::unexpected(listener.error());
  // With port 0 the system picks the port, so the address is read back rather than taken from the
  // argument.
  auto local = listener->local();
  if (!local) return std::unexpected(local.error());
  auto shared = std::make_shared<Shared>();
  shared->api = std::move(api);
  shared->options = options;
  shared->port = local->port;
  shared->stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (shared->stop_fd < 0) return std::unexpected(ovanti_base::Error::from_errno(errno));
  std::unique_ptr<McpServer> server(new McpServer());
  server->address_ = *local;
  server->shared_ = shared;
  try {
    server->thread_ = std::thread([listener = std::move(*listener), shared]() mutable {
      ovanti_base::threads::set_name("ovanti-zelmor mcp");
      accept_loop(listener, shared);
    });
  } catch (const std::system_error& error) {
    // With no thread to stop, the destructor must find nothing to do; the eventfd is closed when
    // the last reference to Shared goes.
    server->shared_.reset();
    return std::unexpected(ovanti_base::Error::system(error.code()));
  }
  return server;
}

}  // namespace zelmor::mcp
