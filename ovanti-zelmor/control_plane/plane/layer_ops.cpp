// The API's layer operations. Each looks at the layer kind first and either
// hands the work to that kind's own code or refuses with a sentence that says
// how that kind is edited instead.
#include <fmt/format.h>

#include "ovanti-zelmor/live/router/tap/tap.hpp"
#include "ovanti-zelmor/control_plane/plane/exec_run.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/setup/writers/machine.hpp"

namespace zelmor::plane {
namespace ly = zelmor_api::layers;
using ly::Layer;

namespace {

// The refusal of an operation a mapping set does not take.
ApiError mappings_cannot(std::string_view operation) {
  if (operation == "layer_lock") return ApiError::invalid_params("a mapping set has no lock");
  if (operation == "layer_cancel")
    return ApiError::invalid_params("mappings switch at once: nothing waits to be cancelled");
  return ApiError::invalid_params(fmt::format(
      "{}: mappings are edited live (set_controller_mapping) and written to the running set as they change",
      operation));
}


bool is_io(Layer layer) { return layer == Layer::inputs || layer == Layer::outputs; }

// The refusal of a document operation on a layer that is edited while it runs.
ApiError edited_live(Layer layer, std::string_view op) {
  if (layer == Layer::routing)
    return ApiError::invalid_params(fmt::format(
        "{}: a routing is edited while it runs (the edit calls: set_mix_gain, update_destination, plugin_load, …); "
        "layer_switch to it first",
        op));
  if (is_io(layer)) {
    const bool inputs = layer == Layer::inputs;
    return ApiError::invalid_params(fmt::format(
        "{}: {} are edited while they run (the edit calls: {}), and written to the running file", op,
        layer_word(layer),
        inputs ? "add_input, update_input, set_input_offset, remove_input, …"
               : "add_destination, update_destination, set_sync, add_video_output, …"));
  }
  return mappings_cannot(op);
}

}  // namespace

std::string_view layer_word(Layer layer) {
  switch (layer) {
    case Layer::inputs:
      return "inputs";
    case Layer::outputs:
      return "outputs";
    case Layer::routing:
      return "routing";
    case Layer::vibe:
      return "vibe";
    case Layer::mappings:
      return "mappings";
  }
  return "layer";
}

ly::LayerLists Store::list_layers(std::optional<Layer> layer) const {
  ly::LayerLists out;
  const auto asked = [&](Layer l) { return !layer || *layer == l; };
  if (asked(Layer::routing)) out.layers.push_back(routing_files_.list());
  if (asked(Layer::vibe)) out.layers.push_back(vibe_files_.list());
  if (asked(Layer::mappings)) out.layers.push_back(mappings_.list());
  if (asked(Layer::inputs)) out.layers.push_back(io_layers_.list(Layer::inputs));
  if (asked(Layer::outputs)) out.layers.push_back(io_layers_.list(Layer::outputs));
  return out;
}

std::expected<ly::LayerReport, ApiError> Store::layer_load(Layer layer, const std::string& name) {
  if (is_io(layer)) return io_layers_.load(layer, name);
  if (layer == Layer::routing) return routing_files_.load(name);
  if (layer == Layer::vibe) return vibe_files_.load(name);
  return std::unexpected(mappings_cannot("layer_load"));
}

std::expected<ly::LayerSwitch, ApiError> Store::layer_switch(Layer layer, const std::string& name, ly::SwitchAt at,
                                                             std::uint64_t now_us) {
  if (is_io(layer)) return io_switch(layer, name, at, now_us);
  if (layer == Layer::routing) return routing_switch_late(name, at, now_us, 0);
  if (layer == Layer::vibe) return switch_late(name, at, now_us, 0);
  return mappings_switch(name, at, now_us);
}

std::expected<StatePatch, ApiError> Store::layer_cancel(Layer layer) {
  if (is_io(layer))
    return std::unexpected(
        ApiError::invalid_params(fmt::format("{} switch at once: nothing waits to cancel", layer_word(layer))));
  if (layer == Layer::mappings) return std::unexpected(mappings_cannot("layer_cancel"));
  if (layer == Layer::routing)
    routing_cancel_quiet();
  else
    switches_.vibe().cancel();
  return commit_touching(Touch::nothing);
}

std::expected<ly::LayerSaved, ApiError> Store::layer_save(Layer layer, const std::optional<std::string>& name) {
  if (is_io(layer)) return io_save(layer, name);
  if (layer == Layer::routing) return routing_files_.save(name);
  if (layer == Layer::vibe) return vibe_files_.save(name);
  return mappings_.save(name);
}

std::expected<ly::OpenDoc, ApiError> Store::layer_open(Layer layer, const std::string& name) {
  if (layer != Layer::vibe) return std::unexpected(edited_live(layer, "layer_open"));
  return vibe_files_.open(name);
}

std::expected<StatePatch, ApiError> Store::layer_close(Layer layer, const std::string& name, bool discard) {
  if (layer != Layer::vibe) return std::unexpected(edited_live(layer, "layer_close"));
  return vibe_files_.close(name, discard);
}

std::expected<StatePatch, ApiError> Store::layer_edit(Layer layer, const std::string& name, const ly::LayerEdit& edit) {
  if (layer != Layer::vibe) return std::unexpected(edited_live(layer, "layer_edit"));
  return vibe_edit(name, edit);
}

std::expected<ly::LayerSaved, ApiError> Store::layer_rename(Layer layer, const std::string& name,
                                                            const std::string& to) {
  if (is_io(layer)) return offered(io_layers_.rename(layer, name, to));
  if (layer == Layer::routing) return offered(routing_files_.rename(name, to));
  if (layer == Layer::vibe) return offered(vibe_files_.rename(name, to));
  return offered(mappings_.rename(name, to));
}

std::expected<ly::LayerSaved, ApiError> Store::layer_save_as(Layer layer, const std::string& name) {
  if (is_io(layer)) return io_save_as(layer, name);
  if (layer == Layer::routing) return routing_files_.save_as(name);
  if (layer == Layer::vibe) return vibe_files_.save_as(name);
  return mappings_.save_as(name);
}

std::expected<ly::LayerSaved, ApiError> Store::layer_new(Layer layer, const std::string& name,
                                                         const std::optional<std::string>& from) {
  if (is_io(layer)) return offered(io_new(layer, name, from));
  if (layer == Layer::routing) return offered(routing_files_.make_new(name, from));
  if (layer == Layer::vibe) return offered(vibe_files_.make_new(name, from));
  return offered(mappings_.create(name, from));
}

std::expected<void, ApiError> Store::layer_delete(Layer layer, const std::string& name) {
  if (is_io(layer)) return offered(io_layers_.remove(layer, name));
  if (layer == Layer::routing) return offered(routing_files_.remove(name));
  if (layer == Layer::vibe) return offered(vibe_files_.remove(name));
  return offered(mappings_.remove(name));
}

// A library that gained, lost or renamed an entry changes what controllers
// may switch to (`vibe/next`, `routing/<name>`, …): the live control engine
// hears of it now, not at some later edit. Nothing of the state changes.
template <class Result>
Result Store::offered(Result result) {
  if (result && controls_to_sync()) send_sync();
  return result;
}

std::expected<StatePatch, ApiError> Store::layer_lock(Layer layer, bool locked,
                                                      const std::optional<std::string>& name) {
  if (is_io(layer)) return io_layers_.lock(layer, locked, name);
  if (layer == Layer::vibe) return vibe_files_.lock(locked, name);
  if (layer == Layer::mappings) return std::unexpected(mappings_cannot("layer_lock"));
  if (auto done = routing_files_.lock(locked, name); !done) return std::unexpected(done.error());
  return commit_touching(Touch::nothing);
}

std::expected<StatePatch, ApiError> Store::layer_revert(Layer layer, const std::optional<std::string>& name,
                                                        std::optional<std::string> text) {
  if (is_io(layer)) return io_revert(layer, name, std::move(text));
  if (layer == Layer::routing) return routing_revert(name, std::move(text));
  if (layer == Layer::vibe) {
    // The running vibe's looks as the text it went back to holds them are
    // what the engine draws.
    auto reverted = vibe_files_.revert(name, std::move(text));
    if (reverted) video_edits_.apply_video();
    return reverted;
  }
  return std::unexpected(mappings_cannot("layer_revert"));
}

// The text a revert goes back to; the plane core puts it into a request
// that came without one, so that the journal replays without the file.
std::expected<std::string, ApiError> Store::layer_revert_text(Layer layer,
                                                              const std::optional<std::string>& name) const {
  if (is_io(layer)) return io_layers_.revert_text(layer, name);
  if (layer == Layer::routing) return routing_files_.revert_text(name);
  if (layer == Layer::vibe) return vibe_files_.revert_text(name);
  return std::unexpected(mappings_cannot("layer_revert"));
}

// `[layers]`: which document of each layer runs.
void Store::put_layers(ovanti_toml::Table& root) const {
  struct Entry {
    std::string_view key;
    std::string name;
    std::string_view default_name;
  };
  // A vibe that is a file is always named: without the key the hub starts in
  // the shipped default.
  const std::vector<Entry> entries{
      {"vibe", vibe_.running().name,
       vibe_.running().shipped ? std::string_view("default") : std::string_view()},
      {"routing", routing_.running().name, "default"},
      {"mappings", mappings_.shown(), "default"},
      {"inputs", io_layers_.name(1), "default"},
      {"outputs", io_layers_.name(2), "default"},
  };
  for (const Entry& e : entries) writers::edit_layer(root, e.key, e.name, e.default_name);
}

// ---- the operation ----

// A switch is timed by the router's clock as the request is carried out.
std::expected<ly::LayerSwitch, ApiError> ops::layer_switch(Store& store,
                                                           zelmor_api::ZelmorApiLayerSwitchParams p) {
  return store.layer_switch(p.layer, p.name, p.at.value_or(ly::SwitchAt::now), router::now_us());
}

// ---- the layers in the state ----

void Store::fill_layers(HubState& next) const {
  namespace ly = zelmor_api::layers;
  next.layers.vibe = vibe_files_.state();
  ly::LayerState& routing = next.layers.routing;
  routing.current = routing_.running().name;
  routing.origin = routing_.running().shipped ? ly::LayerOrigin::shipped : ly::LayerOrigin::file;
  routing.autosave = routing_files_.autosaves();
  routing.locked = routing_.running().routing.locked;
  routing.dirty = routing_.dirty();
  // A write that failed says so until one goes through; else why the last
  // switch failed.
  routing.failed = routing_.failure() ? routing_.failure() : switches_.routing().failed();
  const auto pending = [](const std::optional<PendingSwitch>& p,
                          bool prepared) -> std::optional<ly::PendingSwitch> {
    if (!p) return std::nullopt;
    return ly::PendingSwitch{p->name, p->due_us, p->beat, !prepared};
  };
  routing.pending = pending(switches_.routing().pending(), switches_.routing().prepared());
  next.layers.vibe.pending = pending(switches_.vibe().pending(), switches_.vibe().prepared());
  next.layers.mappings = mappings_.state();
  // What the running routing names and this machine lacks: the rows shown
  // `missing`, which `rebind` moves onto names this machine has. A
  // destination this mode leaves out lacks nothing.
  const routing::Routing::Present present{[&](std::string_view d) {
                                            const auto* row = next.destination(d);
                                            return (row != nullptr && !row->missing) || inactive_here(d);
                                          },
                                          [&](std::string_view id) {
                                            const auto [hub, row] = next.channel(id);
                                            return row != nullptr && !row->missing;
                                          },
                                          [](std::string_view) { return true; }};
  routing.missing.clear();
  for (auto& [kind, name] : routing_.running().routing.missing(present))
    routing.missing.push_back({kind, name});
  for (std::size_t file : {1, 2}) {
    ly::LayerState& part = file == 1 ? next.layers.inputs : next.layers.outputs;
    const config::files::OpenedConfig* opened =
        io_layers_.files() ? (file == 1 ? &io_layers_.files()->inputs : &io_layers_.files()->outputs)
                           : nullptr;
    part.current = opened != nullptr ? opened->name : "default";
    part.origin = opened != nullptr && !opened->shipped ? ly::LayerOrigin::file : ly::LayerOrigin::shipped;
    part.locked = opened != nullptr && opened->locked;
    part.dirty = marks_.dirty(file);
    part.autosave = io_layers_.autosaves(file);
    // A failed write shows on its own file's layer until a write of it
    // succeeds.
    part.failed = marks_.failure(file);
  }
}

}  // namespace zelmor::plane
