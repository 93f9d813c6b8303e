/*
 * Answers OSCQuery clients on threads of their own. The accept thread passes a socket to
 * `connection`, which reads one request head and either answers it from a freshly built tree or
 * upgrades it to a WebSocket and stays in `listen`. There, commands go to the plane's inbox as
 * watch texts, and the plane's texts come back through an outbox that the same thread drains,
 * filters and encodes as OSC. The shared stop flag ends the loops; connection threads are
 * detached, so they hold what they need by copy or shared pointer.
 */
#include "ovanti-zelmor/control_plane/oscquery/server.hpp"

#include <sys/socket.h>

#include <chrono>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "ovanti-base/json.hpp"

#include "ovanti-base/json_read.hpp"
#include "ovanti-base/thread_name.hpp"
#include "ovanti-osc/types.hpp"
#include "ovanti-zelmor/live/router/tap/tap.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/shell/web/http.hpp"
#include "ovanti-zelmor/shell/web/queue.hpp"

namespace zelmor::oscquery {
namespace {

using ovanti_base::Result;
using Json = nlohmann::json;

constexpr std::string_view server_target = "zelmor::oscquery";
// A WebSocket alternates a read that waits this long with draining its
// outbox, so a value reaches the client within about this time.
constexpr web::Millis kTurn{5};
// How long a write to an upgraded client may block. A send that fails ends the connection, so a
// client that stopped reading does not hold its thread for good.
constexpr web::Millis kWriteWait{2000};
// A failing accept (out of descriptors, say) is tried again after this.
constexpr auto kAcceptPause = std::chrono::milliseconds(10);

namespace client_msg = console::client_msg;

Result<void> plain(web::Stream& stream, std::string_view status, std::string_view body) {
  return web::respond(stream, status, "text/plain", body);
}

// A LISTEN or IGNORE: whether the client starts following, and the address.
// Anything else is nothing.
std::optional<std::pair<bool, std::string>> command_of(std::string_view text) {
  const auto read = ovanti_base::read_json(text);
  if (!read || !read->is_object()) return std::nullopt;
  const Json& json = *read;
  const auto command = json.find("COMMAND");
  const auto data = json.find("DATA");
  if (command == json.end() || data == json.end() || !command->is_string() || !data->is_string())
    return std::nullopt;
  const auto& word = command->get_ref<const std::string&>();
  // The match is exact, so "listen" in lower case is ignored. DATA is passed on as it stands,
  // without a check that it looks like an address.
  if (word != "LISTEN" && word != "IGNORE") return std::nullopt;
  return std::pair{word == "LISTEN", data->get<std::string>()};
}

// The set keeps the addresses sorted and without duplicates, so the text depends on what is
// listened to and not on the order of the commands: /b then /a gives
// {"addrs":["/a","/b"],"t":"watch"}.
std::string watch_text(const std::set<std::string>& listened) {
  Json addrs = Json::array();
  for (const std::string& addr : listened) addrs.push_back(addr);
  return Json{{"addrs", std::move(addrs)}, {"t", "watch"}}.dump();
}

// The binary OSC message for one text of the plane: a value ("t" "osc" or
// "midi") of an address the client listens to; nothing for every other text.
std::optional<std::string> forwarded(const std::string& text, const std::set<std::string>& listened) {
  const auto read = ovanti_base::read_json(text);
  if (!read || !read->is_object()) return std::nullopt;
  const Json& json = *read;
  const auto kind = json.find("t");
  const auto addr = json.find("addr");
  const auto v = json.find("v");
  if (kind == json.end() || addr == json.end() || v == json.end()) return std::nullopt;
  if (!kind->is_string() || (*kind != "osc" && *kind != "midi")) return std::nullopt;
  // The type check must come first: `get_ref` throws when the value is not a string.
  if (!addr->is_string() || !listened.contains(addr->get_ref<const std::string&>())) return std::nullopt;
  if (!v->is_number()) return std::nullopt;
  // Integers pass as well: a "v" of 3 goes out as the float 3.0, while the string "3" was dropped
  // above.
  const auto value = static_cast<float>(v->get<double>());
  auto bytes =
      ovanti_osc::types::Message(addr->get<std::string>(), {ovanti_osc::types::Value(value)}).encode();
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

Result<void> answer_tree(web::Stream& stream, const Shared& shared, std::string_view path,
                         std::string_view query) {
  Answer reply;
  {
    // The inner block releases the tree before anything is written, so a slow client does not keep
    // it in memory.
    auto root = shared.tree();
    // When the plane cannot answer, no HTTP response is written; the error goes back to the
    // connection thread, which logs it.
    if (!root) return std::unexpected(root.error());
    reply = answer(*root, path, query, shared.host);
  }
  switch (reply.status) {
    case 200:
      // A 200 without a value leaves the switch like an unlisted status and ends in the 400 below.
      if (reply.value) return web::respond(stream, "200 OK", "application/json", reply.value->dump());
      break;
    case 204:
      return plain(stream, "204 No Content", "");
    case 404:
      return plain(stream, "404 Not Found", "no such container or method\n");
    default:
      break;
  }
  return plain(stream, "400 Bad Request", "unsupported attribute\n");
}

}  // namespace

Result<Node> Shared::tree() const {
  // The plane supplies copies, and the tree is built from them on the calling connection thread,
  // so building it costs the plane no time.
  auto gathered = gather();
  if (!gathered) return std::unexpected(gathered.error());
  return Node::build(gathered->seen, gathered->actions);
}

// ---- starting and stopping ----

Result<std::unique_ptr<OscQuery>> OscQuery::start_on(const OscQueryHost& host, const OscQueryOptions& options,
                                                     Advertiser& advertiser) {
  // Binding comes before any side effect: when the port is taken, the tap and the advertiser have
  // not been touched.
  auto listener = web::Listener::bind(web::SockAddr{options.bind, options.port});
  if (!listener) return std::unexpected(listener.error());
  auto local = listener->local();
  if (!local) return std::unexpected(local.error());
  std::unique_ptr<OscQuery> server(new OscQuery());
  server->listener_ = std::move(*listener);
  server->local_ = *local;
  server->tap_ = host.tap_;
  // Raised as soon as `tap_` is set, because the destructor lowers the count whenever `tap_` is
  // set, also when the thread below fails to start.
  if (server->tap_) server->tap_->add_observer();

  Shared shared{host.gather_, host.pages_, HostInfo{options.name, options.osc_port}, server->stop_};
  try {
    // The thread holds a plain pointer into the server. That works because the server stays at one
    // heap address while its `unique_ptr` moves, and its destructor joins the thread before
    // `listener_` goes.
    server->accepting_ = std::thread([listener = &server->listener_, shared = std::move(shared)] {
      ovanti_base::threads::set_name("ovanti-zelmor oscquery accept");
      accept_loop(*listener, shared);
    });
  } catch (const std::system_error& e) {
    // Released here: the observer count goes down again, nothing was advertised.
    return ovanti_base::fail(e.what());
  }

  // Advertised after accepting has begun, so a client that finds the name can connect at once. The
  // first service carries the bound port, which differs from the option when that is 0.
  for (const Service& service : {Service{options.name, "_oscjson._tcp", server->local_.port},
                                 Service{options.name, "_osc._udp", options.osc_port}}) {
    auto registration = advertiser.advertise(service);
    if (registration) {
      server->registrations_.push_back(std::move(*registration));
    } else {
      logger::warn(server_target, "oscquery: {} not advertised: {}", service.service_type,
                   registration.error().to_string());
    }
  }
  logger::debug(server_target, "oscquery: http://{}", server->local_.to_string());
  return server;
}

OscQuery::~OscQuery() {
  // Set before the shutdown, so that the woken accept thread finds it. WebSocket threads read the
  // same flag through their own pointer and are not waited for here.
  stop_->store(true);
  if (tap_) tap_->remove_observer();
  // A shut-down listening socket ends the accept that waits on it; the
  // thread then sees the stop flag. Waiting for it frees the port before
  // the server can be turned on again.
  if (accepting_.joinable()) {
    ::shutdown(listener_.fd(), SHUT_RDWR);
    accepting_.join();
  }
  // Cleared by hand because `registrations_` is declared first and would otherwise be destroyed
  // last, after the listener had closed.
  registrations_.clear();
}

// ---- connections ----

void accept_loop(web::Listener& listener, const Shared& shared) {
  const auto local = listener.local();
  const std::uint16_t port = local ? local->port : 0;
  web::Doors doors;
  for (;;) {
    auto stream = listener.accept();
    // Checked before the result: the shutdown makes accept fail, which must not be taken for an
    // error worth a retry. A connection accepted at that moment is dropped.
    if (shared.stop->load()) return;
    if (!stream) {
      std::this_thread::sleep_for(kAcceptPause);
      continue;
    }
    auto pass = doors.admit(*stream);
    if (!pass) {
      web::refuse(*stream);
      continue;
    }
    try {
      // The thread is detached and can outlast this loop, so it takes the stream and the pass by
      // move and a copy of `shared`, whose pointers keep the flag and the inbox alive.
      std::thread([stream = std::move(*stream), port, shared, pass = std::move(*pass)]() mutable {
        ovanti_base::threads::set_name("ovanti-zelmor oscquery conn");
        if (auto served =
                web::guarded([&] { return connection(std::move(stream), port, shared, std::move(pass)); });
            !served)
          logger::debug(server_target, "oscquery connection: {}", served.error().to_string());
      }).detach();
    } catch (const std::system_error&) {
      // No thread for it: the connection is dropped, and so closed.
    }
  }
}

Result<void> connection(web::Stream stream, std::uint16_t port, const Shared& shared, web::Doors::Pass pass) {
  auto head = web::read_head(stream);
  pass.settled();
  if (!head) return std::unexpected(head.error());
  // The client left before a whole head came, which is not an error and gets no answer.
  if (!*head) return {};
  auto request = web::parse_head(std::string_view((*head)->bytes).substr(0, (*head)->end));
  if (!request) return plain(stream, "400 Bad Request", "bad request\n");
  if (request->method != "GET") return plain(stream, "405 Method Not Allowed", "GET only\n");

  // A fragment is the client's own business, also when a "?" follows it.
  std::string_view target_text = request->path;
  target_text = target_text.substr(0, target_text.find('#'));
  const auto mark = target_text.find('?');
  // "/ext/fader?VALUE" has its mark at 10, giving the path "/ext/fader" and the query "VALUE".
  // Without a "?" `mark` is npos and the path is the whole target.
  const std::string_view path = target_text.substr(0, mark);
  const std::string_view query =
      mark == std::string_view::npos ? std::string_view() : target_text.substr(mark + 1);

  if (web::asks_websocket(*request)) {
    const auto key = web::header(*request, "sec-websocket-key");
    if (!key) return plain(stream, "400 Bad Request", "no websocket key\n");
    // Browsers let a page of any site open a WebSocket, so the origin is judged here, before the
    // upgrade, while an HTTP status can still be sent.
    const auto origin = web::header(*request, "origin");
    if (web::origin_access(origin, port) == web::Grade::foreign) {
      logger::warn(server_target, "oscquery: refused a WebSocket from origin {}", web::shown_origin(origin));
      return plain(stream, "403 Forbidden", "foreign origin\n");
    }
    // `rest()` hands over the bytes read past the head, so frames sent right behind the upgrade
    // request are not lost.
    auto ws = web::WebSocket::accept(std::move(stream), *key, (*head)->rest());
    if (!ws) return std::unexpected(ws.error());
    return listen(std::move(*ws), shared);
  }
  return answer_tree(stream, shared, path, query);
}

Result<void> listen(web::WebSocket ws, const Shared& shared) {
  web::Stream& stream = ws.stream();
  if (auto set = stream.set_write_timeout(kWriteWait); !set) return set;
  if (auto set = stream.set_nodelay(); !set) return set;
  const std::uint64_t id = web::next_client_id();
  auto box = std::make_shared<web::Outbox>(console::kPageQueue);
  std::set<std::string> listened;
  // The plane hears of this client at its first valid command; a socket that sends none costs it
  // nothing.
  bool joined = false;

  auto serve = [&]() -> Result<void> {
    while (!shared.stop->load()) {
      // Each LISTEN and IGNORE tells the plane the listened set as it then
      // stands, so a page sees every step a client took.
      auto message = ws.read(kTurn, box->fd());
      if (!message) return std::unexpected(message.error());
      if (*message && (*message)->kind == web::WsMessage::Kind::close) return {};
      if (*message && (*message)->kind == web::WsMessage::Kind::text) {
        if (auto command = command_of((*message)->data)) {
          if (command->first) {
            listened.insert(std::move(command->second));
          } else {
            listened.erase(command->second);
          }
          if (!joined) {
            // Open goes first, so the plane has the id and the outbox before the first watch text
            // names them. An IGNORE can also be the first command; it joins with an empty set.
            if (!shared.pages->send(client_msg::Open{id, web::OutboxSender(box), true}))
              return ovanti_base::fail("the hub's control plane has stopped");
            joined = true;
          }
          if (!shared.pages->send(client_msg::Text{id, watch_text(listened)}))
            return ovanti_base::fail("the hub's control plane has stopped");
        }
      }
      // Filtered by the set as it is now: a value queued before an IGNORE was handled is dropped.
      web::Outbox::Taken taken = box->take();
      for (const web::Text& text : taken.texts) {
        if (auto bytes = forwarded(*text, listened)) {
          if (auto sent = ws.send_binary(*bytes); !sent) return sent;
        }
      }
      // The plane let go of this client: nothing more will come.
      if (taken.writer_gone) return {};
    }
    return {};
  };
  // Every return of the loop comes through here, so a Closed follows each Open that was sent, and
  // a client that did not join sends neither.
  auto ended = serve();
  box->close_reader();
  if (joined) shared.pages->send(client_msg::Closed{id});
  ws.close();
  return ended;
}

}  // namespace zelmor::oscquery
