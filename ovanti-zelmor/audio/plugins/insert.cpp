/*
 * Runs a plug-in's processor inside the mix while another thread may swap it out. Parameter
 * changes go through the inlet and `Seat::push` into the processor's ring; `pushed_` counts them,
 * and `taken_` follows with the count that a block or an idle flush has covered. To take a
 * processor away, `settle` refuses new changes and waits for the counts to meet, then `install`
 * puts in the next one and lifts the hold. `live_` is touched only under `locked_`, which the mix
 * worker tries once per block. `HalvoInsert` carries the audio to and from the seat.
 */
#include "ovanti-zelmor/audio/plugins/insert.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "ovanti-rt/log.hpp"
#include "ovanti-zelmor/live/router/tap/tap.hpp"

namespace zelmor::plugins {

namespace process = halvo_host::process;

Live::Live(Live&& other) noexcept
    : processor(std::move(other.processor)),
      number(other.number),
      started(other.started),
      failed(other.failed) {}

Live& Live::operator=(Live&& other) noexcept {
  if (this != &other) {
    // Takes the old processor out, so that `gone` stops and frees it at the end of this block by
    // the flags it ran under, not by the new ones.
    Live gone(std::move(*this));
    processor = std::move(other.processor);
    number = other.number;
    started = other.started;
    failed = other.failed;
    start_error = std::move(other.start_error);
  }
  return *this;
}

Live::~Live() {
  // A `Live` that was moved from keeps its flags but has no processor, so the processor is tested
  // first.
  if (processor && started && !failed) processor->stop_processing();
}

std::shared_ptr<Seat> Seat::empty() {
  return std::make_shared<Seat>();
}

bool Seat::push(std::optional<ParamProducer>& cached, halvo_host::host::ParamChange change) {
  // Sequentially consistent with `settle`'s store of `held` and its load of
  // `pushing`: one of the two sees the other, so a push either counts in
  // `pushing` when settle looks, or sees the hold and is refused.
  pushing_.fetch_add(1, std::memory_order_seq_cst);
  bool queued = false;
  // The hold is looked at before the mailbox: an install puts the new
  // producer in before it lifts the hold, so a push that finds the hold
  // lifted also finds the new producer. Looked at the other way round, a
  // push could miss the producer, then find the hold lifted and write into
  // the ring of the processor that was taken away: a change lost, reported
  // as queued.
  if (!held_.load(std::memory_order_seq_cst)) {
    while (auto fresh = producers_.pop()) cached = std::move(*fresh);
    if (cached) {
      change.offset = 0;
      if (!cached->push(change)) {
        pushed_.fetch_add(1, std::memory_order_seq_cst);
        queued = true;
      }
    }
  }
  // Taken back only after the count has gone up: `settle` must not find `pushing_` at 0 while a
  // change lies in the ring uncounted.
  pushing_.fetch_sub(1, std::memory_order_seq_cst);
  return queued;
}

void Seat::lock() {
  bool expected = false;
  while (
      !locked_.compare_exchange_weak(expected, true, std::memory_order_acquire, std::memory_order_relaxed)) {
    // A failed exchange writes the value it found into `expected`. Left at true, the next try
    // would match a lock that is held and take it.
    expected = false;
    std::this_thread::yield();
  }
}

// The old processor leaves in `live`, so the caller stops and frees it after the lock is open, not
// while the worker is shut out.
std::optional<Live> Seat::swap(std::optional<Live> live) {
  lock();
  std::swap(live_, live);
  locked_.store(false, std::memory_order_release);
  return live;
}

std::optional<halvo_host::host::HostError> Seat::take_start_failure() {
  // Taking the flag first spares the usual look the lock. The error is read from what sits in the
  // seat now: if the failed processor was swapped out meanwhile, none comes back.
  if (!start_failed_.exchange(false, std::memory_order_acquire)) return std::nullopt;
  lock();
  std::optional<halvo_host::host::HostError> error;
  if (live_ && live_->failed) error = live_->start_error;
  locked_.store(false, std::memory_order_release);
  return error;
}

bool Seat::settle(std::chrono::nanoseconds timeout) {
  held_.store(true, std::memory_order_seq_cst);
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    // `pushing_` is read first: once it is 0 with the hold set, no further change can enter, so
    // `pushed_` is final when the counts are compared.
    if (pushing_.load(std::memory_order_seq_cst) == 0 &&
        taken_.load(std::memory_order_acquire) >= pushed_.load(std::memory_order_acquire))
      return true;
    // The hold stays on after a timeout just as after a success; `install` is what lifts it.
    if (std::chrono::steady_clock::now() - start > timeout) return false;
    std::this_thread::sleep_for(kSettlePoll);
  }
}

