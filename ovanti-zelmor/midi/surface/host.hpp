// The surface host: the generator "surface", whose thread "ovanti-zelmor
// surfaces" finds supported control surfaces among the MIDI ports, claims
// them through their drivers, sends what their controls do to the router as
// `/zelmor/local/surface/<name>/<path>` (and `…/step`), draws the looks the
// live engine asks for at most every 20 ms, and gives every device back its
// own mode when the hub stops. What it holds it mirrors in the surfaces
// registry (midi/surfaces); the MIDI input thread leaves the ports
// it claims alone.
//
// The control surfaces (`surface`): the generator "surface" with its host
// thread (`run`), which scans the MIDI ports on port news, settings news and
// every 2 s while something is unopened; asks the four drivers (the later of
// equal confidences wins, else a generic driver made for that port), names a
// second device of a model `<model>-2`, claims it (output opened, driver's
// set-up sent, input opened), mirrors it in the registry and hands its input
// port to the MIDI thread's claimed list; reads each surface's chunks through
// its own `Assembler`, which makes whole messages again across the input
// callback's 32-byte chunks (a message cut between two callbacks is kept, a
// SysEx reaches the driver whole); sends each control event as
// `/zelmor/local/surface/<name>/<path>` (steps on `…/step`; a press never
// below the smallest normal float); draws the looks at most every 20 ms (a
// render its port refuses, its queue full, is drawn again whole 100 ms on,
// said once in the log); and, when the router goes or run's clean-ups ask
// through `Stopping`, releases every surface and waits for its bytes to leave.
// Start-up starts it before the MIDI input and waits for its first scan, so
// the MIDI thread never opens a surface's port first.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ovanti-rt/park.hpp"
#include "ovanti-surface/surface.hpp"
#include "ovanti-zelmor/midi/midi_io/midi_io.hpp"
#include "ovanti-zelmor/midi/surfaces/surfaces.hpp"
#include "ovanti-zelmor/osc/shared_io/generator.hpp"
#include "ovanti-zelmor/osc/shared_io/shared_io.hpp"
#include "ovanti-zelmor/setup/config/config.hpp"

namespace zelmor::surface {

// Up to 32 bytes of one input callback, the unit the input queue carries.
struct Chunk {
  static constexpr std::size_t kBytes = 32;
  std::array<std::uint8_t, kBytes> bytes{};
  std::uint8_t count = 0;  // 1 to 32
};

// Cuts each input callback's bytes into chunks and offers each, tagged with
// the claim and the time, without waiting; a chunk that finds the queue
// full is dropped.
struct Input {
  std::uint64_t claim = 0;
  Chunk chunk;
  std::uint64_t host_ns = 0;
};
using InputSender = ovanti_rt::Sender<Input>;
void deliver(const InputSender& queue, std::uint64_t claim, std::uint64_t host_ns, midi_io::Bytes bytes);

// A device's byte stream made whole messages again across chunks: running
// status and a message cut between two chunks are kept, a SysEx reaches the
// driver whole (up to 64 KiB; a longer one, or one cut off by another
// status byte, is dropped), real-time bytes are passed over.
class Assembler {
 public:
  static constexpr std::size_t kMaxSysex = 65536;
  template <typename F>
  void feed(std::span<const std::uint8_t> bytes, F&& f);

 private:
  std::vector<std::uint8_t> message_;
  std::uint8_t status_ = 0;
  bool sysex_ = false;
  bool overlong_ = false;
};

// The signal a control event makes on a surface whose controls have these
// (address, step address) pairs: a press as its value but never below the
// smallest normal float32 (a press never reads as 0), a release as 0, a
// move as its position, steps as an int32 on the step address. None for a
// page change, an answer, or a control past the list.
using Addresses = std::vector<std::pair<std::string, std::string>>;
std::optional<ovanti_osc::types::Message> signal_of(const ovanti_surface::SurfaceEvent& event,
                                                    const Addresses& addresses);

// A surface's one output port.
class Out final : public ovanti_surface::SurfaceOut {
 public:
  explicit Out(std::unique_ptr<midi_io::OutPort> port) : port_(std::move(port)) {}
  // SysEx through the port's `write_sysex`, everything else through `write`;
  // the port number is passed over (one output a surface).
  ovanti_surface::Result<void> send(std::size_t port, std::span<const std::uint8_t> bytes) override;
  // Waits at most `within` for what was sent to leave the process.
  bool flush(std::chrono::milliseconds within) { return port_->flush(within); }

