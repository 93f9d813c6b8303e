// Which rows of the state can be removed, and why not; which kept channels
// have settings of their own to take back; and `reset_input`.
#include "ovanti-zelmor/control_plane/plane/store.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "ovanti-base/text.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::plane {
namespace st = zelmor_api::state;

namespace {

// What kind of channel of this machine a row is, as its settings go.
enum class LocalKind { osc, audio, video, midi, device, pad, none };

bool listed(const std::vector<channels::NamedRow>& rows, std::string_view name) {
  return std::any_of(rows.begin(), rows.end(), [&](const auto& r) { return r.name == name; });
}

bool announced(const channels::LocalHub& local, std::string_view name) {
  return std::any_of(local.devices.begin(), local.devices.end(), [&](const auto& d) { return d.name == name; });
}

// A table row decides by its own kind. Without a row the hub's name lists are asked first and the
// kind in `c` last: a rowless channel listed among the pads is a pad even when `c` holds an
// `OscKind`. `none` is left for a rowless channel that matches nothing.
LocalKind local_kind(const channels::Hubs& hubs, const inputs::InputChannel* row, const st::Channel& c) {
  if (row != nullptr) {
    switch (row->kind) {
      case inputs::InputKind::osc:
        // A row written for a device before its hello is that device's.
        return announced(hubs.local(), c.name) ? LocalKind::device : LocalKind::osc;
      case inputs::InputKind::audio:
        return LocalKind::audio;
      case inputs::InputKind::video:
        return LocalKind::video;
      case inputs::InputKind::midi:
        return LocalKind::midi;
      case inputs::InputKind::device:
        return LocalKind::device;
      case inputs::InputKind::pad:
        return LocalKind::pad;
    }
  }
  const channels::LocalHub& local = hubs.local();
  if (listed(local.midi, c.name)) return LocalKind::midi;
  if (listed(local.pads, c.name)) return LocalKind::pad;
  if (announced(local, c.name)) return LocalKind::device;
  if (std::holds_alternative<st::AudioKind>(c.kind)) return LocalKind::audio;
  if (std::holds_alternative<st::OscKind>(c.kind)) return LocalKind::osc;
  if (std::holds_alternative<st::VideoKind>(c.kind)) return LocalKind::video;
  return LocalKind::none;
}

// `none` has no counterpart and would come out as osc, so `own_settings` returns before it gets
// here with one.
inputs::InputKind input_kind(LocalKind kind) {
  switch (kind) {
    case LocalKind::audio:
      return inputs::InputKind::audio;
    case LocalKind::video:
      return inputs::InputKind::video;
    case LocalKind::midi:
      return inputs::InputKind::midi;
    case LocalKind::device:
      return inputs::InputKind::device;
    case LocalKind::pad:
      return inputs::InputKind::pad;
    case LocalKind::osc:
    case LocalKind::none:
      break;
  }
  return inputs::InputKind::osc;
}

// Whether a MIDI port open without a row of its own is one `[midi] inputs` adopts.
bool midi_adoptable(const Setup& setup, std::string_view name) {
  if (!setup.io) return false;
  for (const auto& [channel, port] : setup.io->present[0].get()) {
    if (channel != name) continue;
    // The first pair with the channel's name settles it. Entries are compared with the whole port
    // name, not the channel's: `Keys` does not adopt the port `Keys 2`, while `*` adopts whatever
    // port it is.
    return std::any_of(setup.midi_inputs.begin(), setup.midi_inputs.end(),
                       [&](const std::string& entry) { return entry == "*" || entry == port; });
  }
  return false;
}

}  // namespace

