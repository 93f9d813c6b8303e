// What it takes to make an instance again, on another thread, in the same
// state: where it came from, its saved state, and parameter values.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "halvo-host/host.hpp"

namespace halvo_host::clap::instance {
class ClapPluginInstance;
}

namespace halvo_host::replica {

// A plug-in file and the class inside it.
struct File {
  std::filesystem::path path;
  std::string id;
  host::PluginFormat format = host::PluginFormat::Clap;
  bool operator==(const File&) const = default;
};

using MakeClap = host::Result<std::unique_ptr<clap::instance::ClapPluginInstance>> (*)(std::string_view id);

// A CLAP plug-in built into the program: `make` gives a new instance of `id`.
struct Static {
  std::string id;
  MakeClap make = nullptr;
  bool operator==(const Static&) const = default;
};

using Origin = std::variant<File, Static>;

struct Replica {
  Origin origin;
  std::optional<std::vector<std::uint8_t>> state;
  std::optional<std::vector<std::uint8_t>> controller_state;  // VST3 only
  std::vector<std::pair<std::uint32_t, double>> params;       // set after re-creation

  // Reads `instance`: its saved state, or, when saving fails, the values of
  // every parameter that is not read-only (in place of `params`).
  static Replica of(Origin origin, host::PluginInstance& instance,
                    std::optional<std::vector<std::uint8_t>> controller_state,
                    std::vector<std::pair<std::uint32_t, double>> params);

  // A new, inactive instance in the replica's state, made on the calling
  // thread, which is to own it.
  static host::Result<std::unique_ptr<host::PluginInstance>> load(Replica replica);
};

}  // namespace halvo_host::replica
