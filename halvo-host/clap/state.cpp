#include "halvo-host/clap/state.hpp"

#include <algorithm>
#include <cstring>

namespace halvo_host::clap::state {

namespace {

struct Reading {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};

std::int64_t on_write(const clap_ostream_t* stream, const void* buffer, std::uint64_t size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(stream->ctx);
  if (size == 0) return 0;
  if (buffer == nullptr) return -1;
  const auto* b = static_cast<const std::uint8_t*>(buffer);
  out->insert(out->end(), b, b + size);
  return static_cast<std::int64_t>(size);
}

std::int64_t on_read(const clap_istream_t* stream, void* buffer, std::uint64_t size) {
  auto* in = static_cast<Reading*>(stream->ctx);
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, in->bytes.size() - in->at));
  if (n == 0) return 0;
  if (buffer == nullptr) return -1;
  std::memcpy(buffer, in->bytes.data() + in->at, n);
  in->at += n;
  return static_cast<std::int64_t>(n);
}

const clap_plugin_state_t* ext(const ClapPlugin& plugin) {
  const auto* s = plugin.extension<clap_plugin_state_t>(CLAP_EXT_STATE);
  return s != nullptr && s->save != nullptr && s->load != nullptr ? s : nullptr;
}

}  // namespace

halvo_host::host::Result<std::vector<std::uint8_t>> save(const ClapPlugin& plugin) {
  const auto* s = ext(plugin);
  if (s == nullptr)
    return std::unexpected(halvo_host::host::HostError::load("plugin does not support state"));
  std::vector<std::uint8_t> bytes;
  const clap_ostream_t stream{&bytes, on_write};
  if (!s->save(plugin.raw(), &stream)) {
    return std::unexpected(
        halvo_host::host::HostError::load("state save failed: Failed to save plugin state"));
  }
  return bytes;
}

halvo_host::host::Status load(const ClapPlugin& plugin, std::span<const std::uint8_t> bytes) {
  const auto* s = ext(plugin);
  if (s == nullptr)
    return std::unexpected(halvo_host::host::HostError::load("plugin does not support state"));
  Reading reading{bytes, 0};
  const clap_istream_t stream{&reading, on_read};
  if (!s->load(plugin.raw(), &stream)) {
    return std::unexpected(
        halvo_host::host::HostError::load("state load failed: Failed to load plugin state"));
  }
  return {};
}

}  // namespace halvo_host::clap::state
