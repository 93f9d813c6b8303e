// The setups the plane's benchmarks and the window's run against: a folder
// of the run's own and a hub of many channels, mixes and destinations.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ovanti-zelmor/control_plane/plane/plane.hpp"

namespace zelmor::plane::bench {

namespace fs = std::filesystem;

struct Folder {
  fs::path dir = fs::temp_directory_path() / ("plane-bench-" + std::to_string(::getpid()));
  Folder() {
    fs::create_directories(dir);
    std::ofstream(dir / "zelmor.toml") << "[sync]\nsignal_delay_ms = 0\n";
  }
  ~Folder() { fs::remove_all(dir); }
};

// A refused call stops the bench: timing refusals would measure the wrong path.
template <class R>
inline void must_succeed(const R& result, const char* what) {
  if (result) return;
  std::fprintf(stderr, "%s refused: %s\n", what, result.error().message.c_str());
  std::exit(1);
}

// `channels` audio inputs, `main` and `mixes - 1` mixes of their own, each
// hearing every channel, and `dests` destinations.
inline StoreInit init(const fs::path& config, int mixes, int channels, int dests = 0) {
  zelmor::config::Config c;
  zelmor::config::InputConfig local;
  local.name = "local";
  for (int i = 0; i < channels; ++i) {
    zelmor::config::ChannelConfig ch;
    ch.name = "ch" + std::to_string(i);
    ch.kind = zelmor::config::InputKind::audio;
    ch.source = "Interface in " + std::to_string(i + 1);
    local.channel.push_back(std::move(ch));
  }
  c.input.push_back(std::move(local));
  for (int m = 0; m < mixes; ++m) {
    zelmor::config::MixConfig mix;
    mix.name = m == 0 ? "main" : "mix" + std::to_string(m);
    for (int i = 0; i < channels; ++i) mix.gains["ch" + std::to_string(i)] = 0.8F;
    c.mix.push_back(std::move(mix));
  }
  for (int d = 0; d < dests; ++d) {
    zelmor::config::DestConfig dest;
    dest.name = "dest" + std::to_string(d);
    dest.host = "10.0.0." + std::to_string(d + 1);
    dest.port = static_cast<std::uint16_t>(9000 + d);
    dest.filter = {"/zelmor/", "/ext/", "-/zelmor/hub/"};
    if (d % 4 == 0) dest.rtp_port = static_cast<std::uint16_t>(5000 + d);
    c.dest.push_back(std::move(dest));
  }
  StoreInit out;
  out.sync = Sync::from_config(c);
  out.setup = Setup::from_config(c);
  out.config = zelmor::config::ConfigFile{config, std::nullopt, zelmor::config::Source::CommandLine};
  return out;
}

}  // namespace zelmor::plane::bench
