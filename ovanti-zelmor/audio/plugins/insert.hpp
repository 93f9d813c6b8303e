// A loaded plug-in in the mix. The `Seat` is where the plug-ins' side and
// the mix worker meet: it holds the instance's real-time processor, hands
// the slot's parameter ring producer to its inlet and the latest transport
// to the worker, and lets the plug-ins' side take the processor away without
// the worker ever waiting. `HalvoInsert` is the slot's insert in the mix's
// chains: it spreads the interleaved block into the plug-in's buffers, runs
// the processor through the seat and writes the result back; when the seat
// is busy, empty or its processor failed to start, the block passes dry.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "halvo-host/host.hpp"
#include "halvo-host/process.hpp"
#include "ovanti-mix/chain.hpp"
#include "ovanti-rt/overwrite.hpp"
#include "ovanti-zelmor/audio/plugins/service.hpp"

namespace zelmor::plugins {

using halvo_host::host::ParamProducer;

// The processor in a seat. Released where the plug-ins' side lets it go:
// a processor that was started (and did not fail) is stopped first.
struct Live {
  std::unique_ptr<halvo_host::host::AudioProcessor> processor;
  std::uint64_t number = 0;  // the pool's; the seat does not read it
  bool started = false;
  bool failed = false;
  // Why it failed to start; kept here so that its text is freed where the
  // processor is, off the mix worker.
  std::optional<halvo_host::host::HostError> start_error;

  Live(std::unique_ptr<halvo_host::host::AudioProcessor> p, std::uint64_t n)
      : processor(std::move(p)), number(n) {}
  Live(Live&& other) noexcept;
  Live& operator=(Live&& other) noexcept;
  ~Live();
};

class Seat {
 public:
  // How long the plug-ins' side waits for a seat to go quiet before it takes
  // the processor away, and how often it looks.
  static constexpr std::chrono::milliseconds kSettle{50};
  static constexpr std::chrono::microseconds kSettlePoll{200};

  // Both hand-overs empty, no processor, counts zero, not held.
  static std::shared_ptr<Seat> empty();

  // The hub loop's thread: picks up a new ring producer into `cached`, then
  // writes the change into the ring. False when held, without a producer, or
  // when the ring is full.
  bool push(std::optional<ParamProducer>& cached, halvo_host::host::ParamChange change);
  // The plug-ins' side: puts `live` in and gives back what was there.
  std::optional<Live> swap(std::optional<Live> live);
  // The plug-ins' side: holds the seat (pushes are refused) and waits until
  // every change pushed so far has been seen by the processor; false after
  // `timeout`.
  bool settle(std::chrono::nanoseconds timeout = kSettle);
  // The plug-ins' side, placing or moving an instance: the processor, the
  // last transport and its new ring producer (each when there is one) go
  // in, and the hold is lifted. Gives back the processor that was there.
  std::optional<Live> install(std::optional<Live> live, std::optional<TransportState> transport,
                              std::optional<ParamProducer> producer);
  // A new transport for the worker; it replaces one not yet taken.
  void put_transport(TransportState transport);
  // A new ring producer for the inlet; it replaces one not yet taken.
  void put_producer(ParamProducer producer);

  // The mix worker: one try at the lock, then the processor runs (started
  // first on its first block). True when it ran. Never waits or allocates.
  bool process(const halvo_host::process::ProcessBlock& block);
  // The plug-ins' side, on each look: when no block has run since the last
  // look (the mix is played by nothing), the changes pushed since are
  // delivered through the processor's flush, under the same lock the
  // worker's blocks take, so that the two never deliver at once. A block
  // that comes meanwhile passes dry. True when it delivered.
  bool deliver_idle();

  // The mix worker: the latest transport, once.
  std::optional<TransportState> take_transport();

  // The plug-ins' side, on each look: why the processor in the seat failed
  // to start, once after it failed; none otherwise.
  std::optional<halvo_host::host::HostError> take_start_failure();

  bool held() const { return held_.load(std::memory_order_acquire); }

  Seat() = default;
  Seat(const Seat&) = delete;
  Seat& operator=(const Seat&) = delete;

 private:
  // Spins until the plug-ins' side holds the lock the worker tries.
  void lock();
  // Each hand-over keeps the latest: the smallest ring (two slots), whose
  // reader drains it and keeps the newest.
  ovanti_rt::OverwriteRing<ParamProducer> producers_{1};
  ovanti_rt::OverwriteRing<TransportState> transport_{1};
  std::optional<Live> live_;
  std::atomic<bool> locked_{false};
  std::atomic<std::uint64_t> pushed_{0};
  std::atomic<std::uint64_t> taken_{0};
  std::atomic<std::int32_t> pushing_{0};
  std::atomic<bool> held_{false};
  std::atomic<bool> start_failed_{false};  // raised by the worker, taken by the plug-ins' side
  std::atomic<std::uint64_t> blocks_{0};  // blocks run, for `deliver_idle`
  std::uint64_t blocks_seen_ = 0;         // the plug-ins' side only
};

// The slot's inlet: pushes through `seat`, with `first` as the producer it
// starts with (later ones come through the seat).
Inlet inlet_of(std::shared_ptr<Seat> seat, std::optional<ParamProducer> first);

class HalvoInsert final : public ovanti_mix::Insert {
 public:
  // Microseconds of hub time now, for the transport's position.
  using Clock = std::uint64_t (*)();

  // Buffers of max(channels, 2) channels of `max_frames` frames, made here.
  HalvoInsert(std::shared_ptr<Seat> seat, unsigned channels, std::size_t max_frames, std::uint64_t tag,
              Clock now_us = nullptr);

  void process(std::span<float> block) override;
  std::uint64_t tag() const override { return tag_; }

  const std::shared_ptr<Seat>& seat() const { return seat_; }

 private:
  halvo_host::process::AudioBuffer input_;
  halvo_host::process::AudioBuffer output_;
  halvo_host::process::EventBuffer events_;
  std::shared_ptr<Seat> seat_;
  unsigned channels_;
  std::uint64_t tag_;
  Clock now_us_;
};

// The transport event a block carries for `state` at hub time `now_us`.
halvo_host::process::Transport transport_at(const TransportState& state, std::uint64_t now_us);

}  // namespace zelmor::plugins
