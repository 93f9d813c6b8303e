// The console's HTTP and WebSocket server on 127.0.0.1: the built-in page at
// "/" and "/index.html", the page WebSocket "/ws" (whose texts go to the
// plane thread as `ClientMsg`s), and the NDI feed "/ndi" with "/ndi.js" and
// "/ndi/status". One thread per connection; one request per connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "ovanti-zelmor/shell/web/doors.hpp"
#include "ovanti-zelmor/shell/web/http.hpp"
#include "ovanti-zelmor/shell/web/queue.hpp"
#include "ovanti-zelmor/shell/web/stream.hpp"
#include "ovanti-zelmor/shell/web/websocket.hpp"

namespace zelmor::console {

// What a connection thread tells the plane thread about its page. A page's
// `Open` comes before its texts and its `Closed` after them.
namespace client_msg {
struct Open {
  std::uint64_t id = 0;
  web::OutboxSender out;
  bool read_only = false;
};
struct Text {
  std::uint64_t id = 0;
  std::string text;
};
struct Closed {
  std::uint64_t id = 0;
};
}  // namespace client_msg
using ClientMsg = std::variant<client_msg::Open, client_msg::Text, client_msg::Closed>;
using Pages = web::Inbox<ClientMsg>;

// A page's outgoing queue holds at most this many messages.
inline constexpr std::size_t kPageQueue = 1024;

// The built-in page and the NDI script, as stored in the repository.
std::string_view page_html();
std::string_view ndi_js();

namespace server {

// Accepts until `stop` is seen after an accept; each connection gets its own
// thread "ovanti-zelmor console conn", up to `web::kMostConnections` at once.
void accept_loop(web::Listener listener, std::shared_ptr<Pages> pages,
                 std::shared_ptr<std::atomic<bool>> stop);

// Serves one connection; `port` is the listener's, for the origin rule;
// `pass` its place among the server's connections, settled once its head is
// read.
ovanti_base::Result<void> connection(web::Stream stream, std::uint16_t port,
                                     const std::shared_ptr<Pages>& pages, web::Doors::Pass pass = {});

// Runs one console page's WebSocket until it ends.
ovanti_base::Result<void> page(web::WebSocket ws, std::uint64_t id, bool read_only,
                               const std::shared_ptr<Pages>& pages);

// Streams the NDI feed's newest frames until a send fails.
ovanti_base::Result<void> ndi_feed(web::WebSocket ws);

}  // namespace server
}  // namespace zelmor::console
