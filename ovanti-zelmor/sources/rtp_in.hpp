// The pieces of an RTP L16 input that decide when audio plays: the sequence
// buffer that puts packets back in order and fills holes with silence, the
// running floor of arrival delays, the least play buffer for a packet size,
// and the status text the control plane shows.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zelmor::sources::rtp_in {

// Packets back in sequence order within a window of 64; a hole is given up
// (and concealed) once five later packets wait behind it. Allocates only for
// packets larger than any before.
class Reorder {
 public:
  // (sequence number, samples, gap offset): 0 for a real packet; for a
  // concealed one, the samples between its start and the packet that ended
  // the gap.
  using Deliver = std::function<void(std::uint16_t, std::span<const float>, std::size_t)>;

  Reorder();
  void push_seq(std::uint16_t sequence, std::uint32_t ssrc, std::span<const float> samples,
                const Deliver& deliver);

  std::uint64_t lost() const { return lost_; }
  std::uint64_t late() const { return late_; }
  std::size_t pending() const { return pending_.size(); }

 private:
  void start_over(std::uint16_t sequence, std::uint32_t ssrc);

  std::vector<std::pair<std::uint16_t, std::vector<float>>> pending_;
  std::vector<std::vector<float>> pool_;
  std::vector<float> zeros_;
  bool started_ = false;
  std::uint32_t ssrc_ = 0;
  std::uint16_t next_ = 0;
  std::uint64_t lost_ = 0;
  std::uint64_t late_ = 0;
};

// The least arrival delay over the last one to two seconds, which steps up
// when the delay stays above it by more than the buffer for 200 ms. Times
// and values are host nanoseconds.
class Floor {
 public:
  // Whether the floor stepped up.
  bool sample(double now, double value, double margin);
  std::optional<double> value() const;
  // (bucket start, bucket least) of the closed one-second buckets, oldest first.
  const std::vector<std::pair<double, double>>& history() const { return history_; }

 private:
  struct Window {
    double least = 0;
    double start = 0;
  };
  std::optional<Window> window_;
  std::optional<double> previous_;
  std::optional<Window> above_;
  std::optional<Window> bucket_;
  std::vector<std::pair<double, double>> history_;
  bool first_closed_ = false;
};

// The least play buffer for packets of `frames` at `rate`: the frames plus
// 2.5 ms, rounded up to a power of two.
std::chrono::nanoseconds min_buffer_for(std::uint32_t rate, std::uint32_t frames);

// What the status text is made from.
struct Reading {
  bool converted = false;
  std::uint32_t sender_rate = 0;
  std::uint16_t sender_channels = 0;
  std::optional<std::string> refusal;
  std::optional<std::chrono::nanoseconds> idle;
  std::optional<std::string> sender;
  std::uint64_t packets = 0;
  double packets_per_second = 0;
  double jitter_ms = 0;
  std::uint64_t lost = 0;
  std::uint64_t late = 0;
  std::uint64_t dropped = 0;
  double buffer_ms = 0;
  double spread_ms = 0;
};

// The status of a live input: `wanted` is "L16/{rate}/{channels}".
std::string status_text(const Reading& reading, const std::string& wanted, std::uint16_t port,
                        const std::optional<std::string>& host);

}  // namespace zelmor::sources::rtp_in
