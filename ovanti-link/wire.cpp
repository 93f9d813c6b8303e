#include "ovanti-link/wire.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "ovanti-base/siphash.hpp"

namespace ovanti_link::wire {

namespace {

constexpr std::uint8_t kDiscoveryMagic[8] = {'_', 'a', 's', 'd', 'p', '_', 'v', 1};
constexpr std::uint8_t kMeasurementMagic[8] = {'_', 'l', 'i', 'n', 'k', '_', 'v', 1};

void put_u32(Bytes& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(std::uint8_t(v >> s));
}
void put_i64(Bytes& out, std::int64_t v) {
  const auto u = static_cast<std::uint64_t>(v);
  for (int s = 56; s >= 0; s -= 8) out.push_back(std::uint8_t(u >> s));
}
std::uint32_t get_u32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
std::int64_t get_i64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return static_cast<std::int64_t>(v);
}

void put_entry(Bytes& out, std::uint32_t k, std::uint32_t length) {
  put_u32(out, k);
  put_u32(out, length);
}

using ovanti_base::SipHash13;

struct ThreadKeys {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
  ThreadKeys() {
    std::uint64_t keys[2] = {0, 0};
    if (getrandom(keys, sizeof keys, 0) != static_cast<ssize_t>(sizeof keys)) {
      // Without the system's source the clock's low bits still keep peers apart.
      keys[0] = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
      keys[1] = keys[0] * 0x9e3779b97f4a7c15ULL;
    }
    k0 = keys[0];
    k1 = keys[1];
  }
};

}  // namespace

NodeId NodeId::random() {
  thread_local ThreadKeys keys;
  SipHash13 hasher(keys.k0++, keys.k1);
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  std::uint8_t wall[16] = {};
  auto n = static_cast<unsigned __int128>(nanos);
  for (auto& b : wall) {
    b = std::uint8_t(n);
    n >>= 8;
  }
  hasher.write(wall, sizeof wall);
  const auto pid = static_cast<std::uint32_t>(getpid());
  const std::uint8_t pid_bytes[4] = {std::uint8_t(pid), std::uint8_t(pid >> 8), std::uint8_t(pid >> 16),
                                     std::uint8_t(pid >> 24)};
  hasher.write(pid_bytes, 4);
  std::uint64_t h = hasher.finish();
  NodeId id;
  for (auto& b : id.bytes) {
    b = std::uint8_t(33 + h % 94);
    h /= 94;
  }
  return id;
}

std::string NodeId::text() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    if (b >= 33 && b <= 126) {
      out.push_back(static_cast<char>(b));
    } else {
      out += "\\x";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

void encode_payload(const std::vector<Entry>& entries, Bytes& out) {
  for (const Entry& e : entries) {
    std::visit(
        [&out](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, entry::Timeline>) {
            put_entry(out, key("tmln"), 24);
            put_i64(out, v.value.micros_per_beat);
            put_i64(out, v.value.beat_origin);
            put_i64(out, v.value.time_origin);
          } else if constexpr (std::is_same_v<T, entry::Session>) {
            put_entry(out, key("sess"), 8);
            out.insert(out.end(), v.value.bytes.begin(), v.value.bytes.end());
          } else if constexpr (std::is_same_v<T, entry::Endpoint>) {
            put_entry(out, key("mep4"), 6);
            out.insert(out.end(), v.value.address.begin(), v.value.address.end());
            out.push_back(std::uint8_t(v.value.port >> 8));
            out.push_back(std::uint8_t(v.value.port));
          } else if constexpr (std::is_same_v<T, entry::StartStop>) {
            put_entry(out, key("stst"), 17);
            out.push_back(v.value.playing ? 1 : 0);
            put_i64(out, v.value.beats);
            put_i64(out, v.value.time);
          } else if constexpr (std::is_same_v<T, entry::PingTime>) {
            put_entry(out, key("__ht"), 8);
            put_i64(out, v.value);
          } else if constexpr (std::is_same_v<T, entry::SessionTime>) {
            put_entry(out, key("__gt"), 8);
            put_i64(out, v.value);
          } else if constexpr (std::is_same_v<T, entry::PrevSessionTime>) {
            put_entry(out, key("_pgt"), 8);
            put_i64(out, v.value);
          } else {
            put_entry(out, v.key, static_cast<std::uint32_t>(v.value.size()));
            out.insert(out.end(), v.value.begin(), v.value.end());
          }
        },
        e);
  }
}

