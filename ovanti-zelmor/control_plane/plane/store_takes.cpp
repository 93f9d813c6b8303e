// The takes part: the recording control, the list of takes kept in step
// with the takes folder and the recorder, and the layers noted for the take
// being recorded; and the store's operations that compose it with the
// layers in force (which document each layer runs).
#include <algorithm>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/control_plane/plane/log_targets.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/live/router/tap/tap.hpp"
#include "ovanti-zelmor/takes/record/control.hpp"
#include "ovanti-zelmor/takes/record/library.hpp"

namespace zelmor::plane {
namespace parts {

Takes::Takes(std::shared_ptr<takes::Control> recorder) : recorder_(std::move(recorder)) {}

std::expected<std::filesystem::path, ApiError> Takes::dir(const Setup& setup) const {
  if (recorder_ && recorder_->takes_dir()) return *recorder_->takes_dir();
  if (setup.folder_defaults.takes) return *setup.folder_defaults.takes;
  return std::unexpected(ApiError::failed("this hub has no takes directory"));
}

std::expected<std::filesystem::path, ApiError> Takes::finished(const Setup& setup, std::string_view name) const {
  auto folder = dir(setup);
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

std::expected<void, ApiError> Takes::rename(const Setup& setup, std::string_view name, std::string_view custom_name) {
  auto take = finished(setup, name);
  if (!take) return std::unexpected(take.error());
  if (auto renamed = takes::rename(*take, custom_name); !renamed)
    return std::unexpected(ApiError::failed(renamed.error().to_string()));
  looked_ = false;
  return {};
}

std::expected<void, ApiError> Takes::trash(const Setup& setup, std::string_view name) {
  auto take = finished(setup, name);
  if (!take) return std::unexpected(take.error());
  auto moved = takes::trash(*take, std::chrono::system_clock::now());
  if (!moved) return std::unexpected(ApiError::failed(moved.error().to_string()));
  logger::info(logs::store, "take: {} moved to {}", ovanti_base::text::quoted(name), moved->string());
  looked_ = false;
  return {};
}

bool Takes::follow(const Setup& setup) {
  std::optional<std::filesystem::path> folder;
  if (auto found = dir(setup)) folder = std::move(*found);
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
  if (looked_ && folder_ == folder && modified_ == modified && recording_ == on && take_ == take) return false;
  std::vector<zelmor_api::state::TakeInfo> list =
      folder ? takes::catalog(*folder).takes : std::vector<zelmor_api::state::TakeInfo>{};
  if (on && take) std::erase_if(list, [&](const auto& t) { return t.name == *take; });
  looked_ = true;
  folder_ = std::move(folder);
  modified_ = modified;
  recording_ = on;
  take_ = std::move(take);
  const bool changed = list != list_;
  list_ = std::move(list);
  return changed;
}

bool Takes::look_due(Instant now, std::chrono::nanoseconds every) {
  if (check_at_ && *check_at_ > now) return false;
  check_at_ = now + every;
  return true;
}

std::optional<zelmor_api::state::RecordStatus> Takes::status() const {
  if (!recorder_) return std::nullopt;
  return recorder_->status();
}

std::expected<void, std::string> Takes::start(std::optional<std::string> name, takes::Documents documents,
                                              zelmor_api::layers::TakeLayers layers) {
  auto started = recorder_->start_in(std::move(name), std::move(documents));
  if (!started) return std::unexpected(started.error().to_string());
  noting_take_ = (*started)->folder().filename().string();
  noted_ = std::move(layers);
  return {};
}

bool Takes::stop() {
  if (!recorder_) return false;
  recorder_->stop();
  return true;
}

void Takes::note_switches(const std::function<zelmor_api::layers::TakeLayers()>& layers_now) {
  const std::optional<std::uint64_t> landed = std::exchange(switch_us_, std::nullopt);
  if (!noted_) return;
  const std::shared_ptr<takes::Recorder> take = recorder_ ? takes::current(*recorder_->cell()) : nullptr;
  if (!take || take->folder().filename().string() != noting_take_) {
    noting_take_.reset();
    noted_.reset();
    return;
  }
  namespace ly = zelmor_api::layers;
  const ly::TakeLayers now = layers_now();
  ly::TakeLayers& noted = *noted_;
  const auto at = landed ? router::instant_at_us(*landed) : std::chrono::steady_clock::now();
  const std::pair<ly::Layer, std::string ly::TakeLayers::*> layers[] = {
      {ly::Layer::inputs, &ly::TakeLayers::inputs},   {ly::Layer::outputs, &ly::TakeLayers::outputs},
      {ly::Layer::routing, &ly::TakeLayers::routing}, {ly::Layer::vibe, &ly::TakeLayers::vibe},
      {ly::Layer::mappings, &ly::TakeLayers::mappings}};
  for (const auto& [layer, name] : layers) {
    if (now.*name == noted.*name) continue;
    take->switched(at, layer, now.*name);
    logger::info(logs::store, "record: {} switched to {} in the take", ly::word(layer), ovanti_base::text::quoted(now.*name));
  }
  noted = now;
}

std::expected<void, ApiError> Takes::rename_take(std::string_view name, std::string_view custom_name) {
  if (auto done = rename(core_->setup(), name, custom_name); !done) return done;
  commits_->commit_touching(Touch::nothing);
  return {};
}

std::expected<void, ApiError> Takes::delete_take(std::string_view name) {
  if (auto done = trash(core_->setup(), name); !done) return done;
  commits_->commit_touching(Touch::nothing);
  return {};
}

std::expected<zelmor_api::state::RecordStatus, ApiError> Takes::record_stop() {
  marks_->touch();
  if (!stop()) return std::unexpected(ApiError::failed("this hub has no recorder"));
  commits_->commit_touching(Touch::nothing);
  return *status();
}

}  // namespace parts

namespace {

// The names of the layers in force, as a take notes them.
zelmor_api::layers::TakeLayers layer_names(const parts::IoLayers& io, const parts::Routing& routing,
                                           const parts::Vibe& vibe, const parts::MappingSets& mappings) {
  zelmor_api::layers::TakeLayers names;
  names.inputs = io.name(1);
  names.outputs = io.name(2);
  names.routing = routing.running().name;
  names.vibe = vibe.running().name;
  names.mappings = mappings.name();
  return names;
}

}  // namespace

// Starts a take that copies the documents in force and notes their names,
// so that every later switch of a layer is recorded in it; commits either
// way. `failed` "this hub has no recorder" without a recording control.
std::expected<zelmor_api::state::RecordStatus, ApiError> Store::record_start_with(std::optional<std::string> name) {
  marks_.touch();
  if (!takes_.has_recorder()) return std::unexpected(ApiError::failed("this hub has no recorder"));
  auto started = takes_.start(std::move(name), documents_in_force(),
                              layer_names(io_layers_, routing_, vibe_, mappings_));
  // Committed either way, so that the recorder's own report shows.
  commit_touching(Touch::nothing);
  if (!started) return std::unexpected(ApiError::failed(fmt::format("recording not started: {}", started.error())));
  return *takes_.status();
}

// The documents in force as a take copies them: the inputs, outputs,
// routing and vibe texts as they would be written now, and the running
// mapping set's files.
takes::Documents Store::documents_in_force() {
  takes::Documents docs;
  docs.layers = layer_names(io_layers_, routing_, vibe_, mappings_);
  if (io_layers_.files()) {
    for (std::size_t file : {1, 2}) {
      const config::files::OpenedConfig& part =
          file == 1 ? io_layers_.files()->inputs : io_layers_.files()->outputs;
      auto rendered = render(file, files_.written(file).last.value_or(part.text));
      (file == 1 ? docs.inputs : docs.outputs) = rendered ? std::move(*rendered) : part.text;
    }
  }
  // The running plug-ins' states as last read: no plug-in is asked.
  auto asks = plugins_.take_state_ask();
  if (asks) plugins_.set_state_ask(routing_files_.states_read({}));
  auto routing = routing_files_.rendered(std::nullopt);
  plugins_.set_state_ask(std::move(asks));
  docs.routing = routing ? std::move(*routing) : routing_.running().text;
  docs.vibe = vibe_files_.projection().value_or(vibe_.running().text);
  for (const std::filesystem::path& file : mappings_.running_files()) {
    if (auto text = read_text(file)) docs.mappings.emplace_back(file.stem().string(), std::move(*text));
  }
  return docs;
}

// Each commit: tells the take being recorded which layers switched since
// the last commit, dated when a timed switch landed, else now.
void Store::note_switches() {
  takes_.note_switches([this] { return layer_names(io_layers_, routing_, vibe_, mappings_); });
}

}  // namespace zelmor::plane
