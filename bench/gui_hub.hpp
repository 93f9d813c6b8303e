// A large hub for the window's benchmarks: 64 channels over 8 inputs (every
// fourth an OSC input), `mixes` mixes each holding every channel, and
// `destinations` destinations over those mixes.
#pragma once

#include <string>

#include "zelmor-api/state/hub.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::bench {

// Builds the hub from the inputs outwards, since the mixes copy the channel ids made first. By
// default that is 64 channels and 8 mixes of 64 gains, 512 in all. `mixes` must be at least 1 when
// there are destinations, as they take a remainder by it.
inline zelmor_api::state::HubState big_hub(int mixes = 8, int destinations = 16) {
  namespace state = zelmor_api::state;
  state::HubState hub;
  for (int i = 0; i < 8; ++i) {
    state::Input input;
    input.name = i == 0 ? "local" : "hub" + std::to_string(i);
    for (int c = 0; c < 8; ++c) {
      state::Channel ch;
      ch.name = "ch" + std::to_string(c);
      // The channel names repeat in each input, so the input's name is what keeps the ids apart.
      ch.id = state::channel_id(input.name, ch.name);
      // Unique over the hub, 0 to 63: input 2, channel 3 gets key 19.
      ch.key = {static_cast<std::uint32_t>(i * 8 + c)};
      ch.source = "Interface \u00b7 hw:" + std::to_string(c);
      if (c % 4 == 3) {
        ch.kind = state::OscKind{};
      } else {
        ch.kind = state::AudioKind{};
      }
      input.channels.push_back(ch);
    }
    hub.inputs.push_back(input);
  }
  for (int m = 0; m < mixes; ++m) {
    state::Mix mix;
    mix.name = m == 0 ? "main" : "mix" + std::to_string(m);
    for (const auto& input : hub.inputs)
      for (const auto& ch : input.channels) mix.gains.push_back({ch.id, 0.5f, false});
    hub.mixes.push_back(mix);
  }
  for (int d = 0; d < destinations; ++d) {
    state::Destination dest;
    dest.name = "dest" + std::to_string(d);
    dest.target.host = "10.0.0." + std::to_string(d % 250);
    // Hosts repeat after 250 destinations, but the port keeps rising, so the pairs stay distinct.
    dest.target.port = static_cast<std::uint16_t>(9000 + d);
    dest.mix = "mix" + std::to_string(d % mixes);
    hub.destinations.push_back(dest);
  }
  return hub;
}

}  // namespace zelmor::bench
