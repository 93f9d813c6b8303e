// Measurement messages: a ping carries the pinger's clock, the pong adds the
// responder's session time, and each answered ping gives one sample of the
// offset between the two.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ovanti-link/wire.hpp"

namespace ovanti_link::measure {

inline constexpr std::uint8_t kPing = 1;
inline constexpr std::uint8_t kPong = 2;
// The longest round trip that still gives a sample.
inline constexpr std::uint64_t kMaxRoundTrip = 50'000;

wire::Bytes ping(std::int64_t t);
// The answer to a ping; nothing for anything else, a pong included.
std::optional<wire::Bytes> pong(std::span<const std::uint8_t> received, const wire::NodeId& session,
                                std::int64_t session_time);
std::optional<std::int64_t> sample(std::span<const std::uint8_t> received, const wire::NodeId& session,
                                   std::int64_t t_send, std::int64_t t_recv);
// The ping time a well-formed measurement message carries, if any.
std::optional<std::int64_t> ping_time(std::span<const std::uint8_t> received);

// A burst with fewer answered pings than this fails.
inline constexpr std::size_t kMinSamples = 5;
// The middle sample, or the two middle ones halved toward zero; nothing when empty.
std::optional<std::int64_t> median(std::vector<std::int64_t> samples);

}  // namespace ovanti_link::measure
