// Destinations in the store: the model's destination rules, and the
// operations that add, change and remove them. Every configured destination
// is put in force through `set_dest`, which hands the router the whole list
// and commits; the outputs file follows through the autosave.
#include <algorithm>
#include <cctype>
#include <cmath>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/audio/audio_dev/outputs.hpp"
#include "ovanti-zelmor/control_plane/plane/exec_run.hpp"
#include "ovanti-zelmor/control_plane/plane/refusals.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/setup/writers/routing.hpp"
#include "platform/host/host.hpp"
#include "zelmor-api/monitor/outputs.hpp"
#include "zelmor-api/state/name_rule.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::plane {
namespace {

using refusal::failed;
using refusal::invalid;
using refusal::q;

namespace st = zelmor_api::state;


// Enum members cross between the API and the configuration by their number alone, here and in the
// conversions below. The enumerators of each pair must keep the same values on both sides, or a
// port would silently change its clock or protocol.
config::MidiPort to_config(const st::MidiPort& m) {
  return config::MidiPort{m.port, m.virtual_, static_cast<config::MidiClock>(m.clock),
                          static_cast<config::MidiProtocol>(m.protocol)};
}
st::MidiPort to_state(const config::MidiPort& m) {
  return st::MidiPort{m.port, m.is_virtual, static_cast<st::MidiClock>(m.clock),
                      static_cast<st::MidiProtocol>(m.protocol)};
}
config::DestTiming to_config(const st::Timing& t) {
  return config::DestTiming{static_cast<config::TimingMode>(t.mode), t.device_delay};
}
// Keeps the order and the number of the rules. A rule without a range stays without one instead of
// getting a default.
std::vector<config::Rewrite> to_config(const std::vector<st::Rewrite>& rules) {
  std::vector<config::Rewrite> out;
  out.reserve(rules.size());
  for (const st::Rewrite& r : rules) {
    config::Rewrite c{r.from, r.to, std::nullopt, r.keep};
    if (r.range) c.range = std::array<double, 2>{(*r.range)[0], (*r.range)[1]};
    out.push_back(std::move(c));
  }
  return out;
}

// The modes as `update_destination` takes them: trimmed, lower-cased, known,
// each once, sorted.
std::expected<std::vector<std::string>, ApiError> clean_modes(const std::string& name,
                                                              const std::vector<std::string>& given) {
  // For example " Run", "mesh" and "run" come out as "mesh", "run". The order and the repeats of
  // what a caller gives therefore never make a difference by themselves when `update_destination`
  // compares the result with the row's modes.
  std::vector<std::string> out;
  for (const std::string& raw : given) {
    std::string m = ovanti_base::text::lower_ascii(ovanti_base::text::trim_white_space(raw));
    if (m != "run" && m != "replay" && m != "mesh")
      return std::unexpected(invalid(fmt::format("{}: no mode {} (run | replay | mesh)", name, q(m))));
    if (std::find(out.begin(), out.end(), m) == out.end()) out.push_back(std::move(m));
  }
  // Reached only with an empty list, since an unknown mode has already been refused above.
  if (out.empty())
    return std::unexpected(
        invalid(fmt::format("{}: in no mode it would never be sent anything; remove it instead", name)));
  std::sort(out.begin(), out.end());
  return out;
}

// Which channels of its output device a destination plays on, checked as
// the outputs check them (whether the device has them is found when it
// opens); the first two are kept as no list.
std::expected<std::optional<std::vector<std::uint16_t>>, ApiError> out_channels(
    const std::string& name, const std::optional<std::string>& audio_out,
    const std::vector<std::uint16_t>& list) {
  // Judged on the `audio_out` passed in, so a caller that also changes the target must pass the
  // new one.
  if (!audio_out)
    return std::unexpected(
        invalid(name + " plays on no output device here (no audio_out): it has no channels to set"));
  if (auto problem = audio_dev::check_channels(list, std::nullopt))
    return std::unexpected(invalid(fmt::format("{}: {}", name, *problem)));
  return zelmor_api::monitor::own_channels(list);
}

// The pointer reaches into the given state, so it must not be used once that state is replaced;
// null when no row has the name.
const st::Destination* row_named(const HubState& state, std::string_view name) {
  for (const st::Destination& d : state.destinations)
    if (d.name == name) return &d;
  return nullptr;
}

}  // namespace

