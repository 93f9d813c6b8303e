// The routing writer. A routing file is edited by people as well as by the
// hub, so the hub never writes one from scratch: the running setup goes into
// the routing's existing text, changing only the keys the hub owns (the
// format and lock, the local channels' mutes, the audio mixes' gains and
// lists, the video mixes and video rows, the routing keys of its
// destinations) and keeping comments, layout, key order and every other key.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-toml/document.hpp"
#include "ovanti-zelmor/setup/config/config.hpp"
#include "ovanti-zelmor/setup/sync/sync.hpp"
#include "ovanti-zelmor/setup/routing/routing.hpp"

namespace zelmor::writers {

using ovanti_base::Result;

// The running video side a routing saves: the video mixes, and the video
// outputs with the mix each shows (none: it shows no mix).
struct RunningVideo {
  std::vector<routing::MixSlots> mixes;
  std::vector<routing::RoutingVideo> outputs;
};

// The routing's text with the running setup written in; "parsing the routing
// for save" over the reader's error when the text does not parse, and "the
// routing's `dest` is not an array of tables" when it holds something else.
Result<std::string> write_routing_into(std::string_view text, const routing::Routing& running,
                                       const sync::SyncState& sync,
                                       const std::vector<config::DestConfig>& dests,
                                       const RunningVideo& video = {});

// The `[[plugin]]` tables as `plugins` has them: a table of a slot that
// stays keeps its place, comments and other keys; a new slot's table goes
// after the others, a gone slot's table goes; `bypass = true` is written
// only for a bypassed slot.
void write_plugins(ovanti_toml::Table& root, const std::vector<routing::RoutingPlugin>& plugins);
// A `[[plugin]]` row's `params` (id = plain value, one line), taken away
// when there are none.
void put_params(ovanti_toml::Table& row, const std::map<std::string, double>& params);

// The text without the `[[dest]]` tables of that name; the text as given,
// byte for byte, when it does not parse or no table has that name.
std::string without_dest(std::string_view text, std::string_view name);

// The text without that channel in the `[[input]]` tables of that input
// (and without input tables left holding only their name); the text as given
// when it does not parse or nothing was removed.
std::string without_channel(std::string_view text, std::string_view input, std::string_view channel);

// Sets `key` to the strings only when that changes something: an array of
// the same strings stays as written, and no strings never add the key.
void set_strs(ovanti_toml::Table& table, std::string_view key, const std::vector<std::string>& values);

}  // namespace zelmor::writers
