/*
 * Runs one thread that moves MIDI packets from the scanned ports to the hub. The scan's callback
 * puts events in a bounded queue; the thread drains it, sends each event as a message, then
 * rescans if something changed. Starting waits for the thread's first port listing, and
 * destruction sets the stop flag and joins.
 */
#include "ovanti-zelmor/osc/midi_io/reader.hpp"

#include <chrono>
#include <future>

#include <fmt/format.h>

#include "ovanti-base/thread_name.hpp"
#include "ovanti-rt/locked_queue.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::midi_io {

namespace {
constexpr std::string_view target = "midi";
constexpr std::size_t kEvents = 1024;
constexpr auto kLookEvery = std::chrono::milliseconds(2000);
constexpr auto kTurn = std::chrono::milliseconds(50);
}  // namespace

std::string raw_address(std::string_view device) {
  return fmt::format("/zelmor/local/midi/{}/raw", device);
}

PortReader::PortReader(std::shared_ptr<Backend> backend, std::shared_ptr<shared_io::SharedIo> io,
                       std::vector<std::string> config_inputs)
    : backend_(std::move(backend)), io_(std::move(io)), config_inputs_(std::move(config_inputs)) {}

PortReader::~PortReader() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}

ovanti_base::Result<void> PortReader::start(shared_io::Sender sender) {
  std::promise<ovanti_base::Result<void>> answer;
  auto answered = answer.get_future();
  try {
    thread_ = ovanti_base::threads::spawn(
        "ovanti-zelmor midi", [this, sender = std::move(sender), answer = std::move(answer)]() mutable {
          // The ports are listed on the new thread while the caller waits for the answer; on
          // failure the thread ends without entering its loop.
          if (auto listed = backend_->inputs(); !listed) {
            answer.set_value(ovanti_base::fail(fmt::format("MIDI unavailable: {}", listed.error().to_string())));
            return;
          }
          answer.set_value({});
          run(std::move(sender));
        });
  } catch (const std::system_error& e) {
    // No thread runs to give an answer, so this returns without waiting for one.
    return std::unexpected(ovanti_base::Error::from_errno(e.code().value()));
  }
  return answered.get();
}

void PortReader::run(shared_io::Sender sender) {
  auto parker = std::make_shared<ovanti_rt::Parker>();
  auto [events_tx, events] = ovanti_rt::locked_queue<Event>(kEvents, parker);
  // The callback tells the scan whether the queue took the event.
  Scan scan(backend_, io_, config_inputs_,
            [tx = events_tx](const Event& e) { return tx.send(e) == ovanti_rt::Sent::sent; });
  auto [wake_tx, wake] = news::Wake::channel();
  io_->wanted[0].news().subscribe(wake_tx);
  const bool told = backend_->on_ports_changed(wake_tx);
  std::uint64_t wishes = io_->wanted[0].generation();
  auto next = std::chrono::steady_clock::now();
  // Makes the first turn scan at once, without waiting for a change.
  bool due = true;
  while (!stop_.load()) {
    while (auto e = events.try_recv()) {
      const std::string& device = scan.device(e->slot);
      logger::debug(target, "midi: {} byte(s) from {}", e->size, device);
      sender(shared_io::Stamped{
          e->host_ns, ovanti_osc::types::Message(raw_address(device),
                                                 {ovanti_osc::types::Value(ovanti_osc::types::Bytes(
                                                     e->bytes.begin(), e->bytes.begin() + e->size))})});
    }
    const auto now = std::chrono::steady_clock::now();
    if (wake.try_take()) due = true;
    if (io_->wanted[0].generation() != wishes) due = true;
    // Without change notices from the backend, the ports are looked at every 2000 ms instead.
    if (!told && now >= next) due = true;
    if (due) {
      // Noted before the scan, so that a wish changed while it runs differs from this number and
      // brings another scan.
      wishes = io_->wanted[0].generation();
      scan.rescan();
      next = now + kLookEvery;
      due = false;
    }
    // Bounds the wait, so the stop flag and the wake are looked at again after 50 ms even when no
    // event comes.
    parker->park_for(kTurn);
  }
}

}  // namespace zelmor::midi_io