// ---- the model's destination rules ----

namespace model {

// The configuration writes an unset port as 0, while a target has no value there. Both ports are
// turned so here, and `endpoint` turns them back.
st::Target target_of(const config::DestConfig& dest) {
  st::Target t;
  t.host = dest.host;
  if (dest.port != 0) t.port = dest.port;
  if (dest.rtp_port && *dest.rtp_port != 0) t.rtp_port = dest.rtp_port;
  t.audio_out = dest.audio_out;
  if (dest.midi) t.midi = to_state(*dest.midi);
  return t;
}

// A `send` that is set decides alone. Without one, the destination counts as sent no audio when
// its target has no way for audio to reach it.
bool sent_no_audio(const config::DestConfig& dest) {
  return dest.send ? *dest.send == config::Sends::osc : !target_of(dest).has_audio_way();
}

// Replaces only where the destination is reached and keeps the rest of `dest`, such as its filter,
// mix and timing. A part the new target leaves out is cleared, not kept from the old one.
config::DestConfig endpoint(config::DestConfig dest, const st::Target& target) {
  dest.host = std::string(ovanti_base::text::trim_white_space(target.host));
  dest.port = target.port.value_or(0);
  dest.rtp_port = target.rtp_port && *target.rtp_port != 0 ? target.rtp_port : std::nullopt;
  // The uid belongs to the device named before, so it is dropped when the name changes. The
  // comparison must come before the next assignment, or the two names would always be equal.
  if (dest.audio_out != target.audio_out) dest.device_uid.reset();
  dest.audio_out = target.audio_out;
  dest.midi = target.midi ? std::optional(to_config(*target.midi)) : std::nullopt;
  return dest;
}

// The target goes in first, then the settings. Filter, timing, send and kind are taken from what
// `NewDest::fill` answers, not straight from the arguments, so options left unset are settled
// there in one place.
config::DestConfig new_dest(std::string name, const st::Target& target, std::optional<st::DestPreset> preset,
                            std::optional<st::Sends> send, std::optional<std::vector<std::string>> filter,
                            std::optional<st::Timing> timing) {
  config::DestConfig d;
  d.name = std::move(name);
  d = endpoint(std::move(d), target);
  const st::NewDest made = st::NewDest::fill(target, preset, send, std::move(filter), timing);
  d.filter = made.filter;
  d.timing = to_config(made.timing);
  d.send = static_cast<config::Sends>(made.send);
  d.kind = static_cast<config::DestKind>(made.preset);
  return d;
}

// No value means that the destination can be used. Its own rules are checked first, then its
// target against what it is sent, and only the first problem is told.
std::optional<std::string> check_dest(const config::DestConfig& dest) {
  if (auto rules = dest.check_rules(); !rules) return rules.error().to_string();
  return target_of(dest).check(dest.name, static_cast<st::Sends>(dest.send_of()));
}

}  // namespace model

// ---- the store ----

void parts::Dests::announced_into(
    std::vector<st::Destination>& rows,
    const std::map<std::string, config::DeviceFollow, std::less<>>& follows) const {
  // Overwrites the rows of announced devices with what the device list says now. Configured rows,
  // and announced rows whose device is no longer seen, are left as they are.
  for (st::Destination& row : rows) {
    if (!row.announced) continue;
    const dest_table::DeviceInfo* seen = this->seen(row.name);
    if (seen == nullptr) continue;
    if (seen->rtp_port != 0) row.target.rtp_port = seen->rtp_port;
    // The device's RTP port decides: with port 5004 it is sent both audio and OSC and plays
    // `main`, with port 0 it is sent OSC only and its mix is not touched.
    row.send = seen->rtp_port != 0 ? st::Sends::both : st::Sends::osc;
    row.filter = seen->rules;
    const auto follow = follows.find(row.name);
    // The follow entry is stored the other way round from the timing: `music` means that the
    // device delay is off, and no entry means that it is on. `update_destination` writes it by the
    // same rule.
    const bool delay_off = follow != follows.end() && follow->second == config::DeviceFollow::music;
    row.timing = st::Timing{st::TimingMode::aligned, !delay_off};
    if (row.send != st::Sends::osc) row.mix = "main";
  }
}

