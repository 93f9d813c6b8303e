// The running routing as a document of the routing library: its file on
// disk written in place, the library's entries made, copied, renamed and
// deleted, its lock, and a revert to what the disk holds.

#include <algorithm>

#include <fmt/format.h>

#include "ovanti-base/file.hpp"
#include "ovanti-base/text.hpp"
#include "ovanti-toml/document.hpp"
#include "ovanti-zelmor/control_plane/plane/log_targets.hpp"
#include "ovanti-zelmor/setup/layers/library.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/shell/save/save.hpp"
#include "ovanti-zelmor/setup/writers/routing.hpp"

namespace zelmor::plane {
namespace ly = zelmor_api::layers;
namespace fs = std::filesystem;

namespace {


ApiError no_folder() {
  return ApiError::failed("this hub has no routing directory (HOME unset?)");
}

std::expected<void, ApiError> named(std::string_view name) {
  if (auto ok = routing::check_name(name); !ok) return std::unexpected(ApiError::invalid_params(ok.error().to_string()));
  return {};
}

// A routing other than the running one is only its file.
std::optional<ApiError> not_running(const std::optional<std::string>& name, std::string_view running) {
  if (!name || *name == running) return std::nullopt;
  return ApiError::invalid_params(fmt::format("routing {} is not running: nothing to revert (its file is what it is)",
                                              ovanti_base::text::quoted(*name)));
}

layers::Library library_of(const fs::path& folder) {
  return layers::Library::folder_with_file(folder, "routing.toml", "routing");
}

// A slot name that may name a file beside the routing: a plain name that
// cannot leave the `plugins` folder.
bool file_safe(std::string_view name) {
  return !name.empty() && !name.starts_with('.') && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::expected<void, std::string> write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("creating {}: {}", path.parent_path().string(), ec.message()));
  const std::string text(bytes.begin(), bytes.end());
  if (auto ok = save::write_atomic(path, text); !ok) return std::unexpected(ok.error().to_string());
  return {};
}

// The text with its top-level `locked` set, or taken away when `locked` is
// none; the rest as written.
std::expected<std::string, std::string> with_locked(std::string_view text, std::optional<bool> locked) {
  auto doc = ovanti_toml::parse(text);
  if (!doc) return std::unexpected(doc.error().to_string());
  if (locked) {
    save::set_value(doc->root, "locked", ovanti_toml::Item(ovanti_toml::Value(*locked)));
  } else if (!doc->root.remove("locked")) {
    return std::string(text);
  }
  return doc->render();
}

}  // namespace

// ---- the running routing on disk ----

bool parts::RoutingFiles::autosaves() const {
  if (!core_.setup().folder_paths.routing) return false;
  if (routing_.running().shipped) return core_.config_writable();
  return !routing_.running().routing.locked &&
         routing_.running().routing.format.value_or(1) <= routing::this_hubs_format;
}

