// The RTP L16 pieces the clients need: reading one packet, the interarrival
// jitter, and the session descriptions that `sdp` prints.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelmor::cmd::rtp {

struct Packet {
  std::uint8_t payload_type = 0;
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t ssrc = 0;
  std::vector<float> samples;  // big-endian 16-bit samples over 32767
};

// A version-2 packet without padding, extension or contributing sources, of
// even length and at least 12 bytes; else nothing.
std::optional<Packet> parse(std::span<const std::uint8_t> datagram);

// Interarrival jitter (RFC 3550) at the stream's clock rate.
class Jitter {
 public:
  explicit Jitter(double clock_rate) : rate_(clock_rate > 0 ? clock_rate : 1) {}
  // Notes one packet (arrival in seconds since any fixed start, its RTP
  // timestamp); gives the jitter in milliseconds.
  double arrived(double arrival_seconds, std::uint32_t timestamp);

 private:
  double rate_;
  std::optional<double> previous_transit_;
  double jitter_ = 0;
};

// The descriptions of the hub's RTP L16 send and of what an RTP input takes;
// lines end with CR LF; an IPv6 host when the host text holds a colon.
std::string sdp(std::string_view host, std::uint16_t port, std::uint32_t sample_rate, std::uint16_t channels);
std::string sdp_in(std::string_view host, std::uint16_t port, std::uint32_t sample_rate, std::uint16_t channels);

}  // namespace zelmor::cmd::rtp
