// The running device captures that quit stops, and opening a device input
// for the mix: refused once the hub quits, with the device's buffer size
// asked for as long as the capture runs and its stamps kept right when that
// size changes, registered so that quit stops it. A tap says in the log when
// it is gone, by quit or by its holder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-base/held.hpp"
#include "ovanti-zelmor/audio/audio_dev/io_buffers.hpp"
#include "ovanti-zelmor/audio/capture/capture.hpp"

namespace zelmor::capture {

// The device captures that are running, so that quit can stop them all.
class Captures {
 public:
  struct Ticket {
    Captures* owner = nullptr;
    std::uint64_t id = 0;
  };
  struct Stop {
    void operator()(Ticket ticket) const { ticket.owner->remove(ticket.id); }
  };
  // A registered capture; letting it go stops it unless quit already did.
  using OpenCapture = ovanti_base::Held<Ticket, Stop>;
  // Registers what releases the running captures when the hub quits; run
  // with the first capture added, once.
  using Register = std::function<ovanti_base::Result<void>()>;
  explicit Captures(Register on_quit = nullptr) : on_quit_(std::move(on_quit)) {}

  // Refused with "the hub is shutting down" once released. When the first
  // capture's clean-up cannot be registered, that capture is stopped before
  // the error is returned: none runs that quit would not stop.
  Result<OpenCapture> add(Capture capture);
  // Refuses later captures, stops every running one (outside the lock).
  void release_capture();
  bool released() const;
  std::size_t running() const;

 private:
  void remove(std::uint64_t id);
  mutable std::mutex mutex_;
  std::vector<std::pair<std::uint64_t, std::unique_ptr<Capture>>> active_;
  std::uint64_t next_ = 0;
  bool released_ = false;
  Register on_quit_;
  bool registered_ = false;
};

// The process's registry.
Captures& captures();

struct DeviceCapture {
  // Released after the capture stopped: the wish outlives the stream.
  std::optional<audio_dev::IoBuffers::Asked> asked;
  Captures::OpenCapture held;
};

// `buffers` may be null (no wishes); `frames` is the size asked for a device input.
Result<DeviceCapture> start_at(std::shared_ptr<pa::System> system, Captures& registry,
                               const std::shared_ptr<audio_dev::IoBuffers>& buffers, const std::string& name,
                               std::uint32_t rate, std::uint16_t channels, Sink sink, std::uint32_t frames);

}  // namespace zelmor::capture
