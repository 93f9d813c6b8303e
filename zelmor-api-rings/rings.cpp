#include "zelmor-api-rings/rings.hpp"

namespace zelmor_api::ring {

// The asleep and pending flags change only by sequentially consistent
// exchanges, and `sleep` reads pending the same way: either the window sees
// pending and stays awake, or the producer's exchange of asleep comes after
// the window's and finds it set, and calls the repainter. A wake is never
// lost, and the repainter runs at most once per sleep.
void Wake::operator()() const {
  // Relaxed: a change of what wakes reaches the producers with later frames.
  if (!wakes->load(std::memory_order_relaxed)) return;
  pending->exchange(true, std::memory_order_seq_cst);
  if (asleep->exchange(false, std::memory_order_seq_cst)) (*repainter)();
}

bool Producer<frames::OscFrame>::wants(std::string_view address) const {
  if (!shared_->open.load(std::memory_order_relaxed)) return false;
  return !frames::is_steady(address) || shared_->every_message.load(std::memory_order_relaxed);
}

void Producer<frames::OscFrame>::publish(frames::OscFrame frame) const {
  if (!shared_->open.load(std::memory_order_relaxed)) return;
  const bool steady = frame.steady();
  if (steady && !shared_->every_message.load(std::memory_order_relaxed)) return;
  // Read again: a window that closed meanwhile gets nothing more.
  if (!shared_->open.load(std::memory_order_relaxed)) return;
  shared_->push(std::move(frame));
  if (!steady) shared_->call_wake();
}

void Producer<frames::AudioFrame>::publish(frames::AudioFrame frame) const {
  if (!shared_->open.load(std::memory_order_relaxed)) return;
  // A NaN peak does not wake: the comparison is false.
  const bool waking = frame.peak >= WAKING_PEAK;
  if (!shared_->open.load(std::memory_order_relaxed)) return;
  shared_->push(std::move(frame));
  if (waking) shared_->call_wake();
}

Rings::Rings(std::shared_ptr<Shared<frames::AudioFrame>> audio, std::shared_ptr<Shared<frames::OscFrame>> osc,
             video::Wall wall)
    : audio_(std::move(audio)), osc_(std::move(osc)), wall_(std::move(wall)) {}

void Rings::drain(std::vector<frames::AudioFrame>& audio, std::vector<frames::OscFrame>& osc) {
  // Cleared before popping: a frame pushed while this runs is either taken
  // here or leaves pending set, so the next sleep is refused.
  pending_->exchange(false, std::memory_order_seq_cst);
  while (auto f = audio_->queue.pop()) audio.push_back(std::move(*f));
  while (auto f = osc_->queue.pop()) osc.push_back(std::move(*f));
}

bool Rings::sleep(bool asleep) {
  asleep_->exchange(asleep, std::memory_order_seq_cst);
  if (!asleep) return false;
  if (pending_->load(std::memory_order_seq_cst)) {
    asleep_->exchange(false, std::memory_order_seq_cst);
    return false;
  }
  return true;
}

namespace {
template <class Frame>
void open_ring(Shared<Frame>& ring) {
  if (ring.open.load(std::memory_order_relaxed)) return;
  // Frames left from before the ring closed are never delivered.
  while (ring.queue.pop()) {
  }
  ring.open.store(true, std::memory_order_relaxed);
}
}  // namespace

void Rings::set_open(bool open) {
  if (open) {
    open_ring(*audio_);
    open_ring(*osc_);
  } else {
    audio_->open.store(false, std::memory_order_relaxed);
    osc_->open.store(false, std::memory_order_relaxed);
  }
}

void Rings::set_every_message(bool every) {
  osc_->every_message.store(every, std::memory_order_relaxed);
}

void Rings::set_wakes(bool audio, bool osc) {
  wakes_.audio->store(audio, std::memory_order_relaxed);
  wakes_.osc->store(osc, std::memory_order_relaxed);
}

std::pair<std::uint64_t, std::uint64_t> Rings::dropped() const {
  return {audio_->dropped.load(std::memory_order_relaxed), osc_->dropped.load(std::memory_order_relaxed)};
}

void Rings::set_waker(Repainter repainter) {
  if (!repainter_) repainter_ = std::make_shared<const Repainter>(std::move(repainter));
  audio_->wake.set(Wake{wakes_.audio, pending_, asleep_, repainter_});
  osc_->wake.set(Wake{wakes_.osc, pending_, asleep_, repainter_});
}

std::pair<Producers, Rings> rings() { return rings(video::Wall()); }

std::pair<Producers, Rings> rings(video::Wall wall) {
  auto audio = std::make_shared<Shared<frames::AudioFrame>>(AUDIO_CAPACITY);
  auto osc = std::make_shared<Shared<frames::OscFrame>>(OSC_CAPACITY);
  return {Producers{Producer<frames::AudioFrame>(audio), Producer<frames::OscFrame>(osc)},
          Rings(audio, osc, std::move(wall))};
}

}  // namespace zelmor_api::ring