// The routing's text as it would be written now, with the plug-in states
// written under `folder` when one is given.
std::expected<std::string, std::string> parts::RoutingFiles::rendered(const std::optional<fs::path>& folder) {
  writers::RunningVideo video{routing_.running().routing.video_mixes, routing_.running().routing.video};
  auto text = writers::write_routing_into(routing_.running().text, routing_.running().routing,
                                          core_.sync().router, core_.setup().dests, video);
  if (!text) return std::unexpected(text.error().to_string());
  const bool as_params = std::ranges::any_of(plugins_.slots(), [](const auto& s) { return s.kept_as_params; });
  const parts::Plugins::StateAsk& plugin_state = plugins_.state_ask();
  if (!plugin_state && !as_params) return *text;

  // Each slot's state: what its running plug-in gives now, else the bytes it
  // kept; a slot without state has no `state` key and no file. A running
  // plug-in that gives none keeps its settings as its parameters' values.
  // Without `plugin_state` no plug-in is asked: only the values are written.
  auto doc = ovanti_toml::parse(*text);
  if (!doc) return std::unexpected(doc.error().to_string());
  ovanti_toml::Item* tables = doc->root.get("plugin");
  if (tables == nullptr) return *text;
  for (ovanti_toml::Table* table : tables->rows()) {
    const ovanti_toml::Item* name_item = table->get("name");
    if (name_item == nullptr || name_item->value() == nullptr || !name_item->value()->is_string()) continue;
    const std::string name = name_item->value()->string;
    std::optional<std::vector<std::uint8_t>> bytes;
    const auto* slot = plugins_.find(name);
    if (slot != nullptr && slot->status == zelmor_api::plugins::PluginStatus::ready) {
      bool values = slot->kept_as_params;
      if (!values && plugin_state) {
        if (auto given = plugin_state(name)) {
          bytes = std::move(*given);
        } else {
          logger::warn(logs::plugins, "plugins: {} saved no state: {}; its settings are kept as its parameters",
                       name, given.error());
          values = true;
        }
      }
      if (values) {
        std::map<std::string, double> params;
        // Twelve digits: what the slider's round trip adds past them is noise.
        for (const auto& [id, plain] : plugins_.values(*slot))
          params.emplace(std::to_string(id), std::stod(fmt::format("{:.12g}", plain)));
        writers::put_params(*table, params);
      }
    } else if (!plugin_state) {
      continue;
    } else if (const auto* kept = plugins_.kept(name)) {
      bytes = *kept;
    }
    if (!bytes) continue;
    if (!file_safe(name)) {
      logger::warn(logs::plugins, "plugins: {} saved no state: its name cannot name a file", name);
      continue;
    }
    const std::string state_path = "plugins/" + name + ".state";
    if (folder) {
      if (auto ok = write_bytes(*folder / state_path, *bytes); !ok) return std::unexpected(ok.error());
    }
    save::set_value(*table, "state", ovanti_toml::Item(ovanti_toml::Value(state_path)));
  }
  return doc->render();
}

std::expected<fs::path, std::string> parts::RoutingFiles::write() {
  if (!core_.setup().folder_paths.routing) return std::unexpected(std::string("no routing directory"));
  const fs::path path = routing::path(*core_.setup().folder_paths.routing, routing_.running().name);
  auto text = rendered(path.parent_path());
  if (!text) return std::unexpected(text.error());
  const std::optional<std::string> before = read_text(path);
  if (before != *text) {
    if (auto ok = routing::write(*core_.setup().folder_paths.routing, routing_.running().name, *text); !ok)
      return std::unexpected(ok.error().to_string());
  }
  if (routing_.running().shipped) logger::info(logs::routing, "plane: the shipped routing is now {}", path.string());
  auto opened = routing::OpenedRouting::parse(routing_.running().name, false, *text, path);
  if (!opened) return std::unexpected(opened.error().to_string());
  if (before) forget_states(path, *before, opened->routing.plugin);
  routing_.put(std::move(*opened));
  // The text written is what the hub knows of the file: one read back now
  // could be a hand edit made since, taken for the hub's own.
  files_.watch().files[2] = Watched{path, std::move(*text), false};
  return path;
}

// A state file the routing named and names no more, as this hub writes
// them (`plugins/<slot>.state`), goes with its slot; an undo writes it again.
void parts::RoutingFiles::forget_states(const fs::path& path, const std::string& before,
                                        const std::vector<routing::RoutingPlugin>& now) {
  auto was = routing::OpenedRouting::parse(routing_.running().name, false, before, path);
  if (!was) return;
  for (const routing::RoutingPlugin& table : was->routing.plugin) {
    if (!table.state || !file_safe(table.name) || *table.state != "plugins/" + table.name + ".state") continue;
    if (std::ranges::any_of(now, [&](const routing::RoutingPlugin& t) { return t.state == table.state; }))
      continue;
    std::error_code ec;
    if (fs::remove(path.parent_path() / *table.state, ec))
      logger::info(logs::routing, "plane: {} removed with its slot", *table.state);
    else if (ec)
      logger::warn(logs::routing, "plane: {} not removed: {}", *table.state, ec.message());
  }
}

