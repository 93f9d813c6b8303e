// The host library's own settings file, `config.toml` in its data folder:
// extra plug-in folders per format and a presets folder.
//
//   [plugins]
//   clap = ["~/dev/clap"]
//   vst3 = []
//   [presets]
//   directory = "~/presets"
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "halvo-host/host.hpp"

namespace halvo_host::config {

struct PluginDirs {
  std::vector<std::string> clap;
  std::vector<std::string> vst3;
  bool operator==(const PluginDirs&) const = default;
};

struct PresetSettings {
  std::optional<std::string> directory;  // read and kept; nothing uses it
  bool operator==(const PresetSettings&) const = default;
};

struct Config {
  PluginDirs plugins;
  PresetSettings presets;

  // Missing or unreadable: the defaults, silently. Not this structure (a key
  // given twice, a folder that is not a text): the defaults and a warning.
  static Config load_from(const std::filesystem::path& path);
  bool operator==(const Config&) const = default;
};

// The library's data folder: `$XDG_DATA_HOME/halvo` (an absolute
// XDG_DATA_HOME only), else `$HOME/.local/share/halvo`; none without either.
std::optional<std::filesystem::path> data_dir();

// `HALVO_CONFIG` as it is when set, else `config.toml` in `data_dir()`.
std::optional<std::filesystem::path> config_path();

// The folders searched for one format, in order: the user's own folder
// (`~/.clap`, `~/.vst3`) when HOME is set, the system's (`/usr/lib/clap`,
// `/usr/lib/vst3`), then the configured ones, with a leading "~" component
// put below HOME. A folder met twice is searched once, where it came first.
std::vector<std::filesystem::path> search_paths_for(const Config& config, host::PluginFormat format);

}  // namespace halvo_host::config
