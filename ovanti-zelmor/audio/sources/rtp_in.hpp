// The pieces of an RTP L16 input that decide when audio plays: the sequence
// buffer that puts packets back in order and fills holes with silence, the
// running floor of arrival delays, the least play buffer for a packet size,
// and the status text the control plane shows.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-base/held.hpp"
#include "ovanti-tape/edge.hpp"
#include "ovanti-tape/resample.hpp"
#include "ovanti-tape/ring.hpp"
#include "ovanti-zelmor/audio/sources/jitter_buffer.hpp"

namespace zelmor::sources::rtp_in {

using sources::Floor;
using sources::JitterBuffer;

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
  // Follows `ssrc` from `sequence` on, dropping what was pending.
  void start_over(std::uint16_t sequence, std::uint32_t ssrc);

  std::uint64_t lost() const { return lost_; }
  std::uint64_t late() const { return late_; }
  std::size_t pending() const { return pending_.size(); }

 private:
  std::vector<std::pair<std::uint16_t, std::vector<float>>> pending_;
  std::vector<std::vector<float>> pool_;
  std::vector<float> zeros_;
  bool started_ = false;
  std::uint32_t ssrc_ = 0;
  std::uint16_t next_ = 0;
  std::uint64_t lost_ = 0;
  std::uint64_t late_ = 0;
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

// One accepted packet as the receive loop read it.
struct Packet {
  std::uint8_t payload_type = 96;
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t ssrc = 0;
  std::span<const float> samples;
};

// Reads a datagram by the acceptance rules into `samples` (kept between
// calls, so that steady receiving allocates nothing); none when refused.
std::optional<Packet> read_packet(std::span<const std::uint8_t> datagram, std::vector<float>& samples);

// Samples at the hub's channel count with the host time at which they are
// heard (0: right after the previous block).
using Sink = std::function<void(std::span<const float>, std::uint64_t)>;

// The receive state of one input: follows one sender, learns its format,
// puts packets in order and plays them at floor + place + buffer.
class Stream {
 public:
  Stream(std::uint32_t hub_rate, std::uint16_t hub_channels);

  // One packet in arrival order; `arrival` in host nanoseconds.
  void packet(const Packet& packet, std::uint64_t arrival, ovanti_tape::audio::CaptureFlags& flags,
              const Sink& sink);

  const std::optional<std::string>& refusal() const { return refusal_; }
  std::uint32_t sender_rate() const { return sender_rate_; }
  std::uint16_t sender_channels() const { return sender_channels_; }
  bool converted() const { return sender_rate_ != hub_rate_ || sender_channels_ != hub_channels_; }
  double jitter_ms() const { return jitter_ / std::max(1.0, static_cast<double>(sender_rate_)) * 1000.0; }
  double buffer_ms() const { return jitter_buffer_.buffer() / 1e6; }
  double spread_ms() const { return jitter_buffer_.spread_ms(); }
  // Holes given up and played as silence, and packets that came after
  // their place had played (a sender fallen behind): neither was heard there.
  std::uint64_t lost() const { return reorder_.lost() + behind_; }
  std::uint64_t late() const { return reorder_.late(); }

 private:
  void restart(const Packet& packet, bool relearn);
  // Changed, or the refusal.
  std::expected<bool, std::string> learn(const Packet& packet);
  void settle(std::uint32_t rate, std::uint16_t channels);
  void deliver(std::span<const float> samples, std::size_t gap, bool pushed, double arrival,
               ovanti_tape::audio::CaptureFlags& flags, const Sink& sink);

  std::uint32_t hub_rate_;
  std::uint16_t hub_channels_;
  std::uint32_t sender_rate_;
  std::uint16_t sender_channels_;
  bool settled_ = false;
  // The sender has been heard keeping time at the rate in force: no drift
  // teaches a rate any more until the stream is learnt afresh.
  bool kept_time_ = false;
  double frame_ns_;
  std::optional<std::uint32_t> ssrc_;
  struct Previous {
    std::uint32_t timestamp;
    std::uint16_t sequence;
    std::size_t samples;
  };
  std::optional<Previous> previous_;
  bool jitter_seen_ = false;
  double previous_transit_ = 0;
  double jitter_ = 0;
  std::optional<std::uint64_t> last_arrival_;
  std::uint64_t handed_ = 0;
  std::uint64_t largest_ = 0;
  std::uint64_t resampled_ = 0;
  std::optional<std::string> refusal_;
  // A refusal for the rate the sender's timing suggests holds only while
  // that timing drifts: a sender at the hub's rate that fell behind for a
  // while (a starved player) and keeps time again is heard again. The
  // refused stream's delays are followed here, against its own timestamps.
  bool rate_refused_ = false;
  bool rate_refusal_ = false;  // what the last `learn` refused was the rate
  Floor watch_;
  std::optional<std::uint32_t> watched_timestamp_;
  std::int64_t watched_frames_ = 0;
  bool keeps_time(const Packet& packet, std::uint64_t arrival);
  JitterBuffer jitter_buffer_;
  Reorder reorder_;
  std::vector<float> chunk_;
  std::vector<float> out_;
  ovanti_tape::audio::Converter converter_;
  ovanti_tape::audio::EdgeFade fade_;
  bool stepped_ = false;
  bool late_ = false;
  std::uint64_t behind_ = 0;
};

class Input;

// An RTP input's receive thread, socket and registry entry.
struct RtpRun;
struct CloseRtp {
  void operator()(std::shared_ptr<RtpRun> run) const;
};
// An open input; letting it go closes the socket and ends its thread.
using OpenRtp = ovanti_base::Held<std::shared_ptr<RtpRun>, CloseRtp>;

// Listens for RTP L16 at `port` (from `host`'s addresses only, when given)
// for the input `name`; registered under the name for its status.
ovanti_base::Result<OpenRtp> open(const std::string& name, const std::optional<std::string>& host,
                               std::uint16_t port, std::uint32_t rate, std::uint16_t channels, Sink sink,
                               std::shared_ptr<ovanti_tape::audio::CaptureFlags> flags);
// The newest entry's status of an input name; none for an unknown name.
std::optional<std::string> status(const std::string& name);
std::optional<Reading> reading(const std::string& name);
// The port an open input of that name listens on (port 0 binds a free one).
std::optional<std::uint16_t> local_port(const std::string& name);

}  // namespace zelmor::sources::rtp_in
