// This machine's inputs and outputs files: two layers of their own, each a
// TOML file chosen by name from its folder, joined with the machine
// configuration into the one `Config` the hub runs. The shipped texts stand
// in until the named files exist.
//
// A large configuration is parsed once at start: `files::load_blamed_with_log`
// keeps the lossless reading of the machine file (`Loaded::machine_document`),
// which the start hands to `Store::make` (`StoreInit::config_read`) for its
// first rendering and `[oscquery] enabled`; the moved and layer keys are taken
// out of the reader's tree in place when they blank whole lines
// (`keys::strip`, `doc::index_sections`), read again only otherwise; and the
// record reader makes only the configuration's own keys into its JSON
// (`read_toml` with `keys`), so thousands of stray tables are noted, never
// copied.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-zelmor/setup/config/config.hpp"
#include "ovanti-zelmor/setup/config/folders.hpp"
#include "ovanti-zelmor/setup/layers/library.hpp"

namespace zelmor::config::doc {
struct Document;
}

namespace ovanti_toml {
class Document;
}

namespace zelmor::config::files {

using layers::Layer;
using layers::LayerInfo;

// This hub's format of the inputs and outputs files.
inline constexpr std::uint32_t FORMAT = 1;

// "inputs file" or "outputs file".
std::string_view kind_words(Layer layer);

// A plain name that is neither "current" nor "empty".
Result<void> check_name(std::string_view name);

// The folder of a layer's files: `[folders] inputs`/`outputs` (already made
// absolute), else beside the configuration file (for the built-in example,
// beside the user path), else none.
std::optional<Path> dir_for(const ConfigFile& file, const FoldersConfig& absolute_folders, Layer layer);

// The label of a file in messages: its path, or "the shipped {kind words}".
std::string shown(Layer layer, const std::optional<Path>& path);

struct OpenedConfig {
  std::string name;
  std::string text;
  std::vector<std::string> unread;
  std::uint32_t format = FORMAT;
  bool shipped = false;
  bool locked = false;
  Layer layer = Layer::inputs;

  bool operator==(const OpenedConfig&) const = default;

  static Result<OpenedConfig> parse(Layer layer, std::string name, bool shipped, std::string text,
                                    const std::optional<Path>& path);
  static OpenedConfig shipped_as(Layer layer, std::string name);
  std::vector<std::string> warnings() const;
};

Result<OpenedConfig> read(const Path& folder, Layer layer, std::string_view name);
Result<Path> write(const Path& folder, std::string_view name, std::string_view text);
std::vector<LayerInfo> list(const Path& folder, Layer layer);

enum class Blame { config, inputs, outputs };

struct Blamed {
  Blame blame = Blame::config;
  Error error;
  std::optional<Path> path;  // the file to blame, when it exists
};

struct Parts {
  OpenedConfig inputs;
  OpenedConfig outputs;
  std::optional<Path> inputs_dir;
  std::optional<Path> outputs_dir;

  static std::expected<Parts, Blamed> read_blamed(const std::optional<ConfigFile>& file, const Config& config);
  // The running file of a layer; none when it is the shipped text or there
  // is no folder.
  std::optional<Path> path(Layer layer) const;
};

// The machine configuration read leniently: the record and its notes (the
// keys that moved to other files first); an entry holding a value that does
// not read is left out, unnoted, as the start leaves it out.
Result<Loose> machine_read(std::string_view text, std::string_view label);

// The three texts joined into one document: the machine configuration
// without its moved and layer keys, each layer file's tables merged in.
Result<doc::Document> join(std::string_view machine, std::string_view inputs, std::string_view outputs);

std::expected<Config, Blamed> parse_blamed(std::string_view machine_text, std::string_view label,
                                           const Parts& parts);

// The label a layer's messages carry: its running file, or the shipped text.
std::string label_of(const Parts& parts, Layer layer);

struct Loaded {
  Config config;
  Parts parts;
  // The machine configuration's text as read, and its lossless reading
  // (none when it does not read as TOML): the store renders this document
  // for what it writes back instead of parsing a large file once more.
  std::string machine_text;
  std::shared_ptr<ovanti_toml::Document> machine_document;
};

// At start: the joined configuration and the running files, or the file to
// blame. The unread keys of each file are noted once, also in the start log.
std::expected<Loaded, Blamed> load_blamed_with_log(const ConfigFile& file, const std::optional<Path>& start_log);

// The configuration as start-up loads it (without a start log), each entry
// that does not read left out.
Result<Config> from_file(const ConfigFile& file);

}  // namespace zelmor::config::files