 private:
  std::unique_ptr<midi_io::OutPort> port_;
};

// How start-up's clean-ups end the host: it releases every claimed surface
// (each device gets its own mode back) and its thread ends.
class Stopping {
 public:
  // Asks the thread to release its surfaces and end; whether it did within `timeout`.
  bool stop(std::chrono::milliseconds timeout);

  // The thread's side.
  std::shared_ptr<ovanti_rt::Parker> wake() const { return wake_; }
  bool asked() const { return asked_.load(std::memory_order_acquire); }
  void done();

 private:
  std::shared_ptr<ovanti_rt::Parker> wake_ = std::make_shared<ovanti_rt::Parker>();
  std::atomic<bool> asked_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
};

class SurfaceGenerator final : public shared_io::Generator {
 public:
  // Without `backend`, the process's own (midi_io::backend()).
  SurfaceGenerator(config::SurfaceConfig config, std::shared_ptr<shared_io::SharedIo> io,
                   std::shared_ptr<surfaces::Surfaces> registry,
                   std::shared_ptr<midi_io::Backend> backend = nullptr)
      : config_(config), io_(std::move(io)), registry_(std::move(registry)), backend_(std::move(backend)) {}
  std::string_view name() const override { return "surface"; }
  // Fails with "[surface] enabled = false" when switched off. Otherwise
  // starts the thread and waits (at most 5 s) for its first scan, so that a
  // MIDI input thread started after it finds the surfaces' ports claimed.
  ovanti_base::Result<void> start(shared_io::Sender sender) override;
  // For run's clean-ups: releases the claimed surfaces and ends the thread.
  std::shared_ptr<Stopping> stopping() const { return stopping_; }

 private:
  config::SurfaceConfig config_;
  std::shared_ptr<shared_io::SharedIo> io_;
  std::shared_ptr<surfaces::Surfaces> registry_;
  std::shared_ptr<midi_io::Backend> backend_;
  std::shared_ptr<Stopping> stopping_ = std::make_shared<Stopping>();
};

// The thread's body; returns once the router is gone or `stopping` asks,
// having released every surface. Of the configuration it reads `also_midi`.
// `scanned` is called once, after the first scan.
void run(const config::SurfaceConfig& config, std::shared_ptr<shared_io::SharedIo> io,
         std::shared_ptr<surfaces::Surfaces> registry, const shared_io::Sender& sender,
         std::shared_ptr<midi_io::Backend> backend, std::shared_ptr<Stopping> stopping,
         std::function<void()> scanned = nullptr);

template <typename F>
void Assembler::feed(std::span<const std::uint8_t> bytes, F&& f) {
  for (const std::uint8_t b : bytes) {
    if (b >= 0xF8) continue;  // real-time: anywhere, even inside a message
    if (sysex_) {
      if (b < 0x80) {
        if (message_.size() < kMaxSysex)
          message_.push_back(b);
        else
          overlong_ = true;
        continue;
      }
      const bool whole = b == 0xF7 && !overlong_;
      sysex_ = false;
      if (whole) {
        message_.push_back(b);
        f(std::span<const std::uint8_t>(message_));
      }
      message_.clear();
      if (b == 0xF7) continue;
    }
    if (b == 0xF0) {
      sysex_ = true;
      overlong_ = false;
      status_ = 0;
      message_.assign(1, b);
      continue;
    }
    if (b >= 0xF1) {  // system common (and a stray F7): its data bytes are passed over
      status_ = 0;
      message_.clear();
      continue;
    }
    if (b >= 0x80) {
      status_ = b;
      message_.assign(1, b);
      continue;
    }
    if (status_ == 0) continue;
    if (message_.empty()) message_.push_back(status_);  // running status
    message_.push_back(b);
    const std::size_t want = (status_ >> 4) == 0xC || (status_ >> 4) == 0xD ? 2 : 3;
    if (message_.size() == want) {
      f(std::span<const std::uint8_t>(message_));
      message_.clear();
    }
  }
}

}  // namespace zelmor::surface
