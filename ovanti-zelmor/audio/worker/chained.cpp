/*
 * Keeps a tape for each chosen output and fills it, block by block, with the output's mixes summed
 * and run through its insert chain. ChainedTapes is the registry other threads change under
 * mutex_; ChainedWriters is the worker's side, which copies the changes in sync() and writes in
 * write(). Place i means the same output in entries_, flags_ and held_, and key 0 marks a free
 * one. generation_ tells the worker that something changed, and the atomic flags carry the rest.
 * In each block write() comes before run(), which reuses its result.
 */
#include "ovanti-zelmor/audio/worker/chained.hpp"

#include <algorithm>
#include <cmath>

#include "ovanti-zelmor/live/router/rtp_targets/rtp_targets.hpp"

namespace zelmor::worker {

// Takes no lock itself; the callers below hold mutex_.
std::optional<std::size_t> ChainedTapes::find(std::uint64_t key) const {
  for (std::size_t i = 0; i < kOutputs; ++i) {
    if (entries_[i].key == key) return i;
  }
  return std::nullopt;
}

// Frees the tapes of forgotten outputs, but only once the worker has cleared held. The acquire
// pairs with the release in let_go(), so the writer is back before the tape goes.
void ChainedTapes::collect() {
  for (std::size_t i = 0; i < kOutputs; ++i) {
    if (entries_[i].key == 0 && !flags_[i].held.load(std::memory_order_acquire)) entries_[i].tape.reset();
  }
}

std::optional<ovanti_mix::ProgramTape> ChainedTapes::tape(std::string_view output,
                                                          std::span<const Mix> mixes) {
  const std::uint64_t key = router::output_key(output);
  std::lock_guard lock(mutex_);
  collect();
  std::optional<std::size_t> at = find(key);
  if (!at) {
    // A place whose old tape the worker still holds stays taken until it lets go.
    for (std::size_t i = 0; i < kOutputs && !at; ++i) {
      if (entries_[i].key == 0 && !entries_[i].tape) at = i;
    }
    if (!at) return std::nullopt;
    entries_[*at].key = key;
    entries_[*at].tape = ovanti_mix::ProgramTape::with_room(room_);
    // The worker may have stored active once more between forget() and its next sync, so a newly
    // claimed place clears the flags again.
    flags_[*at].active.store(false, std::memory_order_relaxed);
    flags_[*at].reading.store(false, std::memory_order_relaxed);
  }
  Entry& e = entries_[*at];
  e.count = std::min(mixes.size(), kMixes);
  std::copy_n(mixes.begin(), e.count, e.mixes.begin());
  generation_.fetch_add(1, std::memory_order_release);
  return e.tape;
}

void ChainedTapes::forget(std::string_view output) {
  std::lock_guard lock(mutex_);
  if (const auto at = find(router::output_key(output))) {
    entries_[*at].key = 0;
    flags_[*at].active.store(false, std::memory_order_relaxed);
    flags_[*at].reading.store(false, std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);
  }
  collect();
}

// Tells what the worker stored at its last write(), so it can lag a change to the chain by a
// block.
bool ChainedTapes::active(std::string_view output) const {
  std::lock_guard lock(mutex_);
  const auto at = find(router::output_key(output));
  return at && flags_[*at].active.load(std::memory_order_acquire);
}

void ChainedTapes::reading(std::string_view output, bool on) {
  std::lock_guard lock(mutex_);
  if (const auto at = find(router::output_key(output)))
    flags_[*at].reading.store(on, std::memory_order_release);
}

// Ramps last 10 ms, so 480 frames at 48000 Hz, and at least one frame. The sum buffers get their
// full size here, which spares write() from allocating them.
ChainedWriters::ChainedWriters(std::shared_ptr<ChainedTapes> tapes, std::uint32_t block,
                               std::uint32_t channels, std::uint32_t rate)
    : tapes_(std::move(tapes)),
      block_(block),
      channels_(std::max<std::uint32_t>(channels, 1)),
      ramp_(std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(rate / 100.0)))) {
  if (!tapes_) return;
  for (Held& h : held_) h.out.assign(static_cast<std::size_t>(block_) * channels_, 0.0f);
}

void ChainedWriters::let_go(std::size_t i) {
  Held& h = held_[i];
  // The registry keeps its own handle on the tape until `held` falls, so
  // nothing the worker drops here is the last of it.
  if (h.writer) h.tape->give_back(std::move(*h.writer));
  h.writer.reset();
  h.tape.reset();
  h.key = 0;
  h.count = 0;
  // Comes last: from here on collect() may drop the tape and the place may go to another output.
  tapes_->flags_[i].held.store(false, std::memory_order_release);
}

