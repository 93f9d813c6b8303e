// Where captured blocks go: the ring sink in front of a tape, the restamp
// wrapper of captures whose device buffer size changed after they opened,
// and the registry of running device captures that quit releases.
#pragma once

#include "ovanti-base/error.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "ovanti-tape/ring.hpp"
#include "ovanti-zelmor/audio_dev/capture.hpp"

namespace zelmor::audio_dev {

// Writes each block into the ring; a stamped block after `moved` was raised
// goes as moved; samples the ring had no room for are counted.
Sink ring_sink(ovanti_tape::audio::AudioWriter writer,
               std::shared_ptr<ovanti_tape::audio::CaptureFlags> flags);

// Moves stamps earlier by the growth of the device's buffer since the
// capture opened (later when it shrank); a real stamp never becomes 0.
Sink restamped(std::shared_ptr<const std::atomic<std::uint32_t>> applied,
               std::shared_ptr<const std::atomic<std::uint32_t>> device_rate, Sink inner,
               std::uint32_t opened);

// The device captures that are running, so that quit can stop them all.
class Captures {
 public:
  class Held;
  // Registers what releases the running captures when the hub quits; run
  // with the first capture added, once.
  using Register = std::function<ovanti_base::Result<void>()>;
  explicit Captures(Register on_quit = nullptr) : on_quit_(std::move(on_quit)) {}

  // Refused with "the hub is shutting down" once released. When the first
  // capture's clean-up cannot be registered, that capture is stopped before
  // the error is returned: none runs that quit would not stop.
  Result<Held> add(Capture capture);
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

// A registered capture; its release stops it unless quit already did.
class Captures::Held {
 public:
  Held(Held&&) noexcept;
  Held& operator=(Held&&) noexcept;
  ~Held();
  std::uint64_t id() const { return id_; }

 private:
  friend class Captures;
  Held(Captures* owner, std::uint64_t id) : owner_(owner), id_(id) {}
  Captures* owner_ = nullptr;
  std::uint64_t id_ = 0;
};

// The process's registry.
Captures& captures();

}  // namespace zelmor::audio_dev
