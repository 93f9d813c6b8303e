// What the plug-in slots' operations share: a routing table read as a slot
// and its state, where a slot's chain point sits, a load asked of the plug-in
// service, and the routing's tables written back from the slots.
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "ovanti-base/file.hpp"
#include "ovanti-zelmor/audio/plugins/halvo.hpp"
#include "ovanti-zelmor/control_plane/plane/exec_run.hpp"
#include "ovanti-zelmor/control_plane/plane/log_targets.hpp"
#include "ovanti-zelmor/control_plane/plane/refusals.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/live/router/rtp_targets/rtp_targets.hpp"
#include "ovanti-zelmor/setup/vibes/vibes.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "zelmor-api/plugins/plugins.hpp"
#include "ovanti-zelmor/control_plane/plane/plugin_slots.hpp"

namespace zelmor::plane {

namespace zp = zelmor_api::plugins;
namespace fs = std::filesystem;
using refusal::failed;
using refusal::invalid;
using refusal::q;

namespace slots {

std::string join_names(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
  return out;
}

std::string_view format_word(zp::PluginFormat f) {
  return f == zp::PluginFormat::vst3 ? "vst3" : "clap";
}

zp::PluginFormat format_of(const routing::RoutingPlugin& table) {
  if (table.format) return *table.format == "vst3" ? zp::PluginFormat::vst3 : zp::PluginFormat::clap;
  return zp::format_of_path(table.path.value_or(""));
}

// A state file named by a routing table: only inside the routing's folder
// (relative, no ".."), since routings arrive in imported takes and a state
// is written back beside the routing at the next save.
// `quiet`: read ahead of the load that says why there is none.
std::optional<std::vector<std::uint8_t>> read_state(const std::optional<fs::path>& folder,
                                                    const routing::RoutingPlugin& table, bool quiet) {
  if (!folder || !table.state) return std::nullopt;
  const fs::path relative(*table.state);
  auto refuse = [&](std::string_view why) {
    if (!quiet) logger::warn(logs::plugins, "plugin {}: no state at {}: {}", table.name, *table.state, why);
    return std::nullopt;
  };
  if (relative.empty() || relative.is_absolute())
    return refuse("a state file is named inside the routing's folder");
  for (const auto& part : relative)
    if (part == "..") return refuse("a state file is named inside the routing's folder");
  auto bytes = ovanti_base::read_all(*folder / relative);
  if (!bytes) return refuse(bytes.error().to_string());
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

// Whether the slot of that name runs the plug-in a routing's table names,
// at the state the table gives (or gives none): a routing switch keeps that
// instance, and nothing is loaded for it ahead. The state compared is the
// one last read, so no plug-in is asked.
bool plays_as_table(const parts::Plugins& plugins, const std::string& name, const zp::PluginInfo& plugin,
                    const std::optional<std::vector<std::uint8_t>>& state) {
  const zp::PluginSlot* current = plugins.find(name);
  const parts::Plugins::Run* run = plugins.run(name);
  if (current == nullptr || run == nullptr || current->status != zp::PluginStatus::ready) return false;
  const bool same_id = !plugin.id.empty() && current->plugin.id == plugin.id;
  const bool same_path = !plugin.path.empty() && current->plugin.path == plugin.path;
  if (current->plugin.format != plugin.format || !(same_id || same_path)) return false;
  if (!state) return true;
  return run->state &&
         run->state->bytes == std::string_view(reinterpret_cast<const char*>(state->data()), state->size());
}

// A slot as a routing's table writes it, before its plug-in is looked for.
zp::PluginSlot slot_of(const routing::RoutingPlugin& table) {
  zp::PluginSlot slot;
  slot.name = table.name;
  slot.channel = table.channel;
  slot.mix = table.mix;
  slot.output = table.output;
  slot.bypass = table.bypass;
  slot.plugin.format = format_of(table);
  slot.plugin.id = table.id.value_or("");
  slot.plugin.path = table.path.value_or("");
  return slot;
}

ApiError still_loading(std::string_view slot) {
  return invalid(fmt::format("slot {} is still loading", q(slot)));
}

// Where a slot at `point` goes in the chains, as the state and the core
// show the channels, mixes and outputs now.
std::expected<parts::Placed, ApiError> place(const HubState& state, const parts::Running& core,
                                             const zp::ChainPoint& point, bool check_output) {
  if (!point.is_one()) return std::unexpected(invalid("give one of channel, mix or output"));
  if (point.channel) {
    const auto [input, channel] = state.channel(*point.channel);
    if (channel == nullptr) return std::unexpected(invalid("no channel " + q(*point.channel)));
    if (!std::holds_alternative<zelmor_api::state::AudioKind>(channel->kind))
      return std::unexpected(invalid(channel->id + " is not an audio channel"));
    auto key = core.hubs().key_of(channel->id);
    if (!key) return std::unexpected(invalid("no channel " + q(*point.channel)));
    return parts::Placed{ovanti_mix::InsertAt::channel(static_cast<std::int32_t>(*key)),
                         zp::ChainPoint{channel->id, {}, {}}};
  }
  if (point.mix) {
    if (*point.mix == "main") return parts::Placed{ovanti_mix::InsertAt::main(), point};
    if (auto slot = core.sync().crossings.slot(*point.mix))
      return parts::Placed{ovanti_mix::InsertAt::mix(*slot), point};
    std::vector<std::string> mixes{"main", "replays"};
    for (const auto& m : core.sync().crossings.user_mixes) mixes.push_back(m.name);
    return std::unexpected(invalid(fmt::format("no mix {}: there are {}", q(*point.mix), join_names(mixes))));
  }
  if (check_output) {
    const auto* dest = state.destination(*point.output);
    const auto audio = [](const zelmor_api::state::Destination& d) {
      return d.send != zelmor_api::state::Sends::osc;
    };
    if (dest == nullptr || !audio(*dest)) {
      std::vector<std::string> outputs;
      for (const auto& d : state.destinations)
        if (audio(d)) outputs.push_back(d.name);
      return std::unexpected(invalid(
          fmt::format("no output {} (outputs sent audio: {})", q(*point.output), join_names(outputs))));
    }
  }
  return parts::Placed{ovanti_mix::InsertAt::output(router::output_key(*point.output)), point};
}

plugins::LoadRequest load_request(const plugins::Hosting& hosting, std::string slot, zp::PluginInfo plugin,
                                  std::optional<std::vector<std::uint8_t>> state,
                                  std::vector<std::pair<std::uint32_t, double>> values) {
  plugins::LoadRequest request;
  request.slot = std::move(slot);
  request.plugin = std::move(plugin);
  // A state holds the settings whole; values stand in only without one.
  if (!state) request.params = std::move(values);
  request.state = std::move(state);
  request.channels = hosting.channels;
  request.max_frames = hosting.max_frames;
  request.rate = hosting.rate;
  return request;
}

// The load and, for an instance that starts without a state given, the
// state it gives then: both wait on the plug-ins' thread.
void ask_load(plugins::PluginHost& host, plugins::LoadRequest request, parts::LoadAnswer& answer) {
  const bool given = request.state.has_value();
  const std::string slot = request.slot;
  answer.loaded = host.load(std::move(request));
  if (answer.loaded && !given && !answer.loaded->stateless) answer.fresh = host.save_state(slot);
}

// The plug-in a load names: the bundle at its path, else the one the scan

std::vector<routing::RoutingPlugin> slot_tables(const parts::Plugins& plugins, const parts::Routing& routing) {
  std::vector<routing::RoutingPlugin> tables;
  const auto& was = routing.running().routing.plugin;
  for (const zp::PluginSlot& slot : plugins.slots()) {
    routing::RoutingPlugin t;
    auto old = std::ranges::find_if(was, [&](const routing::RoutingPlugin& r) { return r.name == slot.name; });
    // A running slot's values are written as the routing is; a dry one
    // keeps those it was read with.
    if (slot.status != zp::PluginStatus::ready && old != was.end()) t.params = old->params;
    t.name = slot.name;
    t.channel = slot.channel;
    t.mix = slot.mix;
    t.output = slot.output;
    t.bypass = slot.bypass;
    if (!slot.plugin.id.empty()) t.id = slot.plugin.id;
    if (!slot.plugin.path.empty()) t.path = slot.plugin.path;
    // A slot's table says its format; one read without it, whose path
    // tells it, is left saying nothing.
    const bool unsaid = old != was.end() && !old->format && zp::format_of_path(slot.plugin.path) == slot.plugin.format;
    if (!unsaid) t.format = std::string(format_word(slot.plugin.format));
    tables.push_back(std::move(t));
  }
  return tables;
}

namespace {

// Whether two tables name the same plug-in at the same place, bypassed
// alike: what a slot's edit changes. States and values are not compared.
bool same_slot(const routing::RoutingPlugin& a, const routing::RoutingPlugin& b) {
  return a.name == b.name && a.channel == b.channel && a.mix == b.mix && a.output == b.output &&
         a.bypass == b.bypass && a.format == b.format && a.id == b.id && a.path == b.path;
}

const routing::RoutingPlugin* named(const std::vector<routing::RoutingPlugin>& tables, const std::string& name) {
  auto at = std::ranges::find(tables, name, &routing::RoutingPlugin::name);
  return at != tables.end() ? &*at : nullptr;
}

// The file's tables, in its order, with what the slots changed since the
// reload laid over them: a slot edited since writes its own table, one
// taken out since is gone, one loaded since comes after. A table the file
// added, changed or took out stays as the file has it.
std::vector<routing::RoutingPlugin> laid_over(const parts::Routing::WaitingPlugins& waiting,
                                              const std::vector<routing::RoutingPlugin>& now) {
  std::vector<routing::RoutingPlugin> out;
  for (const routing::RoutingPlugin& table : waiting.file) {
    const routing::RoutingPlugin* was = named(waiting.slots, table.name);
    const routing::RoutingPlugin* is = named(now, table.name);
    if (was == nullptr)
      out.push_back(table);
    else if (is != nullptr)
      out.push_back(same_slot(*was, *is) ? table : *is);
  }
  for (const routing::RoutingPlugin& table : now) {
    if (named(waiting.file, table.name) != nullptr) continue;
    const routing::RoutingPlugin* was = named(waiting.slots, table.name);
    if (was == nullptr || !same_slot(*was, table)) out.push_back(table);
  }
  return out;
}

}  // namespace

void tables_from_slots(const parts::Plugins& plugins, parts::Routing& routing) {
  std::vector<routing::RoutingPlugin> tables = slot_tables(plugins, routing);
  if (const auto& waiting = routing.waiting_plugins()) tables = laid_over(*waiting, tables);
  routing.set_plugins(std::move(tables));
}

// The values the running routing's table of a slot keeps, for a slot that
// is not running.
std::vector<std::pair<std::uint32_t, double>> table_values(const parts::Routing& routing,
                                                           const std::string& slot) {
  const auto& tables = routing.running().routing.plugin;
  auto table = std::ranges::find_if(tables, [&](const routing::RoutingPlugin& t) { return t.name == slot; });
  return table != tables.end() ? table->values() : std::vector<std::pair<std::uint32_t, double>>{};
}

std::optional<std::string> look_up(parts::ScanSlot& scan, plugins::PluginHost& host, zp::PluginInfo& plugin) {
  const std::string where = plugin.path;
  if (plugin.id.empty()) return fmt::format("no plugin at {} (and the routing gives no id to look for)", where);
  const std::string what = fmt::format("{} plugin {}", format_word(plugin.format), q(plugin.id));
  auto found = plugins::find(scan, host, plugin.format, plugin.id);
  if (!found) return fmt::format("{}: not at {}, and the scan failed: {}", what, where, found.error().to_string());
  if (!*found) return fmt::format("{} is not on this machine (not at {}, and plugin_scan does not list it)", what, where);
  plugin = **found;
  return std::nullopt;
}

}  // namespace slots

// The slot of that name for a call on it; one whose plug-in loads as the
// hub starts takes none until the load lands.
std::expected<std::size_t, ApiError> parts::Plugins::ready_index(std::string_view name) const {
  auto i = index(name);
  if (i && slots()[*i].status == zp::PluginStatus::loading) return std::unexpected(slots::still_loading(name));
  return i;
}

// A running slot's state: those bytes at its writable parameters' values now.
std::shared_ptr<const documents::PluginState> parts::Plugins::state_at(
    const zp::PluginSlot& slot, const std::vector<std::uint8_t>& bytes) const {
  documents::PluginState state{std::string(bytes.begin(), bytes.end()), {}};
  for (const zp::PluginParam& p : slot.params)
    if (!output(slot.name, p.id)) state.values.emplace_back(p.id, p.value);
  return std::make_shared<const documents::PluginState>(std::move(state));
}

std::vector<parts::StateRead> parts::Plugins::state_reads(std::optional<std::string_view> name) const {
  std::vector<parts::StateRead> reads;
  const auto host = this->host();
  if (!host) return reads;
  for (const zp::PluginSlot& slot : slots()) {
    if (slot.status != zp::PluginStatus::ready || (name && slot.name != *name)) continue;
    if (const parts::Plugins::Run* run = this->run(slot.name))
      reads.push_back(parts::StateRead{slot.name, run->key, host, {}});
  }
  return reads;
}

// What a read gave becomes the slot's state; a failed read keeps the old
// one, and says so after an edit in the plug-in's editor.
void parts::Plugins::settle(StateRead read, bool after_editor) {
  Run* run = this->run(read.slot);
  const zp::PluginSlot* slot = find(read.slot);
  if (run == nullptr || slot == nullptr || run->key != read.key || slot->status != zp::PluginStatus::ready)
    return;
  if (!read.bytes) {
    if (std::string why = read.bytes.error().to_string(); after_editor && editor_read_news(read.slot, why))
      logger::info(logs::plugins, "plugins: {}'s state after an edit in its editor: {}", read.slot, why);
    return;
  }
  (void)editor_read_news(read.slot, std::nullopt);
  run->state = state_at(*slot, *read.bytes);
}

}  // namespace zelmor::plane