void ChainedWriters::sync() {
  const std::uint64_t generation = tapes_->generation_.load(std::memory_order_acquire);
  if (generation == seen_) return;
  // The worker never waits for the lock. seen_ stays as it was when the try fails, so the change
  // is picked up later.
  std::unique_lock lock(tapes_->mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return;  // again at the next block
  for (std::size_t i = 0; i < ChainedTapes::kOutputs; ++i) {
    ChainedTapes::Entry& e = tapes_->entries_[i];
    Held& h = held_[i];
    if (h.key != 0 && h.key != e.key) let_go(i);
    if (e.key == 0 || !e.tape) continue;
    const bool taken = !h.writer;
    if (taken) {
      // The tape was made with room for a block: taking its writer allocates nothing.
      h.writer = e.tape->taken(block_, false);
      if (!h.writer) continue;
      h.tape = e.tape;
      tapes_->flags_[i].held.store(true, std::memory_order_release);
    }
    h.key = e.key;
    // A writer just taken starts its mixes at their gain; one already running ramps to them.
    follow(h, std::span(e.mixes).first(e.count), !taken);
  }
  seen_ = generation;
}

// Carries each level over by slot, so a gain change ramps from where it stands. If main at 1.0 and
// slot 2 play and the new list is main at 0.5, main ramps down to 0.5 and slot 2 stays as a second
// entry heading for 0. Wanted mixes are placed first, so when room runs out it is the fading ones
// that are cut. kMixes must not exceed kMostSummed, as the first loop does not check.
void ChainedWriters::follow(Held& h, std::span<const ChainedTapes::Mix> mixes, bool ramp) {
  std::array<Summed, kMostSummed> next{};
  std::array<bool, kMostSummed> placed{};
  std::size_t n = 0;
  for (const ChainedTapes::Mix& mix : mixes) {
    Summed one{mix.slot, {}};
    for (std::size_t k = 0; k < h.count; ++k) {
      // placed lets a slot listed twice pair with two separate entries instead of sharing one
      // level.
      if (!placed[k] && h.summed[k].slot == mix.slot) {
        placed[k] = true;
        one.level = h.summed[k].level;
        break;
      }
    }
    one.level.set(mix.gain, ramp ? ramp_ : 0, 0);
    next[n++] = one;
  }
  // A mix it no longer plays fades out from where it stands; once silent it
  // is dropped at the next change.
  for (std::size_t k = 0; k < h.count && n < kMostSummed; ++k) {
    if (placed[k] || !h.summed[k].level.audible()) continue;
    next[n] = h.summed[k];
    next[n++].level.set(0.0f, ramp ? ramp_ : 0, 0);
  }
  h.summed = next;
  h.count = n;
}

void ChainedWriters::write(ovanti_mix::Mixer& mixer, std::uint64_t stamp) {
  chains_ = &mixer.chains();
  if (!tapes_) return;
  sync();
  for (std::size_t i = 0; i < ChainedTapes::kOutputs; ++i) {
    Held& h = held_[i];
    // Cleared for every place, so run() cannot copy a sum left from an earlier block.
    h.ran = false;
    if (!h.writer) continue;
    const ovanti_mix::InsertAt point = ovanti_mix::InsertAt::output(h.key);
    const bool active = mixer.chains().active(point);
    ChainedTapes::Flags& flags = tapes_->flags_[i];
    flags.active.store(active, std::memory_order_release);
    // With no active chain the sum is still written if someone reads the tape; otherwise the block
    // is skipped and its ramps stand still.
    if (!active && !flags.reading.load(std::memory_order_acquire)) continue;
    std::vector<float>& sum = h.out;
    std::fill(sum.begin(), sum.end(), 0.0f);
    for (std::size_t m = 0; m < h.count; ++m) {
      Summed& one = h.summed[m];
      std::span<const float> from;
      if (!one.slot) {
        from = mixer.main();
      } else if (*one.slot < ovanti_mix::kSlotMixes && mixer.mix_active(*one.slot)) {
        from = mixer.mix(*one.slot);
      }
      if (one.level.audible() && !from.empty()) {
        bool first = false;
        one.level.add(sum, from, channels_, first);
      }
      // Advances even when the mix gave no sound, so a ramp keeps time while its slot is inactive.
      one.level.advance(block_);
    }
    if (active) mixer.chains().run(point, sum);
    h.ran = active;
    h.writer->write(sum, channels_, stamp);
  }
}

// Copies the sum write() has already processed, so the chain does not run twice on one block. An
// output without such a sum has its chain run in place; false means the block was left as it was.
bool ChainedWriters::run(std::uint64_t output, std::span<float> block) {
  for (const Held& h : held_) {
    if (h.key != output || !h.ran) continue;
    std::copy_n(h.out.begin(), std::min(h.out.size(), block.size()), block.begin());
    return true;
  }
  if (chains_ == nullptr) return false;
  const ovanti_mix::InsertAt point = ovanti_mix::InsertAt::output(output);
  if (!chains_->active(point)) return false;
  chains_->run(point, block);
  return true;
}

// Until this is done held stays set and collect() cannot free the places.
void ChainedWriters::give_back() {
  for (std::size_t i = 0; i < ChainedTapes::kOutputs; ++i) {
    if (held_[i].key != 0 || held_[i].writer) let_go(i);
  }
}

}  // namespace zelmor::worker