// The autosave, when its deadline came. The running plug-ins give their
// states first, asked on a thread of their own: the file is written in the
// turn that takes their answers, and edits made meanwhile go with it. The
// final flush, with no turn to come, writes the states as last read.
void Store::flush_routing(bool final) {
  if (!routing_.due() && !(final && routing_states_out_)) return;
  routing_.set_due(std::nullopt);
  if (!routing_files_.autosaves()) return;
  if (final) {
    routing_states_out_ = false;
    autosave_routing({});
    return;
  }
  if (routing_states_out_) return;
  std::vector<parts::StateRead> reads;
  if (plugins_.state_ask()) reads = plugins_.state_reads(std::nullopt);
  if (reads.empty()) {
    autosave_routing({});
    return;
  }
  routing_states_out_ = true;
  const std::uint64_t before = worker_.jobs_out();
  worker_.run_apart("plugin state", [reads = std::move(reads)]() mutable -> Realiser::Answer {
    for (parts::StateRead& read : reads) read.bytes = read.host->save_state(read.slot);
    return [reads = std::move(reads)](Store& s) mutable {
      // Written already, by a flush that could not wait for them.
      if (!s.routing_states_out_) return;
      s.routing_states_out_ = false;
      s.autosave_routing(std::move(reads));
    };
  });
  // No thread to ask on: the states as last read.
  if (worker_.jobs_out() == before) {
    routing_states_out_ = false;
    autosave_routing({});
  }
}

// The states just read answer the routing's write; a slot they do not
// cover (loaded since, or not read) gives the state it was last read at.
parts::Plugins::StateAsk parts::RoutingFiles::states_read(const std::vector<parts::StateRead>& reads) const {
  using Given = std::expected<std::vector<std::uint8_t>, std::string>;
  std::map<std::string, Given, std::less<>> given;
  for (const zelmor_api::plugins::PluginSlot& slot : plugins_.slots()) {
    const parts::Plugins::Run* run = plugins_.run(slot.name);
    if (slot.status != zelmor_api::plugins::PluginStatus::ready || run == nullptr) continue;
    auto read = std::ranges::find_if(
        reads, [&](const parts::StateRead& r) { return r.slot == slot.name && r.key == run->key; });
    if (read != reads.end())
      given.emplace(slot.name, read->bytes ? Given(*read->bytes)
                                           : Given(std::unexpected(read->bytes.error().to_string())));
    else if (run->state)
      given.emplace(slot.name, std::vector<std::uint8_t>(run->state->bytes.begin(), run->state->bytes.end()));
    else
      given.emplace(slot.name,
                    std::unexpected(std::string("its plugin gave no state when it was last read")));
  }
  return [given = std::move(given)](const std::string& slot) -> Given {
    auto found = given.find(slot);
    if (found == given.end()) return std::unexpected(std::string("no plugin runs in it"));
    return found->second;
  };
}

namespace {

// While it lives, a routing's text takes the states given, and asks no
// plug-in; then the plug-ins are asked again as before.
class StatesGiven {
 public:
  StatesGiven(parts::Plugins& plugins, parts::Plugins::StateAsk given)
      : plugins_(plugins), asks_(plugins.take_state_ask()) {
    if (asks_) plugins_.set_state_ask(std::move(given));
  }
  ~StatesGiven() { plugins_.set_state_ask(std::move(asks_)); }
  StatesGiven(const StatesGiven&) = delete;
  StatesGiven& operator=(const StatesGiven&) = delete;

 private:
  parts::Plugins& plugins_;
  parts::Plugins::StateAsk asks_;
};

}  // namespace

std::vector<parts::StateRead> Store::routing_state_reads() const {
  if (!plugins_.state_ask()) return {};
  // A slot kept as its parameters is written without asking its plug-in.
  std::vector<parts::StateRead> reads = plugins_.state_reads(std::nullopt);
  std::erase_if(reads, [&](const parts::StateRead& read) {
    const auto* slot = plugins_.find(read.slot);
    return slot != nullptr && slot->kept_as_params;
  });
  return reads;
}

// A routing written by hand takes the states its request read before it
// ran; a slot they do not cover gives the state it was last read at.
template <class Write>
auto parts::RoutingFiles::with_states_read(Write write) {
  std::optional<parts::StatesAnswer> read = plugins_.take_states();
  StatesGiven given(plugins_, states_read(read ? read->reads : std::vector<parts::StateRead>{}));
  return write();
}

