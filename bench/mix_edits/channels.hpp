// The setup the mix benchmarks edit: `channels` audio channels of this
// machine's "local" input, all in `main` at 0.8.
#pragma once

#include <string>

#include "ovanti-zelmor/setup/config/config.hpp"

namespace zelmor::bench {

inline config::Config audio_channels(int channels) {
  config::Config c;
  c.osc.listen_port = 0;
  config::InputConfig local;
  local.name = "local";
  for (int i = 0; i < channels; ++i) {
    config::ChannelConfig ch;
    ch.name = "ch" + std::to_string(i);
    ch.kind = config::InputKind::audio;
    ch.source = "Interface in " + std::to_string(i + 1);
    local.channel.push_back(std::move(ch));
  }
  c.input.push_back(std::move(local));
  config::MixConfig main;
  main.name = "main";
  for (int i = 0; i < channels; ++i) main.gains["ch" + std::to_string(i)] = 0.8F;
  c.mix.push_back(std::move(main));
  return c;
}

}  // namespace zelmor::bench
