// This machine's inputs and outputs files as the store writes them back
// (the running part rewritten in place, or made from the shipped text at its
// first write), `create_user_config`, which makes the user configuration the
// saved form of every change.
#include <filesystem>

#include <fmt/format.h>

#include "ovanti-zelmor/control_plane/plane/log_targets.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-base/file.hpp"
#include "ovanti-zelmor/control_plane/plane/exec_run.hpp"
#include "ovanti-zelmor/control_plane/plane/setup_text.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/setup/routing/routing.hpp"
#include "ovanti-zelmor/shell/save/save.hpp"
#include "ovanti-zelmor/setup/vibes/vibes.hpp"

namespace zelmor::plane {
namespace {

namespace files = config::files;

files::Layer layer_of(std::size_t file) {
  return file == 1 ? files::Layer::inputs : files::Layer::outputs;
}

}  // namespace

// Writes the inputs (1) or outputs (2) file of the running part; the path
// when its text changed.
std::expected<std::optional<std::filesystem::path>, std::string> Store::write_part(std::size_t file,
                                                                                   bool force) {
  const files::Layer layer = layer_of(file);
  const std::optional<std::filesystem::path> dir =
      io_layers_.files() ? (file == 1 ? io_layers_.files()->inputs_dir : io_layers_.files()->outputs_dir)
                         : std::nullopt;
  if (!dir)
    return std::unexpected(fmt::format("no folder for this machine's {}", file == 1 ? "inputs" : "outputs"));
  const files::OpenedConfig& part = io_layers_.file(file);
  const std::filesystem::path path = *dir / (part.name + ".toml");
  std::error_code ec;
  bool changed = false;
  if (std::filesystem::is_regular_file(path, ec)) {
    auto written = save::rewrite(path, [&](std::string_view text) -> save::Result<std::string> {
      auto out = save_text(file, text);
      if (!out) return ovanti_base::fail(out.error());
      return std::move(*out);
    });
    if (!written) return std::unexpected(written.error().to_string());
    changed = *written;
  } else {
    auto rendered = render(file, part.text);
    if (!rendered) return std::unexpected(rendered.error());
    if (!force && part.shipped && files_.shipped_rendering(file) && *files_.shipped_rendering(file) == *rendered) return std::nullopt;
    auto made = files::write(*dir, part.name, *rendered);
    if (!made) return std::unexpected(made.error().to_string());
    if (part.shipped)
      logger::info(logs::store, "plane: the shipped {} is now {}", files::kind_words(layer), made->string());
    files_.written(file) = Written::read(*rendered);
    files_.shipped_rendering(file).reset();
    changed = true;
  }
  // The file is the running part from now on.
  auto text = ovanti_base::read_all(path);
  if (!text) return std::unexpected(fmt::format("reading {}: {}", path.string(), text.error().to_string()));
  auto opened = files::OpenedConfig::parse(layer, part.name, false, *text, path);
  if (!opened) return std::unexpected(opened.error().to_string());
  opened->locked = part.locked;
  io_layers_.put_file(file, std::move(*opened));
  marks_.set_dirty(file, false);
  files_.watch().files[2 + file] = Watched{path, *text, false};
  if (!changed) return std::nullopt;
  return path;
}

// The autosave of a part: nothing without its folder, for a locked part,
// a newer format or a configuration that is not written.
std::expected<void, std::string> Store::flush_part(std::size_t file) {
  if (!io_layers_.files() || !core_.config_writable()) return {};
  const files::OpenedConfig& part = file == 1 ? io_layers_.files()->inputs : io_layers_.files()->outputs;
  const auto& dir = file == 1 ? io_layers_.files()->inputs_dir : io_layers_.files()->outputs_dir;
  // A newer format plays and is never written.
  if (!dir || part.locked || part.format > files::FORMAT) return {};
  const bool was_shipped = part.shipped;
  auto written = write_part(file, false);
  if (!written) return std::unexpected(written.error());
  if (*written) {
    logger::info(logs::store, "plane: saved to {}", (*written)->string());
    if (was_shipped) commit_touching(Touch::nothing);
  }
  return {};
}

std::expected<zelmor_api::state::ConfigStatus, ApiError> Store::create_user_config() {
  if (!core_.config()) return std::unexpected(ApiError::failed("the hub was started without a config file"));
  const bool created =
      core_.config()->source == config::Source::Repo || core_.config()->source == config::Source::BuiltIn;
  config::ConfigFile copy = *core_.config();
  auto saved = save::save_config_with([&]() { return config::save_target(copy); },
                                      [&](std::string_view text) -> save::Result<std::string> {
                                        auto out = config_text(text);
                                        if (!out) return ovanti_base::fail(out.error());
                                        return std::move(*out);
                                      },
                                      save::Ceiling(owner_only_with_key));
  // A switch to the user's file stays, even when a later step failed.
  core_.set_config(copy);
  files_.watch().files[0].reset();
  if (core_.config()->source != config::Source::BuiltIn) {
    if (auto text = ovanti_base::read_all(core_.config()->path))
      files_.watch().files[0] = Watched{core_.config()->path, *text, false};
  }
  if (!saved) return std::unexpected(ApiError::failed(saved.error().to_string()));
  if (core_.config_writable()) {
    if (auto text = ovanti_base::read_all(core_.config()->path)) {
      files_.written(0) = Written::read(*text);
      if (auto rendered = config_text(*text)) files_.written(0).remember(*rendered, *text);
    }
  }
  // This machine's files beside it, unless `[folders]` names their folders.
  if (io_layers_.files()) {
    for (std::size_t file : {1, 2}) {
      auto dir = files::dir_for(*core_.config(), core_.sync().folders.usable(), layer_of(file));
      io_layers_.set_dir(file, dir);
      const files::OpenedConfig& part = file == 1 ? io_layers_.files()->inputs : io_layers_.files()->outputs;
      if (!dir || part.locked) continue;
      if (auto written = write_part(file, true); !written)
        return std::unexpected(ApiError::failed(written.error()));
    }
  }
  logger::info(logs::store, "plane: settings kept in {}", saved->string());
  marks_.set_due(std::nullopt);
  // The shipped vibe becomes a file of the library, so that the kept
  // settings name the vibe that plays.
  std::optional<std::string> unshipped;
  if (vibe_.library() && vibe_.running().shipped) {
    if (auto written = vibe_files_.write_shipped(); !written) unshipped = written.error();
  }
  // The routing's edits made before it are written now too, as every later
  // one will be: none waits for a routing edit to come.
  if (routing_files_.autosaves() && (routing_.dirty() || routing_.due())) {
    routing_.set_due(clock());
    flush_routing(true);
  }
  commit_touching(Touch::nothing);
  if (unshipped) return std::unexpected(ApiError::failed(*unshipped));

  zelmor_api::state::ConfigStatus status = *core_.config_status();
  status.created = created;
  return status;
}

// The configuration in use and whether its changes are written, without
// changing anything; none when the hub was started without one.
std::optional<zelmor_api::state::ConfigStatus> parts::Running::config_status() const {
  if (!config_) return std::nullopt;
  zelmor_api::state::ConfigStatus status;
  status.source = std::string(config::shown(config_->source));
  if (config_->source != config::Source::BuiltIn) {
    std::error_code ec;
    auto absolute = std::filesystem::canonical(config_->path, ec);
    status.path = (ec ? config_->path : absolute).string();
  }
  status.autosave = config_writable();
  return status;
}

}  // namespace zelmor::plane
