// Takes in the state: which document each layer runs, and the store's list
// of takes kept in step with the takes folder and the recorder.
#include <algorithm>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/api/plane/store.hpp"
#include "ovanti-zelmor/live/router/tap.hpp"
#include "ovanti-zelmor/takes/takes/control.hpp"
#include "ovanti-zelmor/takes/takes/library.hpp"

namespace zelmor::plane {
namespace {
constexpr std::string_view target = "plane::store";
}  // namespace

std::expected<std::filesystem::path, ApiError> Store::takes_dir() const {
  if (recorder_ && recorder_->takes_dir()) return *recorder_->takes_dir();
  if (setup_.folder_defaults.takes) return *setup_.folder_defaults.takes;
  return std::unexpected(ApiError::failed("this hub has no takes directory"));
}

std::expected<std::filesystem::path, ApiError> Store::finished_take(std::string_view name) const {
  auto folder = takes_dir();
  if (!folder) return folder;
  if (recorder_) {
    const zelmor_api::state::RecordStatus status = recorder_->status();
    if (status.on && status.take == name) {
      return std::unexpected(ApiError::invalid_params(
          fmt::format("take {} is still recording", ovanti_base::text::quoted(name))));
    }
  }
  for (const std::filesystem::path& take : takes::list(*folder)) {
    if (take.filename() == name) return take;
  }
  return std::unexpected(ApiError::invalid_params(
      fmt::format("no take {} (list_takes names them)", ovanti_base::text::quoted(name))));
}

std::expected<void, ApiError> Store::rename_take(std::string_view name, std::string_view custom_name) {
  auto take = finished_take(name);
  if (!take) return std::unexpected(take.error());
  if (auto renamed = takes::rename(*take, custom_name); !renamed)
    return std::unexpected(ApiError::failed(renamed.error().to_string()));
  takes_.looked = false;  // read again by the commit
  commit_touching(Touch::nothing);
  return {};
}

std::expected<void, ApiError> Store::delete_take(std::string_view name) {
  auto take = finished_take(name);
  if (!take) return std::unexpected(take.error());
  auto moved = takes::trash(*take, std::chrono::system_clock::now());
  if (!moved) return std::unexpected(ApiError::failed(moved.error().to_string()));
  logger::info(target, "take: {} moved to {}", ovanti_base::text::quoted(name), moved->string());
  takes_.looked = false;
  commit_touching(Touch::nothing);
  return {};
}

zelmor_api::layers::TakeLayers Store::layer_names() const {
  zelmor_api::layers::TakeLayers names;
  names.inputs = io_layers_.name(1);
  names.outputs = io_layers_.name(2);
  names.routing = routing_.running().name;
  names.vibe = vibe_.running().name;
  names.mappings = mappings_.name();
  return names;
}

std::expected<zelmor_api::state::RecordStatus, ApiError> Store::record_start_with(std::optional<std::string> name) {
  touched_flag_ = true;
  if (!recorder_) return std::unexpected(ApiError::failed("this hub has no recorder"));
  auto started = recorder_->start_in(std::move(name), documents_in_force());
  if (started) {
    noting_.take = (*started)->folder().filename().string();
    noting_.layers = layer_names();
  }
  // Committed either way, so that the recorder's own report shows.
  commit_touching(Touch::nothing);
  if (!started) {
    return std::unexpected(
        ApiError::failed(fmt::format("recording not started: {}", started.error().to_string())));
  }
  return recorder_->status();
}

std::optional<zelmor_api::state::RecordStatus> Store::recorder_status() const {
  if (!recorder_) return std::nullopt;
  return recorder_->status();
}

takes::Documents Store::documents_in_force() {
  takes::Documents docs;
  docs.layers = layer_names();
  if (io_layers_.files()) {
    for (std::size_t file : {1, 2}) {
      const config::files::OpenedConfig& part =
          file == 1 ? io_layers_.files()->inputs : io_layers_.files()->outputs;
      auto rendered = render(file, written_[file].last.value_or(part.text));
      (file == 1 ? docs.inputs : docs.outputs) = rendered ? std::move(*rendered) : part.text;
    }
  }
  auto routing = routing_text(std::nullopt);
  docs.routing = routing ? std::move(*routing) : routing_.running().text;
  docs.vibe = projection().value_or(vibe_.running().text);
  for (const std::filesystem::path& file : running_set_files()) {
    if (auto text = read_text(file)) docs.mappings.emplace_back(file.stem().string(), std::move(*text));
  }
  return docs;
}

void Store::note_switches() {
  const std::optional<std::uint64_t> landed = std::exchange(noting_.switch_us, std::nullopt);
  if (!noting_.layers) return;
  const std::shared_ptr<takes::Recorder> take = recorder_ ? takes::current(*recorder_->cell()) : nullptr;
  if (!take || take->folder().filename().string() != noting_.take) {
    noting_.take.reset();
    noting_.layers.reset();
    return;
  }
  namespace ly = zelmor_api::layers;
  const ly::TakeLayers now = layer_names();
  ly::TakeLayers& noted = *noting_.layers;
  const auto at = landed ? router::instant_at_us(*landed) : std::chrono::steady_clock::now();
  const std::pair<ly::Layer, std::string ly::TakeLayers::*> layers[] = {
      {ly::Layer::inputs, &ly::TakeLayers::inputs},   {ly::Layer::outputs, &ly::TakeLayers::outputs},
      {ly::Layer::routing, &ly::TakeLayers::routing}, {ly::Layer::vibe, &ly::TakeLayers::vibe},
      {ly::Layer::mappings, &ly::TakeLayers::mappings}};
  for (const auto& [layer, name] : layers) {
    if (now.*name == noted.*name) continue;
    take->switched(at, layer, now.*name);
    logger::info(target, "record: {} switched to {} in the take", ly::word(layer), ovanti_base::text::quoted(now.*name));
  }
  noted = now;
}

bool Store::follow_takes() {
  std::optional<std::filesystem::path> folder;
  if (auto dir = takes_dir()) folder = std::move(*dir);
  std::optional<std::filesystem::file_time_type> modified;
  if (folder) {
    std::error_code ec;
    const auto time = std::filesystem::last_write_time(*folder, ec);
    if (!ec) modified = time;
  }
  bool on = false;
  std::optional<std::string> take;
  if (recorder_) {
    const auto status = recorder_->status();
    on = status.on;
    take = status.take;
  }
  if (takes_.looked && takes_.folder == folder && takes_.modified == modified && takes_.recording == on &&
      takes_.take == take)
    return false;
  std::vector<zelmor_api::state::TakeInfo> list =
      folder ? takes::catalog(*folder).takes : std::vector<zelmor_api::state::TakeInfo>{};
  if (on && take) std::erase_if(list, [&](const auto& t) { return t.name == *take; });
  takes_.looked = true;
  takes_.folder = std::move(folder);
  takes_.modified = modified;
  takes_.recording = on;
  takes_.take = std::move(take);
  const bool changed = list != takes_.list;
  takes_.list = std::move(list);
  return changed;
}

}  // namespace zelmor::plane
