// The audio engine part: the hand-over of the chains and the mix's health.
#include "ovanti-zelmor/control_plane/plane/store_engine.hpp"

#include "ovanti-mix/link.hpp"
#include "ovanti-time/host_time.hpp"
#include "ovanti-time/recent.hpp"
#include "ovanti-zelmor/control_plane/plane/model.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::plane::parts {

// A null `audio` is accepted: the methods below that reach the engine then do nothing, answer
// false or return an empty list. `beside` is kept as the layout `beside_changed` compares with
// first.
void Engine::set(std::shared_ptr<ovanti_mix::AudioLink> audio, ovanti_mix::ChainLayout beside) {
  audio_ = std::move(audio);
  beside_ = std::move(beside);
}

void Engine::hand(ovanti_mix::ChainLayout layout, ovanti_mix::NewInserts inserts) {
  if (audio_) audio_->set_chains(std::move(layout), std::move(inserts));
}

// False means there is no engine and nothing was armed, so `layout` and `inserts` end with this
// call.
bool Engine::arm(std::optional<ovanti_mix::ChainLayout> layout, ovanti_mix::NewInserts inserts,
                 std::uint64_t at_ns) {
  if (!audio_) return false;
  audio_->arm_chains(std::move(layout), std::move(inserts), at_ns);
  return true;
}

void Engine::armed_due() {
  if (audio_) audio_->armed_chains_due();
}

void Engine::let_go(ovanti_mix::NewInserts inserts) {
  if (audio_) audio_->let_go(std::move(inserts));
}

// Compares and remembers in one step: a new layout answers true once, and the same one passed
// again answers false, so the caller has to act on that true.
bool Engine::beside_changed(ovanti_mix::ChainLayout beside) {
  if (beside == beside_) return false;
  beside_ = std::move(beside);
  return true;
}

namespace {

// The worker stamps its blocks in host microseconds; a channel's read counts
// are listed while the block that last raised them is recent.
constexpr std::uint64_t kShownUs = std::chrono::microseconds(ovanti_time::recent::kShown).count();

// Whole microseconds, the remainder cut off: 1,999 ns gives 1. `kShownUs` is in the same unit, as
// the two are passed together.
std::uint64_t host_now_us() {
  return ovanti_time::HostTime::now().nanos / 1000;
}

}  // namespace

std::vector<std::pair<zelmor_api::frames::ChannelKey, std::uint64_t>> Engine::short_reads() const {
  std::vector<std::pair<zelmor_api::frames::ChannelKey, std::uint64_t>> out;
  if (!audio_) return out;
  for (const auto& [slot, count] : audio_->status().recent(host_now_us(), kShownUs))
    out.emplace_back(zelmor_api::frames::ChannelKey{static_cast<std::uint32_t>(slot)}, count);
  return out;
}

std::vector<ReadMoved> Engine::read_moves() const {
  std::vector<ReadMoved> out;
  if (!audio_) return out;
  for (const auto& m : audio_->status().moved(host_now_us(), kShownUs))
    out.push_back({zelmor_api::frames::ChannelKey{static_cast<std::uint32_t>(m.slot)}, m.skipped, m.again});
  return out;
}

// `dropped` is read as a running total, and only its growth since the last warning is told. With
// 100 told and a total of 150, it warns of 50 lost, 150 in all; another call at 150 stays silent.
void Engine::tell_clock_lost() {
  if (!audio_) return;
  const std::uint64_t lost = audio_->status().dropped();
  if (lost <= clock_lost_told_) return;
  logger::warn("plane::store", "audio: the mix fell behind its clock: {} frames lost ({} in all)",
               lost - clock_lost_told_, lost);
  clock_lost_told_ = lost;
}

}  // namespace zelmor::plane::parts