namespace parts {

std::optional<std::string> Running::input_kept(const st::Input& hub, const st::Channel& c) const {
  return input_kept(hub, c, sync_.router.inputs.get(c.name));
}

std::optional<inputs::InputChannel> Running::own_settings(const st::Input& hub, const st::Channel& c) const {
  return own_settings(hub, c, sync_.router.inputs.get(c.name));
}

// The same with the channel's row of the inputs table already looked up
// (null: it has none), as `mark_removable` does for every row at once.
std::optional<std::string> Running::input_kept(const st::Input& hub, const st::Channel& c,
                                               const inputs::InputChannel* row) const {
  // Comes before the tests of hub and kind, so a missing channel can be removed whichever hub it
  // is on, and `own_settings` finds nothing to reset for it.
  if (c.missing) return std::nullopt;
  if (hub.name != "local") {
    if (std::holds_alternative<st::input_source::Replay>(hub.source))
      return "a replay's channel: replay_stop ends it";
    if (std::holds_alternative<st::input_source::Mesh>(hub.source))
      return "another zelmor's: it goes when its link does";
    return hub.name + "'s channel; only the local hub's are configurable yet";
  }
  // Asked ahead of the kind: an app's channel carries an `AudioKind` too, and would otherwise pass
  // below as removable audio.
  if (const auto* audio = std::get_if<st::AudioKind>(&c.kind); audio != nullptr && audio->app)
    return "one app of " + audio->app->of + ": it comes and goes as the app plays";
  // Qualified, since the member `Running::local_kind` would hide the function above.
  switch (plane::local_kind(hubs_, row, c)) {
    case LocalKind::none:
      return "a kind this hub has no settings for";
    case LocalKind::midi:
      // Either a row or an adopting `[midi] inputs` entry is enough; a port with neither is
      // refused.
      if (row != nullptr || midi_adoptable(setup_, c.name)) return std::nullopt;
      return "open without a row of its own (`[midi]` in the config): take it out there";
    // Refused even with a row: that row can only be taken back through `reset_input`.
    case LocalKind::device:
      return "an announced device: it goes when it says bye or times out";
    case LocalKind::pad:
      if (row != nullptr) return std::nullopt;
      return "read because `[pad] controllers` names it: take it out there";
    case LocalKind::osc:
    case LocalKind::audio:
    case LocalKind::video:
      break;
  }
  return std::nullopt;
}

// Builds a fresh row for the channel and returns it when the present row differs. A channel that
// can be removed has nothing to reset, and a row makes a MIDI port or a pad removable, so what
// gets through is an app's channel or an announced device that has a row.
std::optional<inputs::InputChannel> Running::own_settings(const st::Input& hub, const st::Channel& c,
                                                          const inputs::InputChannel* row) const {
  if (hub.name != "local" || !input_kept(hub, c, row)) return std::nullopt;
  if (row == nullptr) return std::nullopt;
  inputs::InputChannel fresh;
  const auto* audio = std::get_if<st::AudioKind>(&c.kind);
  if (audio != nullptr && audio->app) {
    fresh = inputs::InputChannel::make(c.name, inputs::InputKind::audio);
    fresh.of = audio->app->of;
  } else {
    const LocalKind kind = plane::local_kind(hubs_, row, c);
    if (kind == LocalKind::none) return std::nullopt;
    fresh = inputs::InputChannel::make(c.name, input_kind(kind));
  }
  inputs::InputChannel current = *row;
  // The key is no setting and must not count as a difference: a row with key 7 that otherwise
  // equals the fresh one gives none.
  current.key = fresh.key;
  if (current == fresh) return std::nullopt;
  return fresh;
}

void Running::mark_removable(HubState& next) const {
  // Every row's table row looked up once, through an index: a setup of many
  // channels is marked in step with its size.
  std::unordered_map<std::string_view, const inputs::InputChannel*> rows;
  rows.reserve(sync_.router.inputs.channels.size());
  // The map's keys view the names inside the table and its values point at the rows, so the table
  // must stay unchanged while the map is in use. Of rows sharing a name the first is kept.
  for (const inputs::InputChannel& r : sync_.router.inputs.channels) rows.try_emplace(r.name, &r);
  for (const st::Input& hub : next.inputs) {
    for (st::Channel& c : const_cast<st::Input&>(hub).channels) {
      const auto found = rows.find(c.name);
      // Rows are matched by bare name, so another hub's channel can pick up a local row here; both
      // calls test the hub before they use the row.
      const inputs::InputChannel* row = found == rows.end() ? nullptr : found->second;
      c.not_removable = input_kept(hub, c, row);
      c.resettable = own_settings(hub, c, row).has_value();
      c.not_renamable = rename_refused(hub, c);
    }
  }
  for (st::Destination& d : next.destinations) {
    // Being announced outranks the setup's origin when both apply; the last branch clears a reason
    // left from before.
    if (d.announced)
      d.not_removable =
          "it announced itself: it would announce again (it goes when it says bye or times out)";
    else if (!setup_.from_file)
      d.not_removable = "this console was started with destination names only: they can't be edited here";
    else
      d.not_removable = std::nullopt;
    d.not_renamable = dest_rename_refused(d.announced, d.missing);
  }
}

}  // namespace parts

// Resets by dropping the channel's row from a copy of the inputs table, not by writing the fresh
// row in; `own_settings` is only asked whether there is something to reset. Nothing is committed
// unless `put_inputs` succeeded.
std::expected<StatePatch, ApiError> Store::reset_input(const std::string& input) {
  if (auto local = local_channel(input); !local) return std::unexpected(local.error());
  const auto [hub, channel] = state().channel(input);
  if (!core_.own_settings(*hub, *channel))
    return std::unexpected(ApiError::failed(
        input + " has nothing to reset: " +
        (channel->not_removable ? "it has no settings of its own" : "it can be removed instead")));
  inputs::Inputs table = core_.sync().router.inputs;
  std::erase_if(table.channels, [&](const inputs::InputChannel& row) { return row.name == channel->name; });
  if (auto put = put_inputs(std::move(table)); !put) return std::unexpected(put.error());
  return commit_touching(Touch::sync | Touch::files);
}

}  // namespace zelmor::plane