std::optional<Live> Seat::install(std::optional<Live> live, std::optional<TransportState> transport,
                                  std::optional<ParamProducer> producer) {
  auto previous = swap(std::move(live));
  if (transport) put_transport(*transport);
  if (producer) put_producer(std::move(*producer));
  held_.store(false, std::memory_order_release);
  return previous;
}

void Seat::put_transport(TransportState transport) {
  transport_.force_push(std::move(transport));
}

std::optional<TransportState> Seat::take_transport() {
  std::optional<TransportState> latest;
  while (auto t = transport_.pop()) latest = *t;
  return latest;
}

void Seat::put_producer(ParamProducer producer) {
  producers_.force_push(std::move(producer));
}

namespace {

void say_start_failed(const halvo_host::host::HostError& error) {
  using Kind = halvo_host::host::HostError::Kind;
  char line[512];
  constexpr const char* kSaid = "plugin: start_processing failed, passing audio through dry: ";
  fmt::format_to_n_result<char*> r{};
  switch (error.kind) {
    case Kind::Unsupported:
      r = fmt::format_to_n(line, sizeof line, "{}loading {} plugins is not implemented yet", kSaid,
                           halvo_host::host::debug_text(error.format));
      break;
    case Kind::Load:
      r = fmt::format_to_n(line, sizeof line, "{}failed to load plugin: {}", kSaid, error.text);
      break;
    case Kind::Preset:
      r = fmt::format_to_n(line, sizeof line, "{}preset error: {}", kSaid, error.text);
      break;
    case Kind::Other:
      r = fmt::format_to_n(line, sizeof line, "{}{}", kSaid, error.text);
      break;
  }
  // `r.size` is the length the whole text would have had: a message of 600 characters fills the
  // 512 and reports 600, so the view is cut to the array.
  ovanti_rt::log::write(ovanti_rt::log::Level::warn, "zelmor::plugins",
                        std::string_view(line, std::min(r.size, sizeof line)));
}

}  // namespace

bool Seat::process(const process::ProcessBlock& block) {
  bool expected = false;
  // The strong form, since the weak one may fail on a free lock and would pass a block dry for
  // nothing.
  if (!locked_.compare_exchange_strong(expected, true, std::memory_order_acquire, std::memory_order_relaxed))
    return false;
  // Read before the processor runs, so that `taken_` never claims too much. With 5 changes counted
  // here and a sixth pushed during the block, `taken_` becomes 5 and `settle` waits for another
  // block.
  const std::uint64_t snapshot = pushed_.load(std::memory_order_acquire);
  bool ran = false;
  if (live_) {
    if (!live_->started) {
      live_->started = true;
      if (auto started = live_->processor->start_processing(); !started) {
        // Said once per processor (a failed one is not started again), in a
        // line made on the stack: the worker allocates nothing even here.
        say_start_failed(started.error());
        live_->start_error = std::move(started.error());
        live_->failed = true;
        start_failed_.store(true, std::memory_order_release);
      }
    }
    if (!live_->failed) {
      live_->processor->process(block);
      taken_.store(snapshot, std::memory_order_release);
      blocks_.fetch_add(1, std::memory_order_release);
      ran = true;
    }
  }
  locked_.store(false, std::memory_order_release);
  return ran;
}

