// The OSCQuery server on one connection whose client sends the input and
// closes its sending half: a GET against a tree of a few seen addresses and
// actions, or an upgrade whose frames LISTEN and IGNORE. The driver plays the
// plane: a client that joins is offered each seen address's value at once,
// so what it listens to comes back as OSC. Whatever the server writes must
// be an HTTP answer, or nothing when no head came whole.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ovanti-zelmor/control_plane/oscquery/server.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/shell/web/fuzz/peer.hpp"

using namespace zelmor;
using zelmor_api::control::ActionInfo;
using zelmor_api::control::ActionKind;
using zelmor_api::frames::SeenAddr;

namespace {

SeenAddr seen(std::string addr, float v) {
  SeenAddr row;
  row.addr = std::move(addr);
  row.v = row.min = row.max = v;
  return row;
}

const oscquery::Gathered& gathered() {
  static const oscquery::Gathered g{
      {seen("/synth/cutoff", 0.5f), seen("//synth//env//", 4.0f), seen("/zelmor/local/knob/drive", 0.35f),
       seen("/zelmor/action/vibe/next", 1.0f), seen("/a%20b/c", -2.0f)},
      {ActionInfo{"mix/main/gain", ActionKind::continuous, "main mix gain"},
       ActionInfo{"mix/main/fire", ActionKind::send, "fire"},
       ActionInfo{"vibe/next", ActionKind::switch_, "next vibe"}}};
  return g;
}

}  // namespace

void fuzz_one(const std::uint8_t* data, std::size_t size) {
  logger::set_writer_for_tests([](std::string_view) {});
  std::vector<web::OutboxSender> joined;
  console::Pages* inbox = nullptr;
  // Called on the connection's thread after each message it sends the plane.
  auto pages = std::make_shared<console::Pages>([&inbox, &joined] {
    while (auto message = inbox->try_recv()) {
      if (auto* open = std::get_if<console::client_msg::Open>(&*message)) {
        for (const SeenAddr& row : gathered().seen) {
          const std::string text = R"({"t":"osc","addr":")" + row.addr + R"(","v":)" + std::to_string(row.v) + "}";
          (void)open->out.offer(std::make_shared<const std::string>(text));
        }
        joined.push_back(std::move(open->out));
      }
    }
  });
  inbox = pages.get();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  const oscquery::Shared shared{[]() -> ovanti_base::Result<oscquery::Gathered> { return gathered(); }, pages,
                                oscquery::HostInfo{"fuzz hub", 9000}, stop};

  web::fuzz::Door& door = web::fuzz::Door::once();
  web::fuzz::Peer peer(door.address(), web::fuzz::input_text(data, size));
  (void)oscquery::connection(door.accept(), door.port(), shared);
  const std::string& answer = peer.answer();
  if (!answer.empty() && !answer.starts_with("HTTP/1.1 ")) std::abort();
}
