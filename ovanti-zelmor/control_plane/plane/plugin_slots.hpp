// What the plug-in slots' operations share (ops_plugins.cpp, plugin_install.cpp,
// routing_plugins.cpp, routing_prepare.cpp, plugin_history.cpp): a routing's
// `[[plugin]]` table read as a slot with its state, where a chain point sits
// in the engine, a load asked of the plug-in service, and the running
// routing's tables written back from the slots. Defined in plugin_slots.cpp.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovanti-zelmor/control_plane/plane/store.hpp"

namespace zelmor::plane::slots {

inline constexpr const char* kNoHost = "this hub hosts no plugins (no audio sender)";

// "a, b, c".
std::string join_names(const std::vector<std::string>& items);
// "clap" or "vst3".
std::string_view format_word(zelmor_api::plugins::PluginFormat f);
// The format a table gives, else the one its path tells.
zelmor_api::plugins::PluginFormat format_of(const routing::RoutingPlugin& table);
// A state file named by a routing table: only inside the routing's folder
// (relative, no ".."), since routings arrive in imported takes and a state
// is written back beside the routing at the next save. `quiet`: read ahead
// of the load that says why there is none.
std::optional<std::vector<std::uint8_t>> read_state(const std::optional<std::filesystem::path>& folder,
                                                    const routing::RoutingPlugin& table, bool quiet = false);
// Whether the slot of that name runs the plug-in a routing's table names,
// at the state the table gives (or gives none): a routing switch keeps that
// instance, and nothing is loaded for it. The state compared is the one
// last read, so no plug-in is asked.
bool plays_as_table(const parts::Plugins& plugins, const std::string& name,
                    const zelmor_api::plugins::PluginInfo& plugin,
                    const std::optional<std::vector<std::uint8_t>>& state);
// A slot as a routing's table writes it, before its plug-in is looked for.
zelmor_api::plugins::PluginSlot slot_of(const routing::RoutingPlugin& table);
// "slot … is still loading".
ApiError still_loading(std::string_view slot);
// Where a slot at `point` goes in the chains, as the state and the core
// show the channels, mixes and outputs now; `check_output`: an output must
// be one sent audio.
std::expected<parts::Placed, ApiError> place(const HubState& state, const parts::Running& core,
                                             const zelmor_api::plugins::ChainPoint& point, bool check_output);
// A load of `plugin` into `slot` at the hosting's audio; `values` (id,
// plain) stand in for a state only without one.
plugins::LoadRequest load_request(const plugins::Hosting& hosting, std::string slot,
                                  zelmor_api::plugins::PluginInfo plugin,
                                  std::optional<std::vector<std::uint8_t>> state,
                                  std::vector<std::pair<std::uint32_t, double>> values);
// The load and, for an instance that starts without a state given, the
// state it gives then: both wait on the plug-ins' thread.
void ask_load(plugins::PluginHost& host, plugins::LoadRequest request, parts::LoadAnswer& answer);
// The plug-in a table names by id where its path holds none: the one the
// scan lists (`plugin` becomes it), or why there is none.
std::optional<std::string> look_up(parts::ScanSlot& scan, plugins::PluginHost& host,
                                   zelmor_api::plugins::PluginInfo& plugin);
// The tables of the slots as they now stand.
std::vector<routing::RoutingPlugin> slot_tables(const parts::Plugins& plugins, const parts::Routing& routing);
// The running routing's tables as the slots now stand, laid over the
// tables a reload took in that the slots do not play yet.
void tables_from_slots(const parts::Plugins& plugins, parts::Routing& routing);
// The values the running routing's table of a slot keeps, for a slot that
// is not running.
std::vector<std::pair<std::uint32_t, double>> table_values(const parts::Routing& routing, const std::string& slot);

}  // namespace zelmor::plane::slots
