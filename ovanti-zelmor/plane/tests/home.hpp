// A store started the way a user's `--config` starts it, in a temporary
// folder of its own: the configuration and this machine's files are read
// from there, and every folder a test adds (vibes, routings, mapping sets)
// lives beside them and goes with the folder.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "ovanti-zelmor/config/files.hpp"
#include "ovanti-zelmor/plane/store.hpp"

namespace zelmor::plane::testing {

inline std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The answer of a call that must succeed, or a failure naming its refusal.
template <class T>
T ok(std::expected<T, ApiError> r) {
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
  return r ? std::move(*r) : T{};
}

inline void ok(std::expected<void, ApiError> r) {
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
}

// The refusal of a call that must be refused.
template <class T>
ApiError refused(std::expected<T, ApiError> r) {
  EXPECT_FALSE(r.has_value());
  return r ? ApiError::failed("") : r.error();
}

// This machine's inputs file with the one channel given (its keys, one a
// line) on the local hub.
inline std::string local_inputs(std::string_view channel) {
  return "format = 1\n\n[[input]]\nname = \"local\"\n\n[[input.channel]]\n" + std::string(channel);
}

// ... with one audio channel, "mic".
inline const std::string kMicInputs =
    local_inputs("name = \"mic\"\nkind = \"audio\"\nsource = \"Built-in Microphone\"\n");

class TempHome {
 public:
  // The configuration starts as `config`; `prefix` names the folder.
  TempHome(std::string_view prefix, const std::string& config)
      : dir(std::filesystem::temp_directory_path() /
            (std::string(prefix) + "-" + std::to_string(::getpid()) + "-" +
             std::to_string(reinterpret_cast<std::uintptr_t>(this)))) {
    std::filesystem::create_directories(dir);
    write(config_path(), config);
  }
  ~TempHome() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  std::filesystem::path config_path() const { return dir / "zelmor.toml"; }

  // What the store starts from, as read from the configuration now; the
  // configuration read goes to `read_config` when one is given.
  StoreInit init(config::Config* read_config = nullptr) const {
    const config::ConfigFile file{config_path(), std::nullopt, config::Source::CommandLine};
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

  const std::filesystem::path dir;
};

}  // namespace zelmor::plane::testing
