// The producer side of an audio tape: interleaved f32 samples plus, per
// block, a stamp tying the block's first frame to the host time it was
// captured. Written from threads that must never wait (capture callbacks,
// network receivers, the mix worker).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "ovanti-rt/runs.hpp"
#include "ovanti-rt/spsc.hpp"

namespace ovanti_tape::audio {

enum class StampKind : std::uint8_t {
  audio = 0,  // ordinary: the tape's clock steers by it
  moved = 1,  // the source's timing jumped: the clock restarts here
};

struct Stamp {
  std::uint64_t frame = 0;  // frames written before the block's first frame
  std::uint64_t time = 0;   // host nanoseconds of that frame
  StampKind kind = StampKind::audio;
  bool operator==(const Stamp&) const = default;
};

inline constexpr std::size_t kStampCapacity = 2048;

// The consumer ends, handed whole to `AudioTape`.
struct AudioRing {
  ovanti_rt::RunConsumer<float> samples;
  ovanti_rt::Consumer<Stamp> stamps;
  std::uint32_t channels;
};

class Shared;

class AudioWriter {
 public:
  AudioWriter(ovanti_rt::RunProducer<float> samples, ovanti_rt::Producer<Stamp> stamps,
              std::uint32_t channels)
      : samples_(std::move(samples)), stamps_(std::move(stamps)), channels_(channels) {}
  // Writes straight into a tape's buffer (`AudioTape::with_writer`), at most
  // `room` frames ahead of the frames its pump has taken.
  AudioWriter(std::shared_ptr<Shared> tape, std::size_t room, ovanti_rt::Producer<Stamp> stamps,
              std::uint32_t channels);

  // Each returns the number of samples not taken (the block's tail that did
  // not fit). A time of 0 means unknown: the block goes without a stamp.
  std::size_t push(std::span<const float> samples, std::uint64_t time) {
    return push_stamped(samples, time, StampKind::audio);
  }
  std::size_t push_moved(std::span<const float> samples, std::uint64_t time) {
    return push_stamped(samples, time, StampKind::moved);
  }
  std::size_t push_stamped(std::span<const float> samples, std::uint64_t time, StampKind kind);

  std::uint32_t channels() const { return channels_; }
  std::uint64_t frames_written() const { return frames_written_; }

 private:
  // Copies as many whole frames as there is room for into the tape's
  // buffer and publishes them; returns how many.
  std::size_t write_through(std::span<const float> samples);

  // One of the two: a ring the tape's pump copies from, or the tape itself.
  std::optional<ovanti_rt::RunProducer<float>> samples_;
  std::shared_ptr<Shared> tape_;
  std::size_t room_ = 0;
  ovanti_rt::Producer<Stamp> stamps_;
  std::uint32_t channels_;
  std::uint64_t frames_written_ = 0;
};

// What a capture stream shares with the sink it writes through.
struct CaptureFlags {
  // Set by the stream when its timing jumps, taken (and cleared) by the sink's
  // next stamped block. Acquire/release: the stream may publish its new
  // timing state with the flag.
  std::atomic<bool> moved{false};
  // Samples the ring could not take. Relaxed: a counter read for display.
  std::atomic<std::uint64_t> dropped{0};
};

// The writer as a capture source uses it: a stamped block after a timing jump
// goes as moved, and samples that do not fit are counted.
class CaptureSink {
 public:
  CaptureSink(AudioWriter writer, std::shared_ptr<CaptureFlags> flags)
      : writer_(std::move(writer)), flags_(std::move(flags)) {}

  void write(std::span<const float> samples, std::uint64_t time) {
    std::size_t lost;
    if (time != 0 && flags_->moved.exchange(false, std::memory_order_acq_rel)) {
      lost = writer_.push_moved(samples, time);
    } else {
      lost = writer_.push(samples, time);
    }
    if (lost != 0) flags_->dropped.fetch_add(lost, std::memory_order_relaxed);
  }
  AudioWriter& writer() { return writer_; }

 private:
  AudioWriter writer_;
  std::shared_ptr<CaptureFlags> flags_;
};

// Allocates both rings: `frames` × channels samples and 2048 stamps.
// channels 0 counts as 1.
std::pair<AudioWriter, AudioRing> ring(std::size_t frames, std::uint32_t channels);

}  // namespace ovanti_tape::audio
