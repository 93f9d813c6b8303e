/*
 * Wraps the hub input's packet reader, smooths jitter over successive packets, and fills one
 * session template for both directions.
 */
#include "ovanti-zelmor/cmd/rtp.hpp"

#include <cmath>

#include <fmt/format.h>

#include "ovanti-zelmor/audio/sources/rtp_in.hpp"

namespace zelmor::cmd::rtp {

std::optional<Packet> parse(std::span<const std::uint8_t> d) {
  // The hub's RTP inputs read packets by the same rules.
  std::vector<float> samples;
  auto read = sources::rtp_in::read_packet(d, samples);
  if (!read) return std::nullopt;
  return Packet{read->payload_type, read->sequence, read->timestamp, read->ssrc, std::move(samples)};
}

// Transit is in clock ticks, so its unknown fixed offset cancels in the difference; the first
// packet only sets the baseline and gives 0.
double Jitter::arrived(double arrival_seconds, std::uint32_t timestamp) {
  double transit = arrival_seconds * rate_ - static_cast<double>(timestamp);
  if (previous_transit_) {
    double d = std::abs(transit - *previous_transit_);
    // Timestamps 4294967200 then 224 are 320 ticks apart; arriving 330 ticks apart, they give d =
    // 4294967306, which this brings back to 10.
    if (d > 2147483648.0) d = std::abs(d - 4294967296.0);  // the timestamp wrapped
    // A sixteenth of the gap is taken: from 0, d = 160 gives 10 ticks, about 0.21 ms at 48000 Hz.
    jitter_ += (d - jitter_) / 16;
  }
  previous_transit_ = transit;
  return jitter_ / rate_ * 1000;
}

namespace {
std::string describe(std::string_view session, std::string_view direction, std::string_view host, std::uint16_t port,
                     std::uint32_t rate, std::uint16_t channels) {
  std::string_view family = host.find(':') != std::string_view::npos ? "IP6" : "IP4";
  // Both 96s must agree: rtpmap gives that payload type its format.
  return fmt::format(
      "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns={}\r\nc=IN {} {}\r\nt=0 0\r\nm=audio {} RTP/AVP 96\r\na=rtpmap:96 "
      "L16/{}/{}\r\na={}\r\n",
      session, family, host, port, rate, channels, direction);
}
}  // namespace

std::string sdp(std::string_view host, std::uint16_t port, std::uint32_t sample_rate, std::uint16_t channels) {
  return describe("ovanti-zelmor engine audio", "recvonly", host, port, sample_rate, channels);
}

std::string sdp_in(std::string_view host, std::uint16_t port, std::uint32_t sample_rate, std::uint16_t channels) {
  return describe("ovanti-zelmor rtp input", "sendonly", host, port, sample_rate, channels);
}

}  // namespace zelmor::cmd::rtp