bool Seat::deliver_idle() {
  const std::uint64_t blocks = blocks_.load(std::memory_order_acquire);
  // With 12 blocks at the last look, 12 now means idle; 15 means the mix is playing, and 15 is
  // what the next look compares with.
  const bool idle = blocks == blocks_seen_;
  blocks_seen_ = blocks;
  if (!idle || held() || taken_.load(std::memory_order_acquire) >= pushed_.load(std::memory_order_acquire))
    return false;
  bool expected = false;
  if (!locked_.compare_exchange_strong(expected, true, std::memory_order_acquire, std::memory_order_relaxed))
    return false;
  // Read again under the lock: more changes may have come since the test above, and the flush
  // covers them too.
  const std::uint64_t snapshot = pushed_.load(std::memory_order_acquire);
  bool delivered = false;
  // `started` is not asked for: a processor that has not had a block yet still gets its changes.
  if (live_ && !live_->failed) {
    live_->processor->flush();
    taken_.store(snapshot, std::memory_order_release);
    delivered = true;
  }
  locked_.store(false, std::memory_order_release);
  return delivered;
}

// `cached` lives in the closure, so a producer picked up by one call serves the later ones. It has
// no lock of its own, so calls to one inlet must not overlap.
Inlet inlet_of(std::shared_ptr<Seat> seat, std::optional<ParamProducer> first) {
  return [seat = std::move(seat), cached = std::move(first)](std::uint32_t id, double value) mutable {
    return seat->push(cached, halvo_host::host::ParamChange{value, id, 0});
  };
}

process::Transport transport_at(const TransportState& state, std::uint64_t now_us) {
  process::Transport t;
  t.tempo = state.bpm;
  t.beats = state.beat;
  // At 120 bpm, beat 8 stamped at 1,000,000 µs and read at 1,500,000 µs gives 8 + 0.5 * 120 / 60 =
  // 9 beats, and 4.5 seconds below. Both times become doubles before the subtraction, so a `ts`
  // ahead of now steps back instead of wrapping round.
  if (state.playing)
    t.beats += (static_cast<double>(now_us) - static_cast<double>(state.ts)) / 1'000'000.0 * state.bpm / 60.0;
  t.seconds = t.tempo > 0 ? 60.0 * t.beats / t.tempo : 0.0;
  // Rounded halves away from zero; NaN and anything below 1 count as 1.
  const double bar = std::round(state.quantum);
  // 3.5 gives 4 and 70000 gives 65535. The bounds are tested before the cast, which is undefined
  // for a value the type cannot hold.
  t.numerator = bar >= 65535.0 ? 65535 : (bar >= 1.0 ? static_cast<std::uint16_t>(bar) : 1);
  t.denominator = 4;
  t.playing = state.playing;
  t.looping = false;
  return t;
}

// `channels_` is at least 1 because `process` divides by it. The buffers have at least two
// channels, so that a mono chain can still feed a stereo plug-in. Room for one event is enough, as
// a block carries at most one transport.
HalvoInsert::HalvoInsert(std::shared_ptr<Seat> seat, unsigned channels, std::size_t max_frames,
                         std::uint64_t tag, Clock now_us)
    : input_(std::max(channels, 2u), max_frames),
      output_(std::max(channels, 2u), max_frames),
      events_(process::EventBuffer::with_capacity(1)),
      seat_(std::move(seat)),
      channels_(std::max(channels, 1u)),
      tag_(tag),
      now_us_(now_us != nullptr ? now_us : &router::now_us) {}

void HalvoInsert::process(std::span<float> block) {
  events_.clear();
  if (auto transport = seat_->take_transport()) events_.push(0, transport_at(*transport, now_us_()));

  const std::size_t n = channels_;
  // In stereo, 1024 samples make 512 frames. Frames beyond the buffers' capacity are neither fed
  // to the plug-in nor written back.
  const std::size_t frames = std::min(block.size() / n, input_.capacity());
  input_.set_frames(frames);
  output_.set_frames(frames);
  for (std::size_t i = 0; i < input_.channel_count(); ++i) {
    auto in = input_.channel_mut(i);
    if (!in) continue;
    // Inputs beyond the block's channels hear its last one: mono feeds both.
    const std::size_t from = std::min(i, n - 1);
    for (std::size_t j = 0; j < frames; ++j) (*in)[j] = block[j * n + from];
  }

  if (!seat_->process(process::ProcessBlock{input_, output_, events_, frames})) return;
  // Only the block's own channels come back: in mono, output 0 is written and output 1 is dropped.
  for (std::size_t c = 0; c < n; ++c) {
    auto out = output_.channel(c);
    if (!out) continue;
    for (std::size_t j = 0; j < frames; ++j) block[j * n + c] = (*out)[j];
  }
}

}  // namespace zelmor::plugins