// Answers words for a message, such as "inactive in" with the mode's name and the modes the row
// does run in. No value means that the routing holds no inactive row of that name for the current
// mode.
std::optional<std::string> Store::inactive_here(std::string_view name) const {
  const config::HubMode mode = static_cast<config::HubMode>(core_.setup().run_mode);
  const routing::Dest* row = routing_.running().routing.inactive(name, mode);
  if (row == nullptr) return std::nullopt;
  return fmt::format("inactive in {} ({})", config::name_of(mode),
                     row->as_dest(config::DestConfig{}).modes_shown());
}

// The inactive case comes first, because such a destination does exist in the routing and a plain
// "no destination" would mislead. Otherwise the answer lists the names that would have worked.
ApiError Store::no_destination(std::string_view name) const {
  if (auto inactive = inactive_here(name))
    return failed(fmt::format(
        "{} is {}: this hub runs without it, and its rows stay in the files as they are", name, *inactive));
  std::string names;
  for (const st::Destination& row : state().destinations) names += (names.empty() ? "" : ", ") + row.name;
  return invalid(fmt::format("no destination {}; destinations: {}", q(name), names));
}

// Hands the router the configured destinations with the commit's settings,
// as one change: a renamed mix, looked up in the settings before, would
// have no slot and its stream would start to fade out.
void Store::route_dests() {
  // Takes a snapshot and sends nothing yet; `send_dests` passes it on. A second call before that
  // replaces the first list, so the router gets only the latest one.
  if (!senders_.has_router()) return;
  dests_due_ = std::make_shared<const std::vector<config::DestConfig>>(core_.setup().dests);
}

void Store::send_dests() {
  // The exchange empties `dests_due_` as it sends, so each snapshot goes out once and a later call
  // without a new one does nothing.
  if (dests_due_) senders_.to_router(router::command::Dests{std::exchange(dests_due_, nullptr)});
}

namespace {

// The loop guard: the hub's own OSC port on a name of this machine.
std::optional<ApiError> loops_back(const parts::Running& core, parts::Dests& dests,
                                   const st::Target& target) {
  // A port of 0 means there is nothing to loop into. With the hub on port 9000, a target on 9001
  // or without a port passes at once; only a target on 9000 has its host looked up.
  const std::uint16_t listen_port = core.setup().osc_port;
  if (listen_port == 0 || target.port != listen_port) return std::nullopt;
  if (!dests.names_this_machine(target.host)) return std::nullopt;
  return invalid(
      fmt::format("port {} is this hub's own OSC port: it would loop back on itself", listen_port));
}

}  // namespace