void Store::autosave_routing(std::vector<parts::StateRead> reads) {
  if (!routing_files_.autosaves()) return;
  std::expected<fs::path, std::string> path = std::unexpected(std::string());
  bool changed_under = false;
  {
    StatesGiven given(plugins_, routing_files_.states_read(reads));
    for (parts::StateRead& read : reads) plugins_.settle(std::move(read), false);
    // A file changed on disk under the hub, also while the plug-ins gave
    // their states, is not written over.
    changed_under = files_.changed_under(2);
    if (!changed_under) path = routing_files_.write();
  }
  if (changed_under) {
    // Its edits wait for a reload, unwritten.
    routing_.set_dirty(true);
    commit_touching(Touch::nothing);
  } else if (path) {
    logger::info(logs::routing, "plane: routing saved to {}", path->string());
    const bool was_marked = routing_.dirty() || routing_.failure();
    routing_.set_dirty(false);
    routing_.write_recovered();
    if (was_marked) commit_touching(Touch::nothing);
  } else {
    // Kept due and shown dirty with the reason: tried again after the back-off.
    logger::warn(logs::routing, "plane: routing autosave failed: {}", path.error());
    routing_.set_dirty(true);
    routing_.write_failed(clock(), fmt::format("routing {} not saved: {}", routing_.running().name, path.error()));
    commit_touching(Touch::nothing);
  }
}

void parts::RoutingFiles::note() {
  files_.watch().files[2].reset();
  if (!core_.setup().folder_paths.routing) return;
  const fs::path path = routing::path(*core_.setup().folder_paths.routing, routing_.running().name);
  // The shipped routing has read no file at its place: one that appears
  // there (put back after a setting aside, written by hand) is someone's,
  // changed on disk until `reload` takes it in, never written over.
  if (routing_.running().shipped) {
    files_.watch().files[2] = Watched{path, std::string(), false};
    return;
  }
  if (auto text = read_text(path)) files_.watch().files[2] = Watched{path, std::move(text), false};
}

std::expected<std::string, std::string> parts::RoutingFiles::with_routing_name(
    std::string_view config) const {
  auto doc = ovanti_toml::parse(config);
  if (!doc) return std::unexpected(doc.error().to_string());
  if (routing_.running().name != "default") {
    ovanti_toml::Table& layers = save::table_at(doc->root, "layers", false);
    const ovanti_toml::Item* now = layers.get("routing");
    if (now != nullptr && now->value() != nullptr && now->value()->is_string() &&
        now->value()->string == routing_.running().name)
      return std::string(config);
    save::set_value(layers, "routing", ovanti_toml::Item(ovanti_toml::Value(routing_.running().name)));
    return doc->render();
  }
  ovanti_toml::Item* layers = doc->root.get("layers");
  ovanti_toml::Table* table = layers != nullptr ? layers->any_table() : nullptr;
  if (table == nullptr || !table->remove("routing")) return std::string(config);
  return doc->render();
}

std::expected<std::string, std::string> parts::RoutingFiles::as_new(const fs::path& folder) {
  auto text = rendered(folder);
  if (!text) return text;
  if (!routing_.running().routing.locked) return text;
  return with_locked(*text, std::nullopt);
}

void parts::RoutingFiles::write_others(const std::map<std::string, std::string>& to,
                                       const std::map<std::string, std::string>& left) {
  if (!core_.setup().folder_paths.routing) return;
  for (const auto& [name, text] : to) {
    if (name == routing_.running().name) continue;
    if (auto before = left.find(name); before != left.end() && before->second == text) continue;
    if (auto path = routing::write(*core_.setup().folder_paths.routing, name, text)) {
      logger::info(logs::routing, "plane: undone in routing {}: {}", name, path->string());
    } else {
      logger::warn(logs::routing, "plane: routing {} not written: {}", name, path.error().to_string());
    }
  }
}

// ---- the running routing in a capture and the text it was last written as ----

void parts::RoutingFiles::save_doc(documents::Doc& doc, bool texts) {
  doc.settings.routing = routing_.running().routing;
  doc.settings.routing_text = routing_.running().text;
  if (!texts) return;
  // The text as it would be written, without asking plug-ins for their
  // state: a capture never waits on a plug-in.
  auto asks = plugins_.take_state_ask();
  auto text = rendered(std::nullopt);
  plugins_.set_state_ask(std::move(asks));
  if (text) doc.routing_texts.emplace(routing_.running().name, std::move(*text));
}

