// How long each shader node's passes take on the GPU, measured without ever
// waiting for it: one render turn in eight carries timestamp writes around
// its passes, the stamps are copied to small read-back buffers in the next
// turn that records work, mapped after that turn's submit, and read once
// mapped. Each node keeps a smoothed figure in milliseconds.
//
// Used on the render thread only; a map's answer, which may come on any
// thread, writes nothing but its slot's status byte.
//
// `Timing`, one turn in eight timed through three slots without waiting, and
// `NodeTime`, the smoothed figure.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/gpu/gpu.hpp"

namespace zelmor_video::timing {

namespace device = ovanti_platform::gpu;

// One measured turn in flight.
struct Slot {
  enum State : std::uint8_t { Free, Recording, Submitted, Copied, Mapping };
  std::shared_ptr<device::Buffer> readback;
  // 0 waiting, 1 mapped, 2 failed; written by the map's answer.
  std::shared_ptr<std::atomic<std::uint8_t>> mapped;
  State state = Free;
  std::uint32_t count = 0;
  std::array<std::pair<std::uint16_t, std::uint16_t>, 128> pairs{};
  std::uint64_t epoch = 0;
};

class Timing {
 public:
  static constexpr std::uint32_t QUERIES = 768;
  static constexpr std::uint32_t SLOT_QUERIES = 256;
  static constexpr std::uint32_t SLOT_BYTES = 2048;
  static constexpr std::uint32_t MAX_PASSES = 128;
  static constexpr std::uint64_t EVERY = 8;

  // None when the device cannot write timestamps.
  static std::optional<Timing> make(std::shared_ptr<device::Device> device);

  using Report = void (*)(void* context, std::uint16_t mix, std::uint16_t node, double ms);

  // At the start of a turn: reads every slot whose stamps have arrived and
  // reports each timed pass's milliseconds. Overlapping passes count only
  // from the latest end before them; stamps of an older setup are dropped.
  void harvest(void* context, Report report);
  template <class F>
  void harvest(F&& report) {
    harvest(&report, [](void* f, std::uint16_t mix, std::uint16_t node, double ms) {
      (*static_cast<F*>(f))(mix, node, ms);
    });
  }

  // After the harvest: counts the turn and, every eighth, takes a free slot
  // to measure it.
  void turn();

  // The start and end queries for a pass of (mix, node) in the measured
  // turn; none when the turn is not measured or already timed 128 passes.
  std::optional<device::TimestampWrites> stamp(std::uint16_t mix, std::uint16_t node);

  // Before the turn's commands are finished: resolves and copies the stamps
  // of the turns measured earlier.
  void encode(device::Encoder& encoder);

  // After the submit: the measured turn's slot waits for its copy, copied
  // slots are mapped. A failed submit lets them all go.
  void submitted(bool ok);

  // A turn that recorded no GPU work gives its slot back.
  void idle();

  // A new setup: what was measured under the old one is dropped.
  void new_epoch() { ++epoch_; }

  const std::array<Slot, 3>& slots() const { return slots_; }
  std::uint64_t turns() const { return turns_; }

 private:
  Timing() = default;
  void free(Slot& slot);

  std::shared_ptr<device::Device> device_;
  std::shared_ptr<device::QuerySet> queries_;
  std::shared_ptr<device::Buffer> resolved_;
  std::array<Slot, 3> slots_;
  double period_ = 1;
  std::optional<std::size_t> active_;
  std::uint64_t turns_ = 0;
  std::uint64_t epoch_ = 0;
};

// A node's figure: the milliseconds reported since the last settle, and the
// smoothed time, which moves a fifth of the way towards each new measurement.
struct NodeTime {
  double accumulator = 0;
  double smoothed = 0;
  bool has = false;

  void add(double ms) { accumulator += ms; }
  void settle();
};

}  // namespace zelmor_video::timing