std::expected<StatePatch, ApiError> Store::add_destination(zelmor_api::ZelmorApiAddDestinationParams add) {
  if (auto problem = zelmor_api::state::name_problem(add.name, "destination"))
    return std::unexpected(invalid(*problem));
  const st::Destination* row = row_named(state(), add.name);
  const bool configured = std::any_of(core_.setup().dests.begin(), core_.setup().dests.end(),
                                      [&](const config::DestConfig& d) { return d.name == add.name; });
  // A row marked missing is known only from the routing, so adding it is allowed. The configured
  // list is searched as well as the rows.
  if ((row != nullptr && !row->missing) || configured)
    return std::unexpected(invalid(fmt::format("there is a destination {} already", q(add.name))));
  if (auto inactive = inactive_here(add.name))
    return std::unexpected(
        invalid(fmt::format("there is a destination {} already, {}", q(add.name), *inactive)));
  if (auto loop = loops_back(core_, dests_, add.target)) return std::unexpected(*loop);
  // Noted before the parameters are moved from. `new_dest` fills in a filter and a send either
  // way, so afterwards a value the caller gave could not be told from a filled one.
  const bool filter_given = add.filter.has_value();
  const bool send_given = add.send.has_value();
  config::DestConfig dest = model::new_dest(std::move(add.name), add.target, add.preset, add.send,
                                            std::move(add.filter), add.timing);
  // A destination the running routing names already (missing on this machine
  // until now) keeps what the routing says of it: its subscription, modes,
  // rewrites and mixes. A filter or a send the call gives wins.
  const std::vector<routing::Dest>& routed = routing_.running().routing.dest;
  if (const auto r = std::ranges::find(routed, dest.name, &routing::Dest::name); r != routed.end()) {
    config::DestConfig laid = r->as_dest(dest);
    // The three fields move together, as they describe one subscription. If the routing has only a
    // `subscribe` and the call gives no filter, the routing's stands; if the routing has none of
    // the three, the new destination's are used.
    if (filter_given || (r->filter.empty() && r->subscribe.empty() && r->exclude.empty())) {
      laid.filter = dest.filter;
      laid.subscribe = dest.subscribe;
      laid.exclude = dest.exclude;
    }
    if (send_given || !r->send) laid.send = dest.send;
    dest = std::move(laid);
  }
  // Checked against the finished destination, after the routing has been laid over it.
  if (add.channels) {
    auto picked = out_channels(dest.name, dest.audio_out, *add.channels);
    if (!picked) return std::unexpected(picked.error());
    dest.channels = *picked;
  }
  // A problem found here is answered by `set_dest`.
  const bool takes_osc = (dest.port != 0 || dest.midi) && dest.send_of() != config::Sends::audio;
  // The check is made here as well so that a destination `set_dest` will refuse does not count as
  // a use of OSC.
  if (core_.setup().from_file && takes_osc && !model::check_dest(dest)) settings_.osc_used();
  return set_dest(std::move(dest));
}

// The one way in for a configured destination, whether added or changed, matched by name.
// Everything that can be refused is refused before the first edit, so a failed call leaves the
// setup as it was.
std::expected<StatePatch, ApiError> Store::set_dest(config::DestConfig dest) {
  if (!core_.setup().from_file)
    return std::unexpected(
        failed("this console was started with destination names only: they can't be edited here"));
  if (auto problem = model::check_dest(dest)) return std::unexpected(invalid(*problem));
  auto& dests = core_.edit_setup().dests;
  auto it = std::find_if(dests.begin(), dests.end(),
                         [&](const config::DestConfig& d) { return d.name == dest.name; });
  const bool fresh = it == dests.end();
  // An identical destination still commits, but the router is not handed the list again and the
  // routing is not edited.
  if (!fresh && *it == dest) return commit_touching(Touch::sync | Touch::files);
  // Every configured destination has its entry in the running routing.
  routing_.edit_records([&](routing::Routing& routing) {
    auto& routed = routing.dest;
    // Only the name is written when the entry is made; an entry that exists already is not changed
    // here.
    if (std::none_of(routed.begin(), routed.end(), [&](const routing::Dest& r) { return r.name == dest.name; }))
      routed.emplace_back().name = dest.name;
  });
  // Must come before the move below, which empties `dest.name`.
  dests_.unmark_removed(dest.name);
  if (fresh)
    dests.push_back(std::move(dest));
  else
    *it = std::move(dest);
  // The monitor sums the mixes the destinations play, `main` aside.
  core_.follow_dests_mixes();
  (void)follow_dests();
  // Comes after the list has been edited, because it copies the list as it stands.
  route_dests();
  // A new destination touches all the files, since it may also have added an entry to the routing;
  // a change to a known one does not.
  return commit_touching(Touch::sync | Touch::files | (fresh ? Touch::all_files : Touch::nothing));
}