void parts::RoutingFiles::restore_doc(const documents::Doc& doc, const documents::Doc& now, Instant at) {
  if (doc.settings.routing == now.settings.routing && doc.settings.routing_text == now.settings.routing_text)
    return;
  routing_.set_content(doc.settings.routing, doc.settings.routing_text);
  // What the state does not show (a rename's text, the video rows) is
  // written back too, when the file was written since: a file still as it
  // was is left untouched, byte for byte.
  if (autosaves() && doc.settings.routing_text != now.settings.routing_text)
    routing_.set_due(at + kAutosaveDelay);
}

// ---- the routing library ----

bool parts::RoutingFiles::exists(std::string_view name) const {
  if (!core_.setup().folder_paths.routing) return false;
  std::error_code ec;
  return fs::is_regular_file(routing::path(*core_.setup().folder_paths.routing, name), ec);
}

// The routing's rows for `list_layers`.
ly::LayerList parts::RoutingFiles::list() const {
  ly::LayerList list;
  list.layer = ly::Layer::routing;
  const auto& running = routing_.running();
  list.current = running.name;
  if (const auto& folder = core_.setup().folder_paths.routing) {
    list.dir = folder->string();
    for (const routing::Listed& row : routing::list(*folder)) {
      ly::LayerInfo info;
      info.name = row.name;
      info.format = row.format;
      info.locked = row.locked;
      info.modified_unix_ms = row.modified_ms;
      info.error = row.error;
      list.files.push_back(std::move(info));
    }
  }
  // The routing that runs is always listed, first when it is no file yet
  // (the one that ships, or one with no folder to live in).
  auto found = std::find_if(list.files.begin(), list.files.end(),
                            [&](const ly::LayerInfo& row) { return row.name == running.name; });
  if (found == list.files.end()) {
    ly::LayerInfo info;
    info.name = running.name;
    info.format = running.routing.format.value_or(1);
    info.locked = running.routing.locked;
    found = list.files.insert(list.files.begin(), std::move(info));
  }
  for (ly::LayerInfo& row : list.files) row.program = row.name == running.name;
  found->open = true;
  found->dirty = routing_.dirty();
  return list;
}

std::expected<ly::LayerReport, ApiError> parts::RoutingFiles::load(const std::string& name) const {
  if (auto ok = named(name); !ok) return std::unexpected(ok.error());
  if (!core_.setup().folder_paths.routing) return std::unexpected(no_folder());
  auto opened = routing::read(*core_.setup().folder_paths.routing, name);
  if (!opened) return std::unexpected(ApiError::failed(opened.error().to_string()));
  ly::LayerReport report;
  report.name = name;
  report.format = opened->routing.format.value_or(1);
  report.read_only = report.format > routing::this_hubs_format;
  report.warnings = opened->warnings();
  const config::HubMode mode = static_cast<config::HubMode>(core_.setup().run_mode);
  const routing::Routing::Present present{[&](std::string_view d) {
                                            const auto* row = patches_.state().destination(d);
                                            return (row != nullptr && !row->missing) ||
                                                   opened->routing.inactive(d, mode) != nullptr;
                                          },
                                          [&](std::string_view id) {
                                            const auto [hub, row] = patches_.state().channel(id);
                                            return row != nullptr && !row->missing;
                                          },
                                          [](std::string_view) { return true; }};
  for (auto& [kind, missing] : opened->routing.missing(present)) report.missing.push_back({kind, missing});
  return report;
}

std::expected<ly::LayerSaved, ApiError> parts::RoutingFiles::save(const std::optional<std::string>& name) {
  if (name && *name != routing_.running().name)
    return std::unexpected(ApiError::invalid_params(fmt::format(
        "routing {} is not running: its file is all it is (nothing unsaved)", ovanti_base::text::quoted(*name))));
  if (routing_.running().routing.locked)
    return std::unexpected(
        ApiError::failed(fmt::format("routing {} is locked: unlock it to save", routing_.running().name)));
  if (routing_.running().routing.format.value_or(1) > routing::this_hubs_format)
    return std::unexpected(ApiError::failed(
        fmt::format("routing {} has a newer format: it is never written", routing_.running().name)));
  if (!core_.setup().folder_paths.routing) return std::unexpected(no_folder());
  if (routing_.running().shipped && !core_.config_writable())
    return std::unexpected(ApiError::failed(
        "running from the repo's or the built-in zelmor.toml, which is never written: create_user_config first"));
  routing_.set_due(std::nullopt);
  auto path = with_states_read([&] { return write(); });
  if (!path) return std::unexpected(ApiError::failed(path.error()));
  routing_.set_dirty(false);
  routing_.write_recovered();
  commits_.commit_touching(Touch::nothing);
  return ly::LayerSaved{routing_.running().name, path->string()};
}

