/*
 * Groups consecutive messages greedily into bundles. bundle_into computes the whole size first,
 * then writes the header and the length-prefixed messages through one moving pointer. pack_into
 * keeps a pending range with its size and hands it to bundle_into once the next message would not
 * fit. pack and bundle_bytes run the same code on a fresh buffer.
 */
#include "ovanti-zelmor/osc/bundles/bundles.hpp"

#include <cstring>

namespace zelmor::bundles {

namespace {
// "#bundle", its NUL and the time tag.
constexpr std::size_t header_size = 16;
constexpr std::size_t element_overhead = 4;
}  // namespace

Bytes bundle_bytes(std::span<const Bytes> messages) {
  Bytes out;
  bundle_into(messages, out);
  return out;
}

void bundle_into(std::span<const Bytes> messages, Bytes& out) {
  std::size_t size = header_size;
  for (const Bytes& m : messages) size += element_overhead + m.size();

  out.resize(size);
  std::uint8_t* p = out.data();
  static constexpr std::uint8_t header[header_size] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1};
  std::memcpy(p, header, header_size);
  p += header_size;
  for (const Bytes& m : messages) {
    auto n = static_cast<std::uint32_t>(m.size());
    // The length is written big-endian: 300 becomes 0, 0, 1, 44.
    p[0] = static_cast<std::uint8_t>(n >> 24);
    p[1] = static_cast<std::uint8_t>(n >> 16);
    p[2] = static_cast<std::uint8_t>(n >> 8);
    p[3] = static_cast<std::uint8_t>(n);
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (!m.empty()) std::memcpy(p + element_overhead, m.data(), m.size());
    p += element_overhead + m.size();
  }
}

std::vector<Bytes> pack(std::span<const Bytes> messages, std::size_t max) {
  std::vector<Bytes> out;
  out.resize(pack_into(messages, max, out));
  return out;
}

std::size_t pack_into(std::span<const Bytes> messages, std::size_t max, std::vector<Bytes>& out) {
  std::size_t count = 0;
  auto next_datagram = [&]() -> Bytes& {
    if (count == out.size()) out.emplace_back();
    return out[count++];
  };
  // The pending group is messages[first, next), its bundle `size` bytes.
  std::size_t first = 0;
  std::size_t size = header_size;
  auto flush = [&](std::size_t next) {
    if (next > first) bundle_into(messages.subspan(first, next - first), next_datagram());
    size = header_size;
  };
  for (std::size_t i = 0; i < messages.size(); ++i) {
    std::size_t n = messages[i].size();
    // With max 1200, two 576-byte messages make 16 + 580 + 580 = 1176; a 24-byte third would need
    // 1204, so the pair is flushed.
    if (i > first && size + element_overhead + n > max) {
      flush(i);
      first = i;
    }
    if (i > first || header_size + element_overhead + n <= max) {
      size += element_overhead + n;
    } else {
      const Bytes& alone = messages[i];
      next_datagram().assign(alone.begin(), alone.end());
      first = i + 1;
    }
  }
  flush(messages.size());
  return count;
}

}  // namespace zelmor::bundles
