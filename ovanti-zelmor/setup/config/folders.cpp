/*
 * Turns one snapshot of the environment into the paths the hub uses, then reads and writes the
 * files found there. `Env::from_process` takes the snapshot, and the folder functions derive paths
 * from it without touching the disk; an absent base passes through them as an absent result.
 * `resolve` probes the disk to pick the configuration and records its origin in a `ConfigFile`,
 * which decides how `text` reads it and whether edits may be saved. `save_target` is the one step
 * that changes that record, moving it from an example to the user's own file. `write_new` creates
 * and refuses to replace, while `write_atomic` replaces; both pick permissions by whether the text
 * holds the private key.
 */
#include "ovanti-zelmor/setup/config/folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "ovanti-base/file.hpp"
#include "ovanti-toml/data.hpp"
#include "ovanti-zelmor/setup/config/log.hpp"
#include "ovanti-zelmor/setup/config/shipped.hpp"
#include "ovanti-zelmor/shell/save/save.hpp"

namespace zelmor::config {
namespace fs = std::filesystem;

namespace {

// A variable set to nothing comes back as an empty string, not as absent, so callers have to test
// for both.
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Relative and empty values count as unset, so the caller's fallback applies: XDG_MUSIC_DIR=music
// gives none, and `music_dir` goes on to HOME. The emptiness test must come before the look at the
// first character.
std::optional<Path> absolute_only(const std::optional<std::string>& value) {
  if (value && !value->empty() && (*value)[0] == '/') return Path(*value);
  return std::nullopt;
}

// `name` must be relative, since joining an absolute path would discard the base.
std::optional<Path> below(const std::optional<Path>& base, std::string_view name) {
  if (!base) return std::nullopt;
  return *base / name;
}

// Symbolic links are followed. With the error code nothing is thrown, and a missing or unreachable
// path simply counts as no file.
bool regular_file(const Path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

Error system_error(int err, std::string context) { return Error::from_errno(err).context(std::move(context)); }

// Writes all of `text` to `fd`; gives errno on failure.
int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    // A write may take only part of the text, so the loop goes on with the remainder; one
    // interrupted by a signal before writing anything is tried again.
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

Result<void> create_parents(const Path& path) {
  Path parent = path.parent_path();
  // A bare file name has no parent part, and there is nothing to create. Folders that already
  // exist are no error below.
  if (parent.empty()) return {};
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return std::unexpected(Error::system(ec).context(fmt::format("creating {}", parent.string())));
  return {};
}

}  // namespace

Result<Env> Env::from_process() {
  Env env;
  env.config_home = variable("XDG_CONFIG_HOME");
  env.home = variable("HOME");
  std::error_code ec;
  env.current_dir = fs::current_path(ec);
  if (ec) return std::unexpected(Error::system(ec));
  env.music_home = variable("XDG_MUSIC_DIR");
  // The two overrides are filtered here, while the other variables stay raw until a folder
  // function checks them. Code that finds an override set can therefore use it without another
  // test.
  env.vibes_override = absolute_only(variable("ZELMOR_VIBES_DIR"));
  env.routing_override = absolute_only(variable("ZELMOR_ROUTING_DIR"));
  env.data_home = variable("XDG_DATA_HOME");
  return env;
}

std::string_view shown(Source source) {
  switch (source) {
    case Source::CommandLine: return "--config";
    case Source::User: return "user";
    case Source::Repo: return "repo";
    case Source::BuiltIn: break;
  }
  return "built-in";
}

std::string ConfigFile::display() const {
  // `path` is not shown for the built-in example: `resolve` may have put the user path there
  // although no such file exists.
  if (source == Source::BuiltIn) {
    if (user) return fmt::format("(built-in example; ovanti-zelmor config init writes {})", user->string());
    return "(built-in example; HOME is unset, so no user config)";
  }
  return fmt::format("{} ({})", path.string(), shown(source));
}

std::optional<std::string> live_only(const ConfigFile& file) {
  if (file.source == Source::CommandLine || file.source == Source::User) return std::nullopt;
  const std::string_view what =
      file.source == Source::BuiltIn
          ? "edits to the built-in example apply live only and end when the hub stops"
          : "edits to the repository's zelmor.toml apply live only and leave it as shipped";
  if (!file.user)
    return fmt::format("{}; HOME is unset, so only a hub started with --config keeps them", what);
  return fmt::format("{}; `ovanti-zelmor ctl create_user_config` keeps them from now on", what);
}

std::optional<Path> user_path(const Env& env) {
  std::optional<Path> config_home = absolute_only(env.config_home);
  // HOME is consulted only when XDG_CONFIG_HOME gives no absolute path. With HOME=/home/u the
  // result is /home/u/.config/zelmor/zelmor.toml; with XDG_CONFIG_HOME=/cfg it is
  // /cfg/zelmor/zelmor.toml.
  if (!config_home && env.home && !env.home->empty()) config_home = Path(*env.home) / ".config";
  if (!config_home) return std::nullopt;
  return *config_home / "zelmor" / "zelmor.toml";
}

std::optional<Path> music_dir(const std::optional<std::string>& xdg_music_dir,
                              const std::optional<std::string>& home) {
  std::optional<Path> base = absolute_only(xdg_music_dir);
  if (!base && home && !home->empty()) base = Path(*home) / "Music";
  if (!base) return std::nullopt;
  return *base / "ovanti.audio" / "zelmor";
}

std::optional<Path> music_dir(const Env& env) { return music_dir(env.music_home, env.home); }
std::optional<Path> takes_dir(const Env& env) { return below(music_dir(env), "takes"); }
std::optional<Path> clipboard_dir(const Env& env) { return below(music_dir(env), "clipboard"); }
std::optional<Path> default_vibes_dir(const Env& env) { return below(music_dir(env), "vibes"); }
std::optional<Path> default_routing_dir(const Env& env) { return below(music_dir(env), "routing"); }
std::optional<Path> default_shader_library(const Env& env) { return below(music_dir(env), "shaders"); }

// Mappings lie beside the user configuration, not under the music folder as the other default
// libraries do, so they follow XDG_CONFIG_HOME.
std::optional<Path> default_mappings_dir(const Env& env) {
  std::optional<Path> user = user_path(env);
  if (!user) return std::nullopt;
  return user->parent_path() / "mappings";
}

std::optional<Path> data_dir(const Env& env) {
  std::optional<Path> base = absolute_only(env.data_home);
  if (!base && env.home && !env.home->empty()) base = Path(*env.home) / ".local" / "share";
  if (!base) return std::nullopt;
  return *base / "ovanti-zelmor";
}

std::optional<Path> standard_shaders_dir(const Env& env) {
  return below(data_dir(env), "shaders/standard");
}
std::optional<Path> shader_packs_dir(const Env& env) {
  return below(data_dir(env), "shaders/packs");
}

// Climbs one folder at a time: from /a/b it tries /a/b/zelmor.toml, /a/zelmor.toml, then
// /zelmor.toml. A folder bearing that name is passed over.
std::optional<Path> repo_path(const Env& env) {
  Path dir = env.current_dir;
  while (true) {
    Path candidate = dir / "zelmor.toml";
    if (regular_file(candidate)) return candidate;
    Path parent = dir.parent_path();
    // The root is its own parent, which ends the climb; an empty parent ends it for a relative or
    // empty starting path.
    if (parent.empty() || parent == dir) return std::nullopt;
    dir = parent;
  }
}

std::optional<Path> vibes_dir(const Env& env, const std::optional<Path>& folder) {
  if (env.vibes_override) return env.vibes_override;
  if (folder) return folder;
  return default_vibes_dir(env);
}

std::optional<Path> routing_dir(const Env& env, const std::optional<Path>& folder) {
  if (env.routing_override) return env.routing_override;
  if (folder) return folder;
  return default_routing_dir(env);
}

// The environment overrides are kept apart from the defaults, so a reader can tell which of the
// two is in force.
FolderDefaults folder_defaults(const Env& env) {
  FolderDefaults defaults;
  defaults.vibes = default_vibes_dir(env);
  defaults.routing = default_routing_dir(env);
  defaults.mappings = default_mappings_dir(env);
  defaults.shaders = default_shader_library(env);
  defaults.clipboard = clipboard_dir(env);
  defaults.vibes_env = env.vibes_override;
  defaults.routing_env = env.routing_override;
  return defaults;
}

// Without an explicit path the order is user file, repository file, built-in example. An explicit
// path is accepted without checking that it exists; a missing one fails later, when `text` reads
// it.
ConfigFile resolve(const std::optional<Path>& explicit_path, const Env& env) {
  ConfigFile file;
  file.user = user_path(env);
  if (!explicit_path) {
    if (file.user && regular_file(*file.user)) {
      file.path = *file.user;
      file.source = Source::User;
    } else if (std::optional<Path> repo = repo_path(env)) {
      file.path = *repo;
      file.source = Source::Repo;
    } else {
      file.path = file.user.value_or(Path());
      file.source = Source::BuiltIn;
    }
    return file;
  }
  file.path = *explicit_path;
  file.source = Source::CommandLine;
  // Naming the repository's own file with --config still makes it a repository source, so
  // `live_only` and `save_target` keep edits out of it.
  if (std::optional<Path> repo = repo_path(env)) {
    // A relative --config is taken from the working directory the
    // environment was read in.
    Path given = explicit_path->is_absolute() ? *explicit_path : env.current_dir / *explicit_path;
    std::error_code a, b;
    Path given_canonical = fs::canonical(given, a);
    Path repo_canonical = fs::canonical(*repo, b);
    // Canonical paths resolve links and "..", so different spellings of one file match. If either
    // cannot be resolved, as with a missing file, the source stays the command line.
    if (!a && !b && given_canonical == repo_canonical) file.source = Source::Repo;
  }
  return file;
}

std::optional<std::string> oversized(const Path& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  // A size that cannot be had is not a refusal here: the read that follows then reports the real
  // error. Exactly 4,000,000 bytes still passes, while 5,300,000 gives "it is 5.3 MB".
  if (ec || size <= kLargestSetupFile) return std::nullopt;
  return fmt::format("it is {:.1f} MB, and a setup file over {} MB is not read", static_cast<double>(size) / 1e6,
                     kLargestSetupFile / 1'000'000);
}

Result<std::string> read_file(const Path& path, std::string_view context) {
  if (std::optional<std::string> over = oversized(path)) {
    return std::unexpected(Error(fmt::format("{}: {}; it is left as it is", path.string(), *over)));
  }
  auto text = ovanti_base::read_all(path);
  if (!text && !context.empty()) return std::unexpected(std::move(text.error()).context(std::string(context)));
  return text;
}

Result<std::string> text(const ConfigFile& file) {
  if (file.source == Source::BuiltIn) return std::string(shipped::config());
  return read_file(file.path, fmt::format("reading config {}", file.path.string()));
}

Result<Path> save_target(ConfigFile& file) {
  if (file.source == Source::CommandLine || file.source == Source::User) return file.path;
  if (!file.user) return std::unexpected(Error("no user config path (HOME unset); start with --config"));
  const Path user = *file.user;
  struct stat st {};
  // `lstat` does not follow links, so even a dangling link at the user path counts as something
  // being there.
  if (::lstat(user.c_str(), &st) == 0) {
    return std::unexpected(
        Error(fmt::format("{}: appeared after the hub started; restart the hub to use it", user.string())));
  }
  std::string copy;
  if (file.source == Source::BuiltIn) {
    copy = std::string(shipped::config());
  } else {
    Result<std::string> read = read_file(file.path, fmt::format("reading config {}", file.path.string()));
    if (!read) return std::unexpected(read.error());
    copy = std::move(*read);
  }
  // `file` is changed only after the copy is written, so a failed save leaves it on the example
  // and a later call can try again.
  if (Result<void> written = write_new(user, copy); !written) return std::unexpected(written.error());
  // Logged before `source` changes, because the message names the example that was copied.
  log_info(fmt::format("config: the {} example stays as shipped; edits go to {}", shown(file.source), user.string()));
  file.path = user;
  file.source = Source::User;
  log_info(fmt::format("config: {}", file.display()));
  return file.path;
}

bool holds_private_key(std::string_view toml_text) {
  // Any line that assigns a key named `key` counts: a false alarm only makes
  // a copy owner-only, a miss would leave the seed readable.
  std::size_t pos = 0;
  // `<=` lets a last line without a line feed, or an empty text, pass through once; `end + 1` then
  // moves past the size and ends the loop.
  while (pos <= toml_text.size()) {
    std::size_t end = toml_text.find('\n', pos);
    if (end == std::string_view::npos) end = toml_text.size();
    std::string_view line = toml_text.substr(pos, end - pos);
    std::size_t start = line.find_first_not_of(" \t");
    if (start != std::string_view::npos) {
      line.remove_prefix(start);
      for (std::string_view head : {std::string_view("key"), std::string_view("mesh.key"), std::string_view("\"key\"")}) {
        if (line.starts_with(head)) {
          std::string_view rest = line.substr(head.size());
          std::size_t next = rest.find_first_not_of(" \t");
          // The equals sign must follow the name directly or after blanks: `key = "x"` counts,
          // `keys = 1` does not, as an "s" comes next.
          if (next != std::string_view::npos && rest[next] == '=') return true;
        }
      }
      // Catches the inline form, such as `mesh = { key = "x" }`, where the line does not begin
      // with the key.
      if (line.find("key") != std::string_view::npos && line.find('{') != std::string_view::npos &&
          line.find("mesh") != std::string_view::npos) {
        return true;
      }
    }
    pos = end + 1;
  }
  return false;
}

Result<void> write_new(const Path& path, std::string_view text) {
  if (Result<void> parents = create_parents(path); !parents) return parents;
  const mode_t mode = holds_private_key(text) ? 0600 : 0666;
  // Built before the file is opened, so that formatting cannot disturb `errno` between a failed
  // call and its report.
  const std::string context = fmt::format("writing {}", path.string());
  // O_EXCL makes the existence check and the creation one step, so a file that appears after the
  // check in `save_target` is refused, not overwritten. The process umask still narrows the mode.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(system_error(errno, context));
  int err = write_all(fd, text);
  // Closing can report a delayed write failure, but an earlier error from writing takes
  // precedence.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return std::unexpected(system_error(err, context));
  return {};
}

Result<void> write_atomic(const Path& path, std::string_view text) {
  // The seed of the hub's signing key never stands readable by others.
  const bool secret = holds_private_key(text);
  return save::write_atomic(path, text, secret ? 0600 : 0644, secret ? 0700 : 07777);
}

std::optional<std::int64_t> newer_format(const Path& path, std::uint32_t ours) {
  Result<std::string> old = read_file(path);
  if (!old) return std::nullopt;
  Result<ovanti_toml::data::Table> table = ovanti_toml::data::read(*old);
  if (!table) return std::nullopt;
  const ovanti_toml::data::Value* format = table->get("format");
  const std::int64_t* written = format ? format->as_integer() : nullptr;
  // With `ours` at 1, a file giving 2 returns 2, and one giving 1 returns none. The comparison is
  // made in 64 signed bits, so a negative format is simply older.
  if (!written || *written <= static_cast<std::int64_t>(ours)) return std::nullopt;
  return *written;
}

// `write_new` and `write_atomic` make no such check themselves, so a caller replacing a versioned
// file has to ask here first.
Result<void> refuse_newer(const Path& path, std::uint32_t ours) {
  std::optional<std::int64_t> written = newer_format(path, ours);
  if (!written) return {};
  return ovanti_base::fail(fmt::format("{}: format {} is newer than this hub's {}: it plays, and is never written",
                                       path.string(), *written, ours));
}

std::string path_command(const ConfigFile& file) { return file.display() + "\n"; }

}  // namespace zelmor::config