std::expected<ly::LayerSaved, ApiError> parts::RoutingFiles::make_new(
    const std::string& name, const std::optional<std::string>& from) {
  if (auto ok = named(name); !ok) return std::unexpected(ok.error());
  if (!core_.setup().folder_paths.routing) return std::unexpected(no_folder());
  const fs::path& folder = *core_.setup().folder_paths.routing;
  const layers::Library library = library_of(folder);
  if (library.exists(name))
    return std::unexpected(ApiError::failed(fmt::format("routing {} already exists", ovanti_base::text::quoted(name))));
  const std::string source = from.value_or("current");
  std::string text;
  if (source == "empty") {
    text = "format = 1\n";
  } else if (source == "current") {
    auto made = with_states_read([&] { return as_new(routing::path(folder, name).parent_path()); });
    if (!made) return std::unexpected(ApiError::failed(made.error()));
    text = std::move(*made);
  } else if (source == routing_.running().name && !library.exists(source)) {
    text = routing_.running().text;
  } else {
    auto copied = library.create_from(name, source);
    if (!copied) return std::unexpected(ApiError::failed(copied.error().to_string()));
    return ly::LayerSaved{name, routing::path(folder, name).string()};
  }
  auto path = routing::write(folder, name, text);
  if (!path) return std::unexpected(ApiError::failed(path.error().to_string()));
  return ly::LayerSaved{name, path->string()};
}

std::expected<ly::LayerSaved, ApiError> parts::RoutingFiles::save_as(const std::string& name) {
  if (auto ok = named(name); !ok) return std::unexpected(ok.error());
  if (!core_.setup().folder_paths.routing) return std::unexpected(no_folder());
  const fs::path& folder = *core_.setup().folder_paths.routing;
  if (library_of(folder).exists(name))
    return std::unexpected(ApiError::failed(fmt::format("routing {} already exists", ovanti_base::text::quoted(name))));
  auto text = with_states_read([&] { return as_new(routing::path(folder, name).parent_path()); });
  if (!text) return std::unexpected(ApiError::failed(text.error()));
  auto path = routing::write(folder, name, *text);
  if (!path) return std::unexpected(ApiError::failed(path.error().to_string()));
  auto opened = routing::OpenedRouting::parse(name, false, *text, *path);
  if (!opened) return std::unexpected(ApiError::failed(opened.error().to_string()));
  routing_.put(std::move(*opened));
  routing_.set_dirty(false);
  routing_.set_due(std::nullopt);
  note();
  commits_.commit_touching(Touch::sync);
  return ly::LayerSaved{name, path->string()};
}

std::expected<ly::LayerSaved, ApiError> parts::RoutingFiles::rename(const std::string& name,
                                                                    const std::string& to) {
  if (auto ok = named(name); !ok) return std::unexpected(ok.error());
  if (auto ok = named(to); !ok) return std::unexpected(ok.error());
  if (!core_.setup().folder_paths.routing) return std::unexpected(no_folder());
  if (name == routing_.running().name && routing_.running().shipped)
    return std::unexpected(ApiError::failed("the shipped routing is not a file: layer_save_as a name first"));
  if (switches_.routing().pending_for(name))
    return std::unexpected(ApiError::failed(fmt::format("a switch to routing {} is pending: layer_cancel it first", name)));
  auto moved = library_of(*core_.setup().folder_paths.routing).rename(name, to);
  if (!moved) return std::unexpected(ApiError::failed(moved.error().to_string()));
  routing_.aliases().renamed(name, to);
  const fs::path path = routing::path(*core_.setup().folder_paths.routing, to);
  if (name == routing_.running().name) {
    routing_.rename_running(to);
    note();
    commits_.commit_touching(Touch::sync);
  } else {
    commits_.commit_touching(Touch::nothing);
  }
  return ly::LayerSaved{to, path.string()};
}