std::expected<StatePatch, ApiError> Store::update_destination(
    zelmor_api::ZelmorApiUpdateDestinationParams change) {
  const std::string& name = change.name;
  const st::Destination* found_row = row_named(state(), name);
  if (found_row == nullptr) return std::unexpected(no_destination(name));
  // A copy, so the comparisons below keep to the row as it was on entry.
  const st::Destination row = *found_row;
  std::optional<std::string> mix = change.mix;
  // Picking the mix that already plays counts as no change, so it neither needs checking nor
  // clears the destination's `mixes` further down.
  if (mix && row.mix == mix) mix.reset();
  if (mix) {
    auto known = audio_mix(*mix);
    if (!known) return std::unexpected(known.error());
  }

  // An announced device may be sent its own values back: a field is refused only when it differs
  // from the row. That lets a caller return a whole row with just the timing changed. Offset and
  // channels are refused whenever given, a mute only when it is true.
  if (row.announced) {
    const std::string who = name + " is an announced device: ";
    if (mix && *mix != "main")
      return std::unexpected(failed(fmt::format("{}it plays main, not {}", who, *mix)));
    auto hello = [&](std::string_view what) {
      return std::unexpected(failed(fmt::format("{}its {} is what its hello asked for", who, what)));
    };
    if (change.filter && *change.filter != row.filter) return hello("filter");
    if (change.send && *change.send != row.send) return hello("send");
    if (change.target && *change.target != row.target) return hello("target");
    if (change.modes && *change.modes != row.modes) return hello("modes");
    if (change.offset_ms) return hello("offset (it plays on no output device here)");
    if (change.channels) return hello("channels (it plays on no output device here)");
    if (change.mute.value_or(false)) return hello("mute (it plays on no output device here)");
    if (change.rewrites && *change.rewrites != row.rewrites)
      return std::unexpected(failed(who + "rewrites are a configured destination's (not yet a device's)"));
    if (change.timing && *change.timing != row.timing) {
      if (change.timing->mode == st::TimingMode::raw)
        return std::unexpected(
            failed(name + " is a device: it is aligned, with or without the device delay"));
      // The only lasting setting of an announced device: its device delay.
      core_.set_follow(name, change.timing->device_delay ? std::nullopt
                                                        : std::optional(config::DeviceFollow::music));
    }
    return commit_touching(Touch::sync | Touch::files);
  }

  auto found = std::find_if(core_.setup().dests.begin(), core_.setup().dests.end(),
                            [&](const config::DestConfig& d) { return d.name == name; });
  // A row the routing names and this machine lacks is listed among the
  // destinations, so "no destination" would contradict its own list.
  if (found == core_.setup().dests.end() && row.missing)
    return std::unexpected(failed(
        name +
        " can't be changed: missing on this machine (the routing names it): add_destination it first"));
  if (found == core_.setup().dests.end()) return std::unexpected(no_destination(name));
  // All edits go to this copy, so a refusal halfway through leaves the stored destination
  // untouched. The target is applied first, because the later checks on mix, offset, channels and
  // mute must judge the new one.
  config::DestConfig d = *found;
  if (change.target) {
    if (auto loop = loops_back(core_, dests_, *change.target)) return std::unexpected(*loop);
    d = model::endpoint(std::move(d), *change.target);
  }
  if (change.send && *change.send != row.send) d.send = static_cast<config::Sends>(*change.send);
  // A new filter replaces the whole subscription. Lists left in `subscribe` and `exclude` would
  // otherwise still stand beside it.
  if (change.filter && *change.filter != row.filter) {
    d.filter = *change.filter;
    d.subscribe.clear();
    d.exclude.clear();
  }
  if (change.timing && *change.timing != row.timing) d.timing = to_config(*change.timing);
  if (change.modes) {
    auto modes = clean_modes(name, *change.modes);
    if (!modes) return std::unexpected(modes.error());
    // Modes equal to the row's leave the configured value as it was written.
    if (*modes != row.modes) d.modes = *modes;
  }
  if (change.rewrites) d.rewrite = to_config(*change.rewrites);
  if (mix) {
    if (*mix != "main") {
      // Looks at `d` with this call's target and send already in it, so one call can give a
      // destination audio and pick its mix.
      if (model::sent_no_audio(d)) return std::unexpected(invalid(d.name + " is sent no audio: it has no mix to pick"));
    }
    // `main` is kept as no value, and a single picked mix takes the place of the list in `mixes`.
    d.mix = *mix == "main" ? std::nullopt : mix;
    d.mixes.clear();
  }
  if (change.offset_ms) {
    const float ms = *change.offset_ms;
    // The limits themselves are allowed: -1000 and 1000 pass, 1000.5 does not. The finite test is
    // needed because a NaN compares false with any limit and would slip through.
    if (!std::isfinite(ms) || std::fabs(ms) > 1000.0F)
      return std::unexpected(
          invalid(fmt::format("offset_ms {} is outside ±1000 ms", ovanti_base::text::number(ms))));
    if (!d.audio_out)
      return std::unexpected(
          invalid(name + " plays on no output device here (no audio_out): it has no offset to set"));
    d.offset_ms = ms;
  }
  if (change.channels) {
    auto picked = out_channels(name, d.audio_out, *change.channels);
    if (!picked) return std::unexpected(picked.error());
    d.channels = *picked;
  }
  if (change.mute) {
    // Only muting needs an output device; unmuting is accepted without one.
    if (*change.mute && !d.audio_out)
      return std::unexpected(
          invalid(name + " plays on no output device here (no audio_out): it has no mute"));
    d.mute = *change.mute;
  }
  // A new target may have taken the output device away. Channels and mute mean nothing without it
  // and would otherwise wait unseen for the next device.
  if (!d.audio_out) {
    d.channels.reset();
    d.mute = false;
  }
  auto patch = set_dest(std::move(d));
  // The configured mute is what plays: a controller's live mute lets go.
  if (patch && change.mute && senders_.has_router()) senders_.to_router(router::command::ReleaseDest{name});
  return patch;
}

