// The store's start for tests: a hub with one audio input, "mic", at unity
// in `main`, its configuration file at `path`.
#pragma once

#include <filesystem>

#include "ovanti-zelmor/config/config.hpp"
#include "ovanti-zelmor/plane/store.hpp"

namespace zelmor::plane::testing {

inline config::Config mic_config() {
  config::Config config;
  config::MixConfig main;
  main.name = "main";
  main.gains = {{"mic", 1.0F}};
  config.mix.push_back(main);
  config::InputConfig local;
  local.name = "local";
  config::ChannelConfig mic;
  mic.name = "mic";
  mic.kind = config::InputKind::audio;
  mic.source = "Built-in Microphone";
  local.channel.push_back(mic);
  config.input.push_back(local);
  return config;
}

inline StoreInit mic_init(const std::filesystem::path& path,
                          config::Source source = config::Source::CommandLine) {
  StoreInit init;
  const config::Config config = mic_config();
  init.sync = Sync::from_config(config);
  init.setup = Setup::from_config(config);
  init.config = config::ConfigFile{path, std::nullopt, source};
  return init;
}

}  // namespace zelmor::plane::testing