std::expected<void, ApiError> parts::RoutingFiles::remove(const std::string& name) {
  if (auto ok = named(name); !ok) return std::unexpected(ok.error());
  if (name == routing_.running().name)
    return std::unexpected(ApiError::failed(fmt::format("routing {} is running: switch to another first", name)));
  if (switches_.routing().pending_for(name))
    return std::unexpected(ApiError::failed(fmt::format("a switch to routing {} is pending: layer_cancel it first", name)));
  if (!core_.setup().folder_paths.routing) return std::unexpected(no_folder());
  if (auto gone = library_of(*core_.setup().folder_paths.routing).remove(name); !gone)
    return std::unexpected(ApiError::failed(gone.error().to_string()));
  return {};
}

// Sets the lock of the running routing (no name, or its name) or of
// another routing's file; the caller commits.
std::expected<void, ApiError> parts::RoutingFiles::lock(bool locked, const std::optional<std::string>& name) {
  const bool running = !name || *name == routing_.running().name;
  if (running) {
    if (!core_.setup().folder_paths.routing || routing_.running().shipped)
      return std::unexpected(ApiError::failed(
          "the shipped routing can't be locked: edit it once (or layer_save it) so it is a file first"));
    if (locked == routing_.running().routing.locked) return {};
  } else {
    if (!core_.setup().folder_paths.routing) return std::unexpected(no_folder());
    if (auto ok = named(*name); !ok) return std::unexpected(ok.error());
    if (!library_of(*core_.setup().folder_paths.routing).exists(*name))
      return std::unexpected(
          ApiError::invalid_params(fmt::format("no routing {}", ovanti_base::text::quoted(*name))));
  }
  const std::string which = running ? routing_.running().name : *name;
  // A routing of a newer format is never written: only its running mark moves.
  if (running && routing_.running().routing.format.value_or(1) > routing::this_hubs_format) {
    routing_.set_locked(locked);
    return {};
  }
  const fs::path path = routing::path(*core_.setup().folder_paths.routing, which);
  // Only the lock changes on disk: unsaved edits of the running routing stay
  // unsaved.
  auto on_disk = read_text(path);
  if (!on_disk)
    return std::unexpected(ApiError::failed(
        fmt::format("no routing {} ({})", ovanti_base::text::quoted(which), path.string())));
  auto text = with_locked(*on_disk, locked);
  if (!text) return std::unexpected(ApiError::failed(text.error()));
  if (*text != *on_disk) {
    if (auto ok = routing::write(*core_.setup().folder_paths.routing, which, *text); !ok)
      return std::unexpected(ApiError::failed(ok.error().to_string()));
  }
  if (running) {
    auto in_memory = with_locked(routing_.running().text, locked);
    if (!in_memory) return std::unexpected(ApiError::failed(in_memory.error()));
    routing_.set_text(std::move(*in_memory));
    routing_.set_locked(locked);
    note();
  }
  return {};
}

// The text a revert of the routing goes back to.
std::expected<std::string, ApiError> parts::RoutingFiles::revert_text(
    const std::optional<std::string>& name) const {
  if (auto refused = not_running(name, routing_.running().name)) return std::unexpected(std::move(*refused));
  if (routing_.running().shipped || !core_.setup().folder_paths.routing)
    return routing::OpenedRouting::shipped_routing().text;
  const fs::path path = routing::path(*core_.setup().folder_paths.routing, routing_.running().name);
  auto text = ovanti_base::read_all(path);
  if (!text)
    return std::unexpected(ApiError::failed(fmt::format("no routing {} ({}): {}",
                                                        ovanti_base::text::quoted(routing_.running().name),
                                                        path.string(), text.error().to_string())));
  return std::move(*text);
}

std::expected<StatePatch, ApiError> Store::routing_revert(const std::optional<std::string>& name,
                                                          std::optional<std::string> text) {
  if (auto refused = not_running(name, routing_.running().name)) return std::unexpected(std::move(*refused));
  if (routing_.running().shipped || !core_.setup().folder_paths.routing)
    return std::unexpected(
        ApiError::invalid_params("the running routing is the shipped one, not a file: nothing to revert"));
  if (!text) {
    auto now = routing_files_.revert_text(name);
    if (!now) return std::unexpected(now.error());
    text = std::move(*now);
  }
  zelmor_api::ZelmorApiReloadParams request;
  request.routing = std::move(text);
  return reload(std::move(request));
}

}  // namespace zelmor::plane