// Removes the destination from the parsed routing and from its text together. Changing just one
// would leave the two disagreeing on whether it exists.
void parts::Routing::forget_dest(const std::string& name) {
  std::erase_if(running_.routing.dest, [&](const routing::Dest& d) { return d.name == name; });
  running_.text = writers::without_dest(running_.text, name);
}

std::expected<StatePatch, ApiError> Store::remove_destination(const std::string& name) {
  const st::Destination* row = row_named(state(), name);
  if (row == nullptr) return std::unexpected(no_destination(name));
  if (row->announced)
    return std::unexpected(failed(name + " can't be removed: it announced itself: it would announce again "
                                         "(it goes when it says bye or times out)"));
  if (!core_.setup().from_file)
    return std::unexpected(failed(name + " can't be removed: this console was started with destination names "
                                         "only: they can't be edited here"));
  // Finds nothing for a row that only the routing names. Such a row goes with `forget_dest`, which
  // is why a missing destination can be removed too.
  std::erase_if(core_.edit_setup().dests, [&](const config::DestConfig& d) { return d.name == name; });
  routing_.forget_dest(name);
  // Drops the device-delay setting stored under this name, so a device announcing itself with the
  // same name later does not inherit it.
  core_.set_follow(name, std::nullopt);
  // `set_dest` takes this mark back when the name is added again.
  dests_.mark_removed(name);
  route_dests();
  return commit_touching(Touch::sync | Touch::files | Touch::all_files);
}

// ---- the destinations' part ----

const dest_table::DeviceInfo* parts::Dests::seen(std::string_view name) const {
  // The pointer reaches into `seen_` and holds only until that list changes; null when no device
  // of that name is seen.
  const auto seen = std::ranges::find_if(seen_, [&](const dest_table::DeviceInfo& d) { return d.name == name; });
  return seen == seen_.end() ? nullptr : &*seen;
}

bool parts::Dests::names_this_machine(std::string_view host) {
  // Built at the first question and kept for later ones. The function shares ownership of the
  // machine, and when `names_` is already set it is used as it is and no machine is made.
  if (!names_) {
    machine_ = std::make_shared<reach::Machine>(ovanti_platform::host::system_host());
    names_ = [machine = machine_](std::string_view name) { return machine->names_this_machine(name); };
  }
  return names_(host);
}

}  // namespace zelmor::plane
