// A hub built from a configuration held in memory: one local channel, one
// OSC destination, a controller and an NDI cap, with the store made from
// it as `--config` would (a configuration file only when a path is given).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "ovanti-zelmor/control_plane/plane/exec.hpp"

namespace zelmor::plane::setup_hub {

namespace fs = std::filesystem;


inline config::Config hub_config() {
  config::Config c;
  config::InputConfig local;
  local.name = "local";
  config::ChannelConfig mic;
  mic.name = "mic";
  mic.kind = config::InputKind::audio;
  mic.source = "Interface in 1";
  local.channel.push_back(mic);
  c.input.push_back(local);
  config::DestConfig td;
  td.name = "td";
  td.port = 9000;
  c.dest.push_back(td);
  c.controller.push_back({"knobs", config::Encoders::absolute});
  c.ndi.max_fps = 60;
  return c;
}

inline std::unique_ptr<Store> store_for(const config::Config& c, std::optional<fs::path> path = std::nullopt) {
  StoreInit init;
  init.sync = Sync::from_config(c);
  init.setup = Setup::from_config(c);
  if (path) init.config = config::ConfigFile{*path, std::nullopt, config::Source::CommandLine};
  return Store::make(std::move(init));
}

}  // namespace zelmor::plane::setup_hub