std::expected<std::vector<Entry>, DecodeError> decode_payload(std::span<const std::uint8_t> bytes) {
  std::vector<Entry> entries;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 8) return std::unexpected(DecodeError{0});
    const std::uint32_t k = get_u32(&bytes[at]);
    const std::uint32_t n = get_u32(&bytes[at + 4]);
    at += 8;
    if (n > bytes.size() - at) return std::unexpected(DecodeError{k});
    const std::uint8_t* v = bytes.data() + at;
    if (k == key("tmln") && n == 24) {
      entries.emplace_back(entry::Timeline{{get_i64(v), get_i64(v + 8), get_i64(v + 16)}});
    } else if (k == key("sess") && n == 8) {
      NodeId id;
      std::memcpy(id.bytes.data(), v, 8);
      entries.emplace_back(entry::Session{id});
    } else if (k == key("mep4") && n == 6) {
      Endpoint4 ep;
      std::memcpy(ep.address.data(), v, 4);
      ep.port = static_cast<std::uint16_t>((v[4] << 8) | v[5]);
      entries.emplace_back(entry::Endpoint{ep});
    } else if (k == key("stst") && n == 17) {
      entries.emplace_back(entry::StartStop{{v[0] != 0, get_i64(v + 1), get_i64(v + 9)}});
    } else if (k == key("__ht") && n == 8) {
      entries.emplace_back(entry::PingTime{get_i64(v)});
    } else if (k == key("__gt") && n == 8) {
      entries.emplace_back(entry::SessionTime{get_i64(v)});
    } else if (k == key("_pgt") && n == 8) {
      entries.emplace_back(entry::PrevSessionTime{get_i64(v)});
    } else {
      entries.emplace_back(entry::Unknown{k, Bytes(v, v + n)});
    }
    at += n;
  }
  return entries;
}

Bytes Discovery::encode() const {
  Bytes out(kDiscoveryMagic, kDiscoveryMagic + 8);
  out.push_back(static_cast<std::uint8_t>(kind));
  out.push_back(ttl);
  out.push_back(std::uint8_t(group >> 8));
  out.push_back(std::uint8_t(group));
  out.insert(out.end(), node.bytes.begin(), node.bytes.end());
  encode_payload(entries, out);
  return out;
}

std::optional<Discovery> Discovery::decode(std::span<const std::uint8_t> d) {
  if (d.size() < kDiscoveryHeader || std::memcmp(d.data(), kDiscoveryMagic, 8) != 0) return std::nullopt;
  if (d[8] < 1 || d[8] > 3) return std::nullopt;
  auto entries = decode_payload(d.subspan(kDiscoveryHeader));
  if (!entries) return std::nullopt;
  Discovery m;
  m.entries = std::move(*entries);
  m.kind = static_cast<Kind>(d[8]);
  m.ttl = d[9];
  m.group = static_cast<std::uint16_t>((d[10] << 8) | d[11]);
  std::memcpy(m.node.bytes.data(), d.data() + 12, 8);
  return m;
}

bool is_measurement(std::span<const std::uint8_t> d) {
  return d.size() >= kMeasurementHeader && std::memcmp(d.data(), kMeasurementMagic, 8) == 0 && (d[8] == 1 || d[8] == 2);
}

Bytes measurement(std::uint8_t kind, const std::vector<Entry>& entries) {
  Bytes out(kMeasurementMagic, kMeasurementMagic + 8);
  out.push_back(kind);
  encode_payload(entries, out);
  return out;
}

}  // namespace ovanti_link::wire
