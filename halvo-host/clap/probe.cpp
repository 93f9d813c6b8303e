#include "halvo-host/clap/probe.hpp"

#include <fmt/format.h>

#include "halvo-host/clap/entry.hpp"
#include "halvo-host/loadable.hpp"
#include "ovanti-base/utf8.hpp"

namespace halvo_host::clap::probe {

namespace {
std::optional<std::string> text(const char* s) {
  if (s == nullptr) return std::nullopt;
  return ovanti_base::utf8::lossy(s);
}
}  // namespace

halvo_host::host::Result<std::vector<halvo_host::host::PluginDescriptor>> probe(
    const std::filesystem::path& path) {
  auto loaded = entry::load(path);
  if (!loaded)
    return std::unexpected(
        halvo_host::host::HostError::load(loadable::naming(path.string(), loaded.error())));
  const clap_plugin_factory_t* factory = (*loaded)->plugin_factory();
  if (factory == nullptr)
    return std::unexpected(
        halvo_host::host::HostError::load(fmt::format("{}: no plugin factory", path.string())));
  std::vector<halvo_host::host::PluginDescriptor> out;
  const std::uint32_t n = factory->get_plugin_count != nullptr ? factory->get_plugin_count(factory) : 0;
  for (std::uint32_t i = 0; i < n && factory->get_plugin_descriptor != nullptr; ++i) {
    const clap_plugin_descriptor_t* d = factory->get_plugin_descriptor(factory, i);
    if (d == nullptr || d->id == nullptr) continue;
    const std::string_view id(d->id);
    if (ovanti_base::utf8::invalid_at(id) != std::string_view::npos) continue;
    out.push_back(halvo_host::host::PluginDescriptor{std::string(id), text(d->name), text(d->vendor),
                                                     text(d->version)});
  }
  return out;
}

}  // namespace halvo_host::clap::probe
