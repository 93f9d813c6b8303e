#include "ovanti-zelmor/cmd/rtp.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>

namespace zelmor::cmd::rtp {

std::optional<Packet> parse(std::span<const std::uint8_t> d) {
  if (d.size() < 12 || d.size() % 2 != 0 || d[0] != 0x80) return std::nullopt;
  Packet p;
  p.payload_type = d[1] & 0x7f;
  p.sequence = static_cast<std::uint16_t>(d[2] << 8 | d[3]);
  p.timestamp = std::uint32_t(d[4]) << 24 | std::uint32_t(d[5]) << 16 | std::uint32_t(d[6]) << 8 | d[7];
  p.ssrc = std::uint32_t(d[8]) << 24 | std::uint32_t(d[9]) << 16 | std::uint32_t(d[10]) << 8 | d[11];
  for (std::size_t i = 12; i + 1 < d.size(); i += 2) {
    auto sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(d[i] << 8 | d[i + 1]));
    p.samples.push_back(static_cast<float>(sample) / 32767.0f);
  }
  return p;
}

double Jitter::arrived(double arrival_seconds, std::uint32_t timestamp) {
  double transit = arrival_seconds * rate_ - static_cast<double>(timestamp);
  if (previous_transit_) {
    double d = std::abs(transit - *previous_transit_);
    if (d > 2147483648.0) d = std::abs(d - 4294967296.0);  // the timestamp wrapped
    jitter_ += (d - jitter_) / 16;
  }
  previous_transit_ = transit;
  return jitter_ / rate_ * 1000;
}

std::optional<double> StreamClock::rate(std::uint8_t payload_type, std::uint32_t timestamp, double arrival_seconds) {
  if (payload_type == 10 || payload_type == 11) return 44100.0;
  if (!first_) {
    first_ = {timestamp, arrival_seconds};
    return std::nullopt;
  }
  double elapsed = arrival_seconds - first_->second;
  if (elapsed < 0.25) return std::nullopt;
  double measured = static_cast<double>(static_cast<std::uint32_t>(timestamp - first_->first)) / elapsed;
  constexpr std::array<double, 11> usual{8000, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000, 176400, 192000};
  double best = usual[0];
  for (double r : usual) {
    if (std::abs(std::log(r / measured)) < std::abs(std::log(best / measured))) best = r;
  }
  return best;
}

namespace {
std::string describe(std::string_view session, std::string_view direction, std::string_view host, std::uint16_t port,
                     std::uint32_t rate, std::uint16_t channels) {
  std::string_view family = host.find(':') != std::string_view::npos ? "IP6" : "IP4";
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
