// A video clip played on the hub's beat. The video side calls `step` with a
// clock reading for every picture it shows; `step` says which frame the beat
// asks for and hands it over once decoded. A decode thread of its own keeps
// the next eight frames of the loop ready; `step` never waits for it and
// never blocks on a lock.
//
// F is the video side's frame: a cheap-to-copy shared picture handle.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "ovanti-base/error.hpp"
#include "ovanti-base/thread_name.hpp"
#include "ovanti-clip/decode_state.hpp"
#include "ovanti-clip/map.hpp"
#include "ovanti-rt/sync.hpp"

namespace ovanti_clip {

template <typename F>
class Decoder {
 public:
  virtual ~Decoder() = default;
  virtual ClipInfo info() = 0;
  virtual ovanti_base::Result<void> seek(std::uint64_t frame) = 0;
  // The next frame with its index; none at the end.
  virtual std::optional<std::pair<std::uint64_t, F>> next() = 0;
  // The largest picture the clip's readers draw (0 × 0: none known): a
  // decoder that can scales the frames it gives from then on down into it.
  virtual void draw_within(std::uint32_t /*width*/, std::uint32_t /*height*/) {}
};

inline constexpr std::size_t kAhead = 8;

template <typename F>
class Player {
 public:
  enum class Step : std::uint8_t { unchanged, frame, not_ready };
  struct Stepped {
    std::uint64_t index = 0;
    Step step = Step::not_ready;
    std::optional<F> frame;  // with `frame`
  };

  static ovanti_base::Result<Player> start(std::unique_ptr<Decoder<F>> decoder, BeatMap map);
  Player(Player&&) noexcept = default;
  Player& operator=(Player&& other) noexcept {
    if (this != &other) {
      end();
      follow_ = std::move(other.follow_);
      shown_ = other.shown_;
      shared_ = std::move(other.shared_);
      info_ = other.info_;
      thread_ = std::move(other.thread_);
    }
    return *this;
  }
  // Stops and wakes the decode thread and waits for it to end (at most the
  // decode call it is in): a player gone leaves no thread inside its
  // decoder, also when the process is ending.
  ~Player() { end(); }

  Stepped step(const ClipClock& clock);
  // Follows a new beat map from the next step on, without reopening.
  void remap(const BeatMap& map) { follow_.map = map; }
  // Hands the decoder the largest picture the clip's readers draw (0 × 0:
  // none known), on its own thread before its next frame.
  void draw_within(std::uint32_t width, std::uint32_t height) {
    const std::uint64_t box = (std::uint64_t{width} << 32) | height;
    if (shared_->box.exchange(box, std::memory_order_acq_rel) != box) shared_->ring();
  }

  const ClipInfo& info() const { return info_; }
  std::uint64_t decoded() const { return shared_->decoded.load(std::memory_order_relaxed); }
  std::uint64_t seeks() const { return shared_->seeks.load(std::memory_order_relaxed); }
  std::optional<std::string> problem() const { return shared_->problem(); }
  // Which frames the slots hold (tests and status).
  std::array<std::optional<std::uint64_t>, kAhead> held() const {
    std::array<std::optional<std::uint64_t>, kAhead> out{};
    auto slots = shared_->slots.lock();
    for (std::size_t i = 0; i < kAhead; ++i)
      if ((*slots)[i]) out[i] = (*slots)[i]->first;
    return out;
  }

 private:
  using Slots = std::array<std::optional<std::pair<std::uint64_t, F>>, kAhead>;
  struct Shared : DecodeState {
    ovanti_rt::sync::Mutex<Slots> slots;
    std::atomic<std::uint64_t> want{0}, loop{1};
    std::atomic<std::uint64_t> box{0};  // width << 32 | height, as `draw_within` gave it
  };

  Player(std::shared_ptr<Shared> shared, BeatMap map, ClipInfo info, std::thread thread)
      : follow_(map), shared_(std::move(shared)), info_(info), thread_(std::move(thread)) {}
  void end() {
    if (shared_) shared_->stop_and_wake();
    if (thread_.joinable()) thread_.join();
  }
  static void decode(std::shared_ptr<Shared> shared, std::unique_ptr<Decoder<F>> decoder);

