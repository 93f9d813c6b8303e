#include "halvo-host/replica.hpp"

#include "halvo-host/clap/instance.hpp"
#include "halvo-host/vst3/instance.hpp"

namespace halvo_host::replica {

Replica Replica::of(Origin origin, host::PluginInstance& instance,
                    std::optional<std::vector<std::uint8_t>> controller_state,
                    std::vector<std::pair<std::uint32_t, double>> params) {
  Replica r{std::move(origin), std::nullopt, std::move(controller_state), {}};
  if (auto state = instance.save_state()) {
    r.state = std::move(*state);
    r.params = std::move(params);
    return r;
  }
  for (const auto& p : instance.params()) {
    if (p.read_only) continue;
    if (auto v = instance.param_value(p.id)) r.params.emplace_back(p.id, *v);
  }
  return r;
}

namespace {

host::Result<std::unique_ptr<host::PluginInstance>> load_vst3(const File& f, const Replica& replica) {
  auto made = vst3::instance::Vst3PluginInstance::load(f.path, f.id);
  if (!made) return std::unexpected(std::move(made.error()));
  if (replica.state) {
    if (auto loaded = (*made)->load_state(*replica.state); !loaded) return std::unexpected(loaded.error());
  }
  if (replica.controller_state) {
    if (auto loaded = (*made)->load_controller_state(*replica.controller_state); !loaded)
      return std::unexpected(loaded.error());
  }
  return std::unique_ptr<host::PluginInstance>(std::move(*made));
}

host::Result<std::unique_ptr<host::PluginInstance>> load_clap(const Replica& replica) {
  host::Result<std::unique_ptr<clap::instance::ClapPluginInstance>> made = std::unexpected(host::HostError{});
  if (const auto* s = std::get_if<Static>(&replica.origin)) {
    if (s->make == nullptr) return std::unexpected(host::HostError::load("built-in plugin has no maker"));
    made = s->make(s->id);
  } else {
    const auto& f = std::get<File>(replica.origin);
    made = clap::instance::ClapPluginInstance::load(f.path, f.id);
  }
  if (!made) return std::unexpected(std::move(made.error()));
  if (replica.state) {
    if (auto loaded = (*made)->load_state(*replica.state); !loaded) return std::unexpected(loaded.error());
  }
  return std::unique_ptr<host::PluginInstance>(std::move(*made));
}

}  // namespace

host::Result<std::unique_ptr<host::PluginInstance>> Replica::load(Replica replica) {
  const auto* f = std::get_if<File>(&replica.origin);
  auto made =
      f != nullptr && f->format == host::PluginFormat::Vst3 ? load_vst3(*f, replica) : load_clap(replica);
  if (!made) return std::unexpected(std::move(made.error()));
  std::unique_ptr<host::PluginInstance> instance = std::move(*made);
  for (const auto& [id, value] : replica.params) {
    if (auto set = instance->set_param(id, value); !set) return std::unexpected(set.error());
  }
  return instance;
}

}  // namespace halvo_host::replica
