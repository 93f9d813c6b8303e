// This machine's files as the store writes them: its settings rendered into
// each file's own text by the format-preserving writers, the texts it wrote
// remembered so that settings that come back give back the very text, the
// inputs and outputs files written beside the configuration, and the user's
// configuration made on request.
#include <algorithm>

#include "ovanti-base/text.hpp"
#include "ovanti-record/json.hpp"
#include "ovanti-toml/document.hpp"
#include "ovanti-zelmor/config/shipped.hpp"
#include "ovanti-zelmor/logger/logger.hpp"
#include "ovanti-zelmor/plane/store.hpp"
#include "ovanti-zelmor/save/save.hpp"
#include "ovanti-zelmor/writers/dests.hpp"
#include "ovanti-zelmor/writers/inputs.hpp"
#include "ovanti-zelmor/writers/machine.hpp"

namespace zelmor::plane {
namespace {

constexpr std::string_view target = "plane::store";
namespace st = zelmor_api::state;
using layers::Layer;

// Inputs take slot 1 and outputs slot 2, since slot 0 of setup_data_.written holds the
// configuration. Two other arrays shift this number: shipped_start has no configuration slot and
// uses the index minus 1, while watch_ also holds the vibe and routing and uses the index plus 2.
// Inputs therefore sit at 1, 0 and 3, outputs at 2, 1 and 4.
std::size_t index_of(Layer layer) {
  return layer == Layer::inputs ? 1 : 2;
}
MachineFile file_of(Layer layer) {
  return layer == Layer::inputs ? MachineFile::inputs : MachineFile::outputs;
}

std::optional<std::string> read_text(const std::filesystem::path& path) {
  auto text = save::read_all(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::string shipped_text(Layer layer) {
  return std::string(layer == Layer::inputs ? config::shipped::inputs() : config::shipped::outputs());
}

// Applies the writers in order; the first error ends the chain.
template <class... Steps>
Result<std::string> chain(std::string text, Steps&&... steps) {
  Result<std::string> out = std::move(text);
  auto step = [&](auto&& f) {
    // The step gets the text held in out and its result replaces that text on return, so a step
    // that takes a view must hand back a string of its own.
    if (out) out = f(*out);
  };
  (step(steps), ...);
  return out;
}

}  // namespace

// As a mask, 0700 leaves just the owner's three bits, while 07777 has every mode bit set and holds
// nothing back.
mode_t owner_only_with_key(std::string_view text) {
  return config::holds_private_key(text) ? 0700 : 07777;
}

// ---- Written ----

Written Written::read(std::string text) {
  // The text becomes both the base for later renderings and the last text known to be in the file.
  // The pairs start empty, because a rendering made from another base can't be compared with one
  // made from this base.
  Written w;
  w.last = text;
  w.base = std::move(text);
  return w;
}

// Keeps one pair per rendering, the newest at the back: an equal rendering is removed first, so
// remembering it again renews its age. The front pair is dropped once kPairs are held.
void Written::remember(std::string rendered, std::string text) {
  std::erase_if(pairs, [&](const auto& pair) { return pair.first == rendered; });
  if (pairs.size() >= kPairs) pairs.pop_front();
  // Copied before the next line moves text away.
  last = text;
  pairs.emplace_back(std::move(rendered), std::move(text));
}

// ---- rendering ----

Result<std::string> Store::config_text(std::string_view text, MachineFile file,
                                       const std::optional<std::string>& vibe) const {
  // Reads the settings and returns a new text without changing the store or a file, so save_text
  // can render the same settings into two different texts.
  const config::Config& c = setup_.config;
  switch (file) {
    case MachineFile::configuration: {
      writers::MachineValues values;
      values.mcp = c.api.mcp;
      values.sample_rate = c.audio.sample_rate;
      values.vibes_folder = c.folders.vibes;
      values.routing_folder = c.folders.routing;
      values.mappings_folder = c.folders.mappings;
      values.shaders_folder = c.folders.shaders;
      values.follow = writers::BeatFollow{
          c.link.follow.empty() ? std::nullopt : std::optional<std::string>(c.link.follow),
          c.link.follow_proposes};
      values.set_vibes = c.set.vibes;
      // A name given by the caller wins, even in replay mode. Without one, the store's own vibe
      // name is used outside replay mode if it isn't empty; otherwise the value stays unset.
      if (vibe)
        values.vibe = vibe;
      else if (c.mode != config::HubMode::replay && !vibe_name_.empty())
        values.vibe = vibe_name_;
      // OSCQuery switched on only because OSC came into use stays the user's
      // setting in the file.
      const bool oscquery = setup_data_.oscquery_auto ? false : c.oscquery.enabled;
      const bool replay = c.mode == config::HubMode::replay;
      auto layer = [&](std::string_view key, const std::optional<std::string>& name) {
        // Captures by value, since the step runs after the helper that made it has returned. In
        // replay mode it passes the text through, so the four layer names in the file stay as they
        // are; a layer without a name is written as "default".
        return [=](std::string_view t) {
          if (replay) return Result<std::string>(std::string(t));
          return writers::write_layer(t, key, name.value_or("default"), "default");
        };
      };
      return chain(
          std::string(text), [&](std::string_view t) { return writers::write_machine_into(t, values); },
          [&](std::string_view t) { return writers::write_mesh(t, c.mesh.enabled, c.mesh.key); },
          [&](std::string_view t) { return writers::write_record(t, c.record.video, c.record.video_cap); },
          [&](std::string_view t) { return writers::write_oscquery(t, oscquery); },
          [&](std::string_view t) { return writers::write_buffer_frames(t, c.audio.buffer_frames); },
          layer("routing", c.layers.routing), layer("mappings", c.layers.mappings),
          layer("inputs", c.layers.inputs), layer("outputs", c.layers.outputs));
    }
    case MachineFile::inputs: {
      std::vector<writers::Controller> controllers;
      for (const auto& ctl : c.controller) controllers.push_back({ctl.name, ctl.encoders});
      return chain(
          std::string(text),
          [&](std::string_view t) {
            return writers::write_inputs_into(t, sync_.inputs.config_half(), controllers);
          },
          [&](std::string_view t) { return writers::write_ndi_max_fps(t, c.ndi.max_fps); },
          [&](std::string_view t) { return writers::write_midi_inputs(t, c.midi.inputs); });
    }
    case MachineFile::outputs: {
      writers::OutputsValues values;
      values.hide_announced = c.hide_announced;
      for (const auto& [device, follow] : sync_.follow)
        values.follow_music[device] = follow == config::DeviceFollow::music;
      values.signal_delay_ms = sync_.signal_delay_ms;
      values.device_delay_ms = sync_.device_delay_ms;
      return chain(
          std::string(text), [&](std::string_view t) { return writers::write_outputs_into(t, values); },
          [&](std::string_view t) -> Result<std::string> {
            // Unless the setup came from a file, the destinations in the text are left as they
            // stand.
            if (!setup_data_.from_file) return std::string(t);
            return writers::write_dests(t, c.dest, setup_data_.removed_dests, false);
          });
    }
  }
  return std::string(text);
}

// Gives the text to store for the present settings. They are rendered into the fixed base, so
// equal settings give an equal key whatever the file went through since. If a delay goes from 0 to
// 20 and back to 0, the base renders as it did at first, that key is found, and the text first
// paired with it comes back byte for byte instead of a new rendering into the current one.
Result<std::string> Store::save_text(MachineFile file, std::string_view text) {
  Written& w = setup_data_.written[static_cast<std::size_t>(file)];
  // A text other than the last one written was changed by someone else, so it becomes the new base
  // and the old pairs are dropped; returning one of those would undo that change.
  if (!w.last || *w.last != text) w = Written::read(std::string(text));
  auto rendered = config_text(w.base, file);
  // If the base can't be rendered there is no key to remember the result by. The current text is
  // then rendered directly and noted as the last one, without a pair.
  if (!rendered) {
    auto produced = config_text(text, file);
    if (produced) w.last = *produced;
    return produced;
  }
  for (auto it = w.pairs.rbegin(); it != w.pairs.rend(); ++it) {
    if (it->first == *rendered) {
      // Copied out first, because remember() erases the very pair that the iterator points to.
      std::string answer = it->second;
      w.remember(std::move(*rendered), answer);
      return answer;
    }
  }
  auto produced = config_text(text, file);
  if (!produced) return produced;
  w.remember(std::move(*rendered), *produced);
  return produced;
}

// ---- this machine's inputs and outputs files ----

namespace {
struct PartPlace {
  std::optional<std::filesystem::path> folder;
  std::string name;
  bool locked = false;
  std::uint32_t format = config::files::FORMAT;
};
}  // namespace

// Takes folder, name, lock and format from the opened parts if there are any. Otherwise the folder
// is derived from the configuration file and the name from the layer setting; locked and format
// then keep their defaults, and without a configuration file there is no folder.
static PartPlace place_of(const SetupData& data, const std::optional<config::ConfigFile>& file,
                          const config::Config& c, Layer layer) {
  PartPlace p;
  const bool inputs = layer == Layer::inputs;
  if (data.parts) {
    const config::files::Opened& opened = inputs ? data.parts->inputs : data.parts->outputs;
    p.folder = inputs ? data.parts->inputs_dir : data.parts->outputs_dir;
    p.name = opened.name;
    p.locked = opened.locked;
    p.format = opened.format;
  } else {
    if (file) p.folder = config::files::dir_for(*file, c.folders.absolute(), layer);
    p.name = (inputs ? c.layers.inputs : c.layers.outputs).value_or("default");
  }
  return p;
}

// Returns the path if the file changed or was made, an empty optional if there was nothing to
// write, and an error if a step failed. An existing file is rewritten through save_text; a missing
// one starts from the shipped text.
Result<std::optional<std::filesystem::path>> Store::write_part(Layer layer, bool force) {
  const std::size_t i = index_of(layer);
  const PartPlace place = place_of(setup_data_, config_, setup_.config, layer);
  const std::string kind = layer == Layer::inputs ? "inputs" : "outputs";
  if (!place.folder) return std::unexpected(ovanti_base::Error("no folder for this machine's " + kind));
  const std::filesystem::path path = *place.folder / (place.name + ".toml");
  bool changed = false;
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec)) {
    auto rewritten =
        save::rewrite(path, [&](std::string_view text) { return save_text(file_of(layer), text); });
    if (!rewritten) return std::unexpected(std::move(rewritten.error()));
    changed = *rewritten;
  } else {
    auto rendered = config_text(shipped_text(layer), file_of(layer));
    if (!rendered) return std::unexpected(std::move(rendered.error()));
    const auto& start = setup_data_.shipped_start[i - 1];
    // A rendering equal to the one made at the start means the settings still say what the shipped
    // part says, so no file is made unless force is set.
    if (!force && start && *start == *rendered) return std::optional<std::filesystem::path>();
    auto made = config::files::write(*place.folder, place.name, *rendered);
    if (!made) return std::unexpected(std::move(made.error()));
    if (start)
      logger::info(target, "plane: the shipped {} is now {}", config::files::kind_words(layer),
                   made->string());
    setup_data_.written[i] = Written::read(*rendered);
    // Cleared after the last use of start, which refers to this slot. From here on the part counts
    // as a real file.
    setup_data_.shipped_start[i - 1].reset();
    changed = true;
  }
  if (setup_data_.parts) {
    config::files::Opened& opened =
        layer == Layer::inputs ? setup_data_.parts->inputs : setup_data_.parts->outputs;
    if (auto text = read_text(path)) opened.text = std::move(*text);
    opened.shipped = false;
  }
  // Records the text just written as the known one, so that the disk check in tick() doesn't take
  // the store's own write for someone else's.
  watch_[i + 2] = Watched{path, read_text(path), false};
  if (changed) return std::optional<std::filesystem::path>(path);
  return std::optional<std::filesystem::path>();
}

void Store::flush_part(Layer layer) {
  const PartPlace place = place_of(setup_data_, config_, setup_.config, layer);
  if (!place.folder || place.locked || place.format > config::files::FORMAT || !config_writable()) return;
  const std::size_t watched = index_of(layer) + 2;
  // A file changed on disk is not written over; the state is published again instead.
  if (watch_[watched] && watch_[watched]->changed) {
    commit_touching(false, false, false);
    return;
  }
  // Read before write_part, which clears the slot when it makes the file.
  const bool was_shipped = setup_data_.shipped_start[index_of(layer) - 1].has_value();
  auto written = write_part(layer, false);
  if (!written) {
    logger::warn(target, "plane: autosave of the {} failed: {}", config::files::kind_words(layer),
                 written.error().to_string());
    return;
  }
  if (*written) {
    logger::info(target, "plane: saved to {}", (*written)->string());
    if (was_shipped) commit_touching(false, false, false);
  }
}

// ---- the user's configuration ----

std::expected<st::ConfigStatus, ApiError> Store::create_user_config() {
  if (!config_) return std::unexpected(ApiError::failed("the hub was started without a config file"));
  const config::Source before = config_->source;
  config::ConfigFile copy = *config_;
  auto saved = save::save_config_with(
      [&] { return config::save_target(copy); },
      [&](std::string_view text) { return config_text(text, MachineFile::configuration); },
      owner_only_with_key);
  // Taken over before the result is looked at, since save_target worked on the copy and may have
  // given it another path or source. Thus config_ and watch slot 0 agree even when the error is
  // returned below.
  config_ = copy;
  if (config_->source != config::Source::BuiltIn) {
    if (auto text = read_text(config_->path))
      watch_[0] = Watched{config_->path, std::move(text), false};
    else
      watch_[0].reset();
  } else {
    watch_[0].reset();
  }
  if (!saved) return std::unexpected(ApiError::failed(saved.error().to_string()));
  if (config_writable() && !journal_file_) journal_file_ = config_->path.parent_path() / "journal.jsonl";

  for (Layer layer : {Layer::inputs, Layer::outputs}) {
    auto folder = config::files::dir_for(*config_, setup_.config.folders.absolute(), layer);
    // Set before place_of, which reads the folder from the parts when there are any; the
    // configuration may now live elsewhere.
    if (setup_data_.parts)
      (layer == Layer::inputs ? setup_data_.parts->inputs_dir : setup_data_.parts->outputs_dir) = folder;
    const PartPlace place = place_of(setup_data_, config_, setup_.config, layer);
    if (!place.folder || place.locked) continue;
    // Forced, so a part still equal to its shipped text gets a file too.
    if (auto written = write_part(layer, true); !written)
      return std::unexpected(ApiError::failed(written.error().to_string()));
  }
  logger::info(target, "plane: settings kept in {}", saved->string());
  // The configuration and its parts have just been written, so a pending autosave is dropped.
  config_due_.reset();

  st::ConfigStatus status;
  status.source = std::string(config::shown(config_->source));
  if (config_->source != config::Source::BuiltIn) {
    std::error_code ec;
    auto absolute = std::filesystem::canonical(config_->path, ec);
    status.path = (ec ? config_->path : absolute).string();
  }
  status.autosave = config_writable();
  // Compares the source from before the save: coming from the repo or the built-in configuration
  // means the user had no file of their own yet.
  status.created = before == config::Source::Repo || before == config::Source::BuiltIn;
  return status;
}

// ---- the start, and the store's share of the state ----

void Store::setup_start() {
  std::optional<std::string> config_file_text;
  if (config_ && config_->source != config::Source::BuiltIn) config_file_text = read_text(config_->path);
  if (config_file_text) {
    if (auto doc = ovanti_toml::parse(*config_file_text)) {
      const ovanti_toml::Item* oscquery = doc->root.get("oscquery");
      const ovanti_toml::Table* table = oscquery != nullptr ? oscquery->any_table() : nullptr;
      setup_data_.oscquery_set = table != nullptr && table->contains("enabled");
    }
    setup_data_.written[0] = Written::read(*config_file_text);
    // Pairs the starting settings with the text as found.
    if (auto rendered = config_text(*config_file_text, MachineFile::configuration))
      setup_data_.written[0].remember(std::move(*rendered), *config_file_text);
  }
  for (Layer layer : {Layer::inputs, Layer::outputs}) {
    const std::size_t i = index_of(layer);
    const PartPlace place = place_of(setup_data_, config_, setup_.config, layer);
    std::optional<std::string> text;
    if (place.folder) {
      const std::filesystem::path path = *place.folder / (place.name + ".toml");
      text = read_text(path);
      if (text) watch_[i + 2] = Watched{path, text, false};
    }
    if (!text) {
      // the shipped part: no file until its first write
      if (auto rendered = config_text(shipped_text(layer), file_of(layer)))
        setup_data_.shipped_start[i - 1] = std::move(*rendered);
      continue;
    }
    setup_data_.written[i] = Written::read(*text);
    if (auto rendered = config_text(*text, file_of(layer)))
      setup_data_.written[i].remember(std::move(*rendered), *text);
  }
}

st::Input Store::local_input() const {
  st::Input hub;
  hub.name = "local";
  hub.source = st::input_source::Local{};
  for (const inputs::InputChannel& row : sync_.inputs.channels) {
    st::Channel c;
    c.name = row.name;
    // A channel called "kick" gets the id "local·kick".
    c.id = "local\u00B7" + row.name;
    c.key = zelmor_api::frames::ChannelKey{row.key.value_or(0)};
    c.source = row.device.value_or("");
    c.offset_ms = row.offset_ms;
    c.disabled = !row.enabled;
    if (row.kind == st::InputKind::audio) {
      st::AudioKind a;
      a.mute = row.mute;
      a.tap_mute = row.tap_mute;
      a.device_channels = row.device_channels;
      a.buffer_frames = row.buffer_frames;
      a.clip = row.clip;
      c.kind = std::move(a);
    } else if (row.kind == st::InputKind::video) {
      st::VideoKind v;
      v.want = row.video;
      v.clip = row.clip;
      c.kind = std::move(v);
    } else {
      // Takes in each kind other than audio and video; a missing filter or rewrite list becomes an
      // empty one.
      st::OscKind o;
      o.filter = row.filter.value_or(std::vector<std::string>{});
      o.prefix = row.prefix;
      o.port = row.port;
      o.rewrites = row.rewrites.value_or(std::vector<st::Rewrite>{});
      c.kind = std::move(o);
    }
    hub.channels.push_back(std::move(c));
  }
  return hub;
}

void Store::setup_state(st::HubState& h) const {
  h.destinations = destination_rows();
  h.inputs = {local_input()};
  h.oscquery.enabled = setup_.config.oscquery.enabled;
  if (setup_data_.oscquery) {
    h.oscquery.endpoint = setup_data_.oscquery->endpoint();
    h.oscquery.error = setup_data_.oscquery->error();
  }
  h.api.mcp = setup_.config.api.mcp;
  h.api.mcp_port = setup_.config.api.mcp_port;
  h.record.video = setup_.config.record.video;
  // The cast carries the bare number over, so both enums must give their values the same numbers.
  h.record.video_cap = static_cast<st::VideoCap>(setup_.config.record.video_cap);
  h.ndi_max_fps.fps = setup_.config.ndi.max_fps;
}

void Store::setup_project(Json& next) const {
  // Fills a blank HubState and copies just the six setup keys from its JSON, so the blank defaults
  // of the other fields don't overwrite what project() has put in next.
  st::HubState h;
  setup_state(h);
  auto json = ovanti_record::to_json(h);
  if (!json) return;
  for (const char* key : {"destinations", "inputs", "oscquery", "api", "record", "ndi_max_fps"})
    if (json->contains(key)) next[key] = (*json)[key];
}

}  // namespace zelmor::plane
