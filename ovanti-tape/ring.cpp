#include "ovanti-tape/ring.hpp"

#include <algorithm>

namespace ovanti_tape::audio {

std::size_t AudioWriter::push_stamped(std::span<const float> samples, std::uint64_t time, StampKind kind) {
  std::size_t frames;
  if (samples_) {
    frames = std::min(samples_->free(), samples.size()) / channels_;
    if (frames > 0) samples_->write(samples.first(frames * channels_));
  } else {
    frames = write_through(samples);
  }
  if (frames == 0) return samples.size();
  const std::size_t taken = frames * channels_;
  // The samples are published first, so a stamp the tape drains never refers
  // to frames the ring has not delivered.
  if (time != 0) (void)stamps_.push(Stamp{frames_written_, time, kind});  // a full stamp ring loses the stamp
  frames_written_ += frames;
  return samples.size() - taken;
}

std::pair<AudioWriter, AudioRing> ring(std::size_t frames, std::uint32_t channels) {
  if (channels == 0) channels = 1;
  auto [sp, sc] = ovanti_rt::run_ring<float>((frames == 0 ? 1 : frames) * channels);
  auto [tp, tc] = ovanti_rt::spsc<Stamp>(kStampCapacity);
  return {AudioWriter(std::move(sp), std::move(tp), channels),
          AudioRing{std::move(sc), std::move(tc), channels}};
}

}  // namespace ovanti_tape::audio