  Follow follow_;
  std::optional<std::uint64_t> shown_;
  std::shared_ptr<Shared> shared_;
  ClipInfo info_;
  std::thread thread_;
};

template <typename F>
ovanti_base::Result<Player<F>> Player<F>::start(std::unique_ptr<Decoder<F>> decoder, BeatMap map) {
  const ClipInfo info = decoder->info();
  auto shared = std::make_shared<Shared>();
  shared->loop.store(std::max<std::uint64_t>(info.frames, 1));
  std::thread thread;
  try {
    thread = std::thread([shared, decoder = std::move(decoder)]() mutable {
      ovanti_base::threads::set_name("zelmor-clip-decode");
      decode(std::move(shared), std::move(decoder));
    });
  } catch (const std::system_error&) {
    return ovanti_base::fail("a decode thread");
  }
  return Player(std::move(shared), map, info, std::move(thread));
}

template <typename F>
typename Player<F>::Stepped Player<F>::step(const ClipClock& clock) {
  const std::uint64_t f = follow_.frame(clock, info_);
  const std::uint64_t n = follow_.map.loop_frames(info_, clock.quantum);
  const bool moved = shared_->want.exchange(f, std::memory_order_acq_rel) != f;
  const bool resized = shared_->loop.exchange(n, std::memory_order_acq_rel) != n;
  if (moved || resized) shared_->ring();
  if (shown_ == f) return {f, Step::unchanged, std::nullopt};
  auto slots = shared_->slots.try_lock();
  if (!slots) return {f, Step::not_ready, std::nullopt};
  for (const auto& slot : **slots) {
    if (slot && slot->first == f) {
      F frame = slot->second;
      slots.reset();
      shown_ = f;
      return {f, Step::frame, std::move(frame)};
    }
  }
  return {f, Step::not_ready, std::nullopt};
}

template <typename F>
void Player<F>::decode(std::shared_ptr<Shared> shared, std::unique_ptr<Decoder<F>> decoder) {
  using namespace std::chrono_literals;
  std::optional<std::uint64_t> next;  // the decoder's position
  std::optional<std::uint64_t> sought;
  int empty = 0;
  bool said = false;  // a problem is told and not yet over
  std::uint64_t box = 0;  // the box the decoder was given
  const auto in_window = [](std::uint64_t i, std::uint64_t w, std::uint64_t l) {
    return (i + l - w) % l < kAhead;
  };
  while (!shared->stop.load(std::memory_order_acquire)) {
    if (const std::uint64_t b = shared->box.load(std::memory_order_acquire); b != box) {
      box = b;
      decoder->draw_within(std::uint32_t(b >> 32), std::uint32_t(b & 0xFFFFFFFFu));
    }
    const std::uint64_t l = std::max<std::uint64_t>(shared->loop.load(std::memory_order_acquire), 1);
    const std::uint64_t w = shared->want.load(std::memory_order_acquire) % l;
    std::optional<std::uint64_t> g;
    {
      auto slots = shared->slots.lock();
      for (std::size_t k = 0; k < kAhead && !g; ++k) {
        const std::uint64_t frame = (w + k) % l;
        bool held = false;
        for (const auto& slot : *slots) held = held || (slot && slot->first == frame);
        if (!held) g = frame;
      }
    }
    if (!g) {
      shared->sleep(5ms);
      continue;
    }
    if (!next || *g < *next || *g > *next + kAhead) {
      shared->seeks.fetch_add(1, std::memory_order_relaxed);
      if (auto sought_ok = decoder->seek(*g); !sought_ok) {
        shared->say(sought_ok.error().to_string());
        said = true;
        shared->sleep(50ms);
        continue;
      }
      sought = *g;
      next = *g;
    }
    auto got = decoder->next();
    if (!got) {
      next.reset();
      sought.reset();
      if (++empty >= 3) {
        shared->say("the clip gave no frame");
        said = true;
        shared->sleep(50ms);
      }
      continue;
    }
    empty = 0;
    if (std::exchange(said, false)) shared->clear();
    shared->decoded.fetch_add(1, std::memory_order_relaxed);
    std::uint64_t i = got->first;
    // A decoder may land past the frame a seek asked for.
    if (sought && i > *sought) i = *sought;
    sought.reset();
    next = i + 1 < l ? std::optional<std::uint64_t>(i + 1) : std::nullopt;
    if (i >= l || !in_window(i, w, l)) continue;
    std::optional<std::pair<std::uint64_t, F>> displaced;
    {
      auto slots = shared->slots.lock();
      bool have = false;
      for (const auto& slot : *slots) have = have || (slot && slot->first == i);
      if (have) continue;
      for (auto& slot : *slots) {
        if (!slot || !in_window(slot->first, w, l)) {
          displaced = std::exchange(slot, std::make_pair(i, std::move(got->second)));
          break;
        }
      }
    }
    // `displaced` (and a frame no slot took) is dropped here, after the lock.
  }
}

}  // namespace ovanti_clip
