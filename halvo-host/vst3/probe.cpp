#include "halvo-host/vst3/probe.hpp"

#include <cstring>

#include "halvo-host/vst3/module.hpp"
#include "ovanti-base/utf8.hpp"

namespace halvo_host::vst3::probe {

std::string char8_to_string(const char* bytes, std::size_t max) {
  const void* zero = std::memchr(bytes, 0, max);
  const std::size_t n =
      zero != nullptr ? static_cast<std::size_t>(static_cast<const char*>(zero) - bytes) : max;
  return ovanti_base::utf8::lossy(std::string_view(bytes, n));
}

std::string class_id_text(const char* cid) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (int i = 0; i < 16; ++i) {
    const auto b = static_cast<unsigned char>(cid[i]);
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

std::optional<std::array<char, 16>> parse_class_id(std::string_view text) {
  if (text.size() != 32) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::array<char, 16> out{};
  for (std::size_t i = 0; i < 16; ++i) {
    const int hi = digit(text[2 * i]);
    const int lo = digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<char>(hi * 16 + lo);
  }
  return out;
}

halvo_host::host::Result<std::vector<halvo_host::host::PluginDescriptor>> probe(
    const std::filesystem::path& bundle) {
  auto loaded = module::load(bundle);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  auto& factory = loaded->factory;
  std::optional<std::string> vendor;
  abi::PFactoryInfo info{};
  if (factory->getFactoryInfo(&info) == abi::kResultOk) {
    auto v = char8_to_string(info.vendor, sizeof info.vendor);
    if (!v.empty()) vendor = std::move(v);
  }
  std::vector<halvo_host::host::PluginDescriptor> out;
  const std::int32_t n = factory->countClasses();
  for (std::int32_t i = 0; i < n; ++i) {
    abi::PClassInfo c{};
    if (factory->getClassInfo(i, &c) != abi::kResultOk) continue;
    if (char8_to_string(c.category, sizeof c.category) != abi::kAudioEffectClass) continue;
    auto name = char8_to_string(c.name, sizeof c.name);
    out.push_back(halvo_host::host::PluginDescriptor{
        class_id_text(c.cid), name.empty() ? std::nullopt : std::optional(std::move(name)), vendor,
        std::nullopt});
  }
  return out;
}

}  // namespace halvo_host::vst3::probe
