// Where the configuration and the libraries lie: the process environment read
// once, the configuration file in use, and writing new files without ever
// overwriting one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ovanti-base/error.hpp"

namespace zelmor::config {

using Path = std::filesystem::path;
using ovanti_base::Error;
using ovanti_base::Result;

// What the environment says, read once per process. Values are the system's
// bytes as they stand; the rules that use them apply their own checks.
struct Env {
  std::optional<std::string> config_home;  // XDG_CONFIG_HOME, any value
  std::optional<std::string> home;         // HOME, any value
  Path current_dir;                        // the working directory
  std::optional<std::string> music_home;   // XDG_MUSIC_DIR, any value
  std::optional<Path> vibes_override;      // ZELMOR_VIBES_DIR when absolute
  std::optional<Path> routing_override;    // ZELMOR_ROUTING_DIR when absolute
  std::optional<std::string> data_home;    // XDG_DATA_HOME, any value

  // Fails only when the working directory cannot be read.
  static Result<Env> from_process();

  bool operator==(const Env&) const = default;
};

// Where the configuration in use came from.
enum class Source { CommandLine, User, Repo, BuiltIn };

// "--config", "user", "repo" or "built-in".
std::string_view shown(Source source);

// The configuration file in use. For the built-in example `path` is the user
// path when there is one, else empty.
struct ConfigFile {
  Path path;
  std::optional<Path> user;
  Source source = Source::BuiltIn;

  // "<path> (<source>)", or for the built-in example the sentence that says
  // where `config init` writes (or that HOME is unset).
  std::string display() const;

  bool operator==(const ConfigFile&) const = default;
};

// For a configuration whose edits are never written (the repository's file
// or the built-in example), the sentence that tells the user so and what
// keeps them; none for one that keeps its edits.
std::optional<std::string> live_only(const ConfigFile& file);

// The folders derived from the environment; each is absent when its base is.
std::optional<Path> user_path(const Env& env);
std::optional<Path> music_dir(const std::optional<std::string>& xdg_music_dir,
                              const std::optional<std::string>& home);
std::optional<Path> music_dir(const Env& env);
std::optional<Path> takes_dir(const Env& env);
std::optional<Path> clipboard_dir(const Env& env);
std::optional<Path> default_vibes_dir(const Env& env);
std::optional<Path> default_routing_dir(const Env& env);
std::optional<Path> default_shader_library(const Env& env);
std::optional<Path> default_mappings_dir(const Env& env);
// The hub's own data: $XDG_DATA_HOME/ovanti-zelmor (an absolute
// XDG_DATA_HOME only), else ~/.local/share/ovanti-zelmor.
std::optional<Path> data_dir(const Env& env);
// The shaders that ship with the hub, and the installed shader packs
// beside them.
std::optional<Path> standard_shaders_dir(const Env& env);
std::optional<Path> shader_packs_dir(const Env& env);

// The `zelmor.toml` of the working directory or its nearest ancestor.
std::optional<Path> repo_path(const Env& env);

// The environment override, else `folder` as given, else the default.
std::optional<Path> vibes_dir(const Env& env, const std::optional<Path>& folder);
std::optional<Path> routing_dir(const Env& env, const std::optional<Path>& folder);

// The default library folders that the control plane sets its folder
// settings against.
struct FolderDefaults {
  std::optional<Path> vibes;
  std::optional<Path> routing;
  std::optional<Path> mappings;
  std::optional<Path> shaders;
  std::optional<Path> clipboard;
  std::optional<Path> vibes_env;
  std::optional<Path> routing_env;
  std::optional<Path> extra_1;
  std::optional<Path> extra_2;
  std::optional<Path> extra_3;

  bool operator==(const FolderDefaults&) const = default;
};
FolderDefaults folder_defaults(const Env& env);

// The configuration in use, from `--config` (when given) and the
// environment. Never fails and logs nothing.
ConfigFile resolve(const std::optional<Path>& explicit_path, const Env& env);

// The configuration's TOML text.
Result<std::string> text(const ConfigFile& file);

// The file that configuration edits are written to. An example becomes the
// user's own file on the first save (once; later calls return at once).
Result<Path> save_target(ConfigFile& file);

// Creates `path` with `text`, its parent folders first; fails when anything
// is there already. A text that holds the hub's private key is created
// owner-only.
Result<void> write_new(const Path& path, std::string_view text);

// Replaces `path` with `text`: written beside it with the extension
// "toml.saving", then renamed over it. The mode of the file replaced is kept
// (an owner-only file stays owner-only).
Result<void> write_atomic(const Path& path, std::string_view text);

// The largest setup file the hub reads: a configuration, inputs, outputs,
// routing or vibe file is a page of text, and one of tens of megabytes would
// take hundreds at every read and be written whole at every save.
inline constexpr std::uintmax_t kLargestSetupFile = 4'000'000;
// Why a file is too large to read as a setup file; none when it is not.
std::optional<std::string> oversized(const Path& path);

// A whole file's bytes. A refusal is in the system's own words ("No such
// file or directory"), after `context` when one is given; a file over
// `kLargestSetupFile` is refused unread.
Result<std::string> read_file(const Path& path, std::string_view context = {});

// The `format` the file at `path` gives when it is newer than `ours`; none
// when the file is missing, does not parse, or gives no newer format.
std::optional<std::int64_t> newer_format(const Path& path, std::uint32_t ours);

// Refuses to replace `path` when the file there gives a `format` newer than
// `ours`: such a file plays but is never written, since this hub would drop
// what it does not know. A file that is missing or does not parse is no bar.
Result<void> refuse_newer(const Path& path, std::uint32_t ours);

// Whether a configuration text holds the hub's private signing seed, so that
// any copy of it must be owner-only.
bool holds_private_key(std::string_view toml_text);

// `ovanti-zelmor config path`: the line it prints (with its line feed).
std::string path_command(const ConfigFile& file);

}  // namespace zelmor::config
