// The store's start for tests: a hub with one audio input, "mic", at unity
// in `main`, its configuration file at `path`.
#pragma once

#include <filesystem>

#include <gtest/gtest.h>

#include "ovanti-zelmor/setup/config/config.hpp"
#include "ovanti-zelmor/setup/config/files.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"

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

// A store's start from the user configuration file at `path`, read as the
// hub reads it, with its inputs and outputs files beside it.
inline StoreInit user_init(const std::filesystem::path& path, config::Config* read_config = nullptr) {
  const config::ConfigFile file{path, std::nullopt, config::Source::CommandLine};
  auto loaded = config::files::load_blamed_with_log(file, std::nullopt);
  EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().error.to_string());
  StoreInit init;
  if (!loaded) return init;
  if (read_config != nullptr) *read_config = loaded->config;
  init.sync = Sync::from_config(loaded->config);
  init.setup = Setup::from_config(loaded->config);
  init.setup.parts = loaded->parts;
  init.config = file;
  return init;
}

}  // namespace zelmor::plane::testing
