/*
 * Builds sinks as closures that can be stacked: one writes to a shared tape sink, the other works
 * out a shift afresh at each block, moves the stamp by it and hands the same samples to an inner
 * sink.
 */
#include "ovanti-zelmor/audio/audio_dev/sinks.hpp"

#include <algorithm>
#include <utility>

namespace zelmor::audio_dev {

Sink ring_sink(ovanti_tape::audio::AudioWriter writer,
               std::shared_ptr<ovanti_tape::audio::CaptureFlags> flags) {
  auto sink = std::make_shared<ovanti_tape::audio::CaptureSink>(std::move(writer), std::move(flags));
  return [sink](std::span<const float> samples, std::uint64_t time) { sink->write(samples, time); };
}

Sink restamped(std::shared_ptr<const std::atomic<std::uint32_t>> applied,
               std::shared_ptr<const std::atomic<std::uint32_t>> device_rate, Sink inner,
               std::uint32_t opened) {
  return [applied = std::move(applied), device_rate = std::move(device_rate), inner = std::move(inner),
          opened](std::span<const float> samples, std::uint64_t stamp) {
    const std::uint32_t now = applied->load(std::memory_order_relaxed);
    const std::uint32_t rate = device_rate->load(std::memory_order_relaxed);
    std::int64_t shift = 0;
    // A zero in either value means no shift, which also keeps a zero divisor out of the line
    // below.
    if (now != 0 && now != opened && rate != 0) {
      shift = (static_cast<std::int64_t>(now) - static_cast<std::int64_t>(opened)) * 1'000'000'000 / rate;
    }
    std::uint64_t out = 0;
    if (stamp != 0) {
      const __int128 moved = static_cast<__int128>(stamp) - shift;
      // The difference is signed and 128 bits wide, so a stamp of 3 less 5,333,333 ns goes
      // negative instead of wrapping, and comes out as 1.
      out = moved >= 2 ? static_cast<std::uint64_t>(std::min<__int128>(moved, UINT64_MAX)) : 1;
    }
    inner(samples, out);
  };
}

}  // namespace zelmor::audio_dev
