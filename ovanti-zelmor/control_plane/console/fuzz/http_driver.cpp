// The console's server on one connection whose client sends the input and
// closes its sending half: the request head, then (after an upgrade to the
// page's WebSocket) its frames. Whatever the server writes must be an HTTP
// answer, or nothing when no head came whole. The NDI feed's socket is left
// out: it waits a second for a picture between its reads, which are the same
// WebSocket reader.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ovanti-zelmor/control_plane/console/server.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/shell/web/fuzz/peer.hpp"

using namespace zelmor;

namespace {

bool asks_ndi_feed(std::string_view input) {
  const std::string_view line = input.substr(0, input.find("\r\n"));
  const auto first = line.find(' ');
  const auto last = line.rfind(' ');
  if (first == std::string_view::npos || first == last) return false;
  const std::string_view target = line.substr(first + 1, last - first - 1);
  return target.substr(0, target.find('?')) == "/ndi";
}

}  // namespace

void fuzz_one(const std::uint8_t* data, std::size_t size) {
  logger::set_writer_for_tests([](std::string_view) {});
  const std::string input = web::fuzz::input_text(data, size);
  if (asks_ndi_feed(input)) return;
  web::fuzz::Door& door = web::fuzz::Door::once();
  web::fuzz::Peer peer(door.address(), input);
  auto pages = std::make_shared<console::Pages>();
  (void)console::server::connection(door.accept(), door.port(), pages);
  const std::string& answer = peer.answer();
  if (!answer.empty() && !answer.starts_with("HTTP/1.1 ")) std::abort();
}
