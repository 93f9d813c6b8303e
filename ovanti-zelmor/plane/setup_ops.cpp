// Destinations, inputs and channels in the store: the checks, the edits and
// the refusals of the operations that set up what the hub sends to and what
// it listens to.
#include <algorithm>
#include <cmath>

#include "ovanti-base/text.hpp"
#include "ovanti-record/json.hpp"
#include "ovanti-zelmor/filter/filter.hpp"
#include "ovanti-zelmor/logger/logger.hpp"
#include "ovanti-zelmor/plane/store.hpp"

namespace zelmor::plane {
namespace {

constexpr std::string_view target = "plane::store";
namespace st = zelmor_api::state;
std::string q(std::string_view text) {
  return ovanti_base::text::quoted(text);
}
using st::InputKind;

// ---- the state records and the configuration's, one way and the other ----

config::MidiPort to_config(const st::MidiPort& m) {
  // The enums are converted by number, here and in the other conversions below, so the state's and
  // the configuration's enumerators must keep the same values; adding one on one side alone could
  // turn a setting into another.
  return config::MidiPort{m.port, m.virtual_, static_cast<config::MidiClock>(m.clock),
                          static_cast<config::MidiProtocol>(m.protocol)};
}
st::MidiPort to_state(const config::MidiPort& m) {
  st::MidiPort out;
  out.port = m.port;
  out.virtual_ = m.is_virtual;
  out.clock = static_cast<st::MidiClock>(m.clock);
  out.protocol = static_cast<st::MidiProtocol>(m.protocol);
  return out;
}
config::Sends to_config(st::Sends s) {
  return static_cast<config::Sends>(s);
}
st::Sends to_state(config::Sends s) {
  return static_cast<st::Sends>(s);
}
config::DestTiming to_config(const st::Timing& t) {
  config::DestTiming out;
  out.mode = static_cast<config::TimingMode>(t.mode);
  if (t.device_delay) out.device_delay = true;
  return out;
}
std::vector<config::Rewrite> to_config(const std::vector<st::Rewrite>& rules) {
  std::vector<config::Rewrite> out;
  for (const auto& r : rules) {
    config::Rewrite c{r.from, r.to, std::nullopt, r.keep};
    if (r.range) c.range = std::array<double, 2>{(*r.range)[0], (*r.range)[1]};
    out.push_back(std::move(c));
  }
  return out;
}
std::vector<st::Rewrite> to_state(const std::vector<config::Rewrite>& rules) {
  std::vector<st::Rewrite> out;
  for (const auto& r : rules) out.push_back(inputs::to_rewrite(r));
  return out;
}

// The timing that applies: the configured mode, or by default aligned for the td preset and raw
// for the others. The device delay counts under aligned alone, so a config with raw and
// device_delay = true is shown without it.
st::Timing timing_of(const config::DestConfig& d, st::Preset kind) {
  st::Timing t;
  if (d.timing && d.timing->mode) {
    t.mode = static_cast<st::TimingMode>(*d.timing->mode);
  } else {
    t.mode = kind == st::Preset::td ? st::TimingMode::aligned : st::TimingMode::raw;
  }
  t.device_delay = d.timing && d.timing->device_delay.value_or(false) && t.mode == st::TimingMode::aligned;
  return t;
}

ApiError invalid(std::string message) {
  return ApiError::invalid_params(std::move(message));
}
ApiError failed(std::string message) {
  return ApiError::failed(std::move(message));
}

// Judges by the text and looks nothing up, so another name of this machine is not recognised. It
// is the fallback of loops_back when no names_this_machine function is set.
bool is_loopback(std::string_view host) {
  const std::string_view h = ovanti_base::text::trim_white_space(host);
  return h == "localhost" || h == "::1" || h.starts_with("127.") || h == "localhost.";
}

// The modes as `update_destination` takes them: trimmed, lower-cased, known,
// each once, sorted.
std::expected<std::vector<std::string>, ApiError> clean_modes(const std::string& name,
                                                              const std::vector<std::string>& given) {
  std::vector<std::string> out;
  for (const std::string& raw : given) {
    std::string m(ovanti_base::text::trim_white_space(raw));
    std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) {
      // Bytes from 0x80 up are parts of UTF-8 characters and stay as they are, so an unknown mode
      // is quoted back intact.
      return c < 0x80 ? static_cast<char>(std::tolower(c)) : static_cast<char>(c);
    });
    if (m != "run" && m != "replay" && m != "mesh")
      return std::unexpected(invalid(name + ": no mode " + q(m) + " (run | replay | mesh)"));
    if (std::find(out.begin(), out.end(), m) == out.end()) out.push_back(std::move(m));
  }
  if (out.empty())
    return std::unexpected(invalid(name + ": in no mode it would never be sent anything; remove it instead"));
  // Sorted so that update_destination can compare the list with the row's whatever order the
  // caller used: " Run", "mesh", "run" ends as mesh, run.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// ---- the model's destination rules ----

namespace model {

// Port 0 in the configuration means no port and becomes an empty optional; endpoint does the
// reverse.
Target target_of(const config::DestConfig& dest) {
  Target t;
  t.host = dest.host;
  if (dest.port != 0) t.port = dest.port;
  if (dest.rtp_port && *dest.rtp_port != 0) t.rtp_port = dest.rtp_port;
  t.audio_out = dest.audio_out;
  if (dest.midi) t.midi = to_state(*dest.midi);
  return t;
}

// Replaces where the destination is reached and keeps the rest, such as name, filter and timing.
// The argument is a copy, so the caller's destination changes when it takes the result back.
config::DestConfig endpoint(config::DestConfig dest, const Target& target) {
  dest.host = std::string(ovanti_base::text::trim_white_space(target.host));
  dest.port = target.port.value_or(0);
  dest.rtp_port = target.rtp_port && *target.rtp_port != 0 ? target.rtp_port : std::nullopt;
  // device_uid goes with the earlier audio_out; the test has to come before the next line
  // overwrites the old value.
  if (dest.audio_out != target.audio_out) dest.device_uid.reset();
  dest.audio_out = target.audio_out;
  dest.midi = target.midi ? std::optional(to_config(*target.midi)) : std::nullopt;
  return dest;
}

config::DestConfig new_dest(std::string name, const Target& target, std::optional<st::DestPreset> preset,
                            std::optional<st::Sends> send, std::optional<std::vector<std::string>> filter,
                            std::optional<st::Timing> timing) {
  config::DestConfig d;
  d.name = std::move(name);
  d = endpoint(std::move(d), target);
  const st::NewDest made = st::NewDest::fill(target, preset, send, std::move(filter), timing);
  d.filter = made.filter;
  d.timing = to_config(made.timing);
  d.send = to_config(made.send);
  d.kind = static_cast<config::DestKind>(made.preset);
  return d;
}

st::Sends send_in_force(const config::DestConfig& dest) {
  return to_state(dest.send_of());
}

// Returns the text of the first problem, or nothing when the destination holds: first the
// configuration's own rules, then the target against what is sent to it. set_dest refuses on any
// text.
std::optional<std::string> check_dest(const config::DestConfig& dest) {
  if (auto rules = dest.check_rules(); !rules) return rules.error().to_string();
  return target_of(dest).check(dest.name, send_in_force(dest));
}

}  // namespace model

// ---- destinations ----

std::vector<st::Destination> Store::destination_rows() const {
  // Configured destinations come first, then the announced devices. This is the view
  // update_destination compares a change with, so a derived value here, such as the default mix,
  // also decides there what counts as a change.
  std::vector<st::Destination> rows;
  for (const config::DestConfig& d : setup_.config.dest) {
    st::Destination row;
    row.name = d.name;
    row.target = model::target_of(d);
    row.send = model::send_in_force(d);
    // The shown filter joins filter, subscribe and exclude into one list of rules. A filter that
    // does not parse leaves the row's list empty, and the row is still shown.
    if (auto f = filter::Filter::parse(std::span<const std::string>(d.filter)))
      row.filter = f->join(d.subscribe, d.exclude).rules();
    row.preset = static_cast<st::Preset>(d.kind_of());
    row.timing = timing_of(d, row.preset);
    row.modes = d.modes.value_or(std::vector<std::string>{});
    row.rewrites = to_state(d.rewrite);
    if (row.send != st::Sends::osc) row.mix = d.mix.value_or("main");
    row.disabled = !d.enabled;
    rows.push_back(std::move(row));
  }
  for (const AnnouncedDevice& a : setup_data_.announced) {
    st::Destination row;
    row.name = a.name;
    row.target.host = a.host;
    row.target.port = a.port;
    if (a.rtp_port != 0) row.target.rtp_port = a.rtp_port;
    row.send = a.rtp_port != 0 ? st::Sends::both : st::Sends::osc;
    row.filter = a.rules;
    row.preset = st::Preset::device;
    row.announced = true;
    // A device is aligned with its delay on unless its name is in delay_off, so a device seen for
    // the first time needs no entry.
    row.timing = st::Timing{st::TimingMode::aligned, !setup_data_.delay_off.contains(a.name)};
    if (row.send != st::Sends::osc) row.mix = "main";
    rows.push_back(std::move(row));
  }
  return rows;
}

ApiError Store::no_destination(std::string_view name) const {
  std::string names;
  for (const auto& row : destination_rows()) names += (names.empty() ? "" : ", ") + row.name;
  return invalid("no destination " + q(name) + "; destinations: " + names);
}

// Sends a copy of the whole list, not a difference, so the router can keep reading it while setup_
// is edited. Call it after the list is changed.
void Store::route_dests() {
  if (!router_tx_) return;
  (void)router_tx_.send(
      hub::command::Dests{std::make_shared<const std::vector<config::DestConfig>>(setup_.config.dest)});
}

namespace {
// The loop guard: the hub's own OSC port on this machine.
std::optional<ApiError> loops_back(const SetupData& data, std::uint16_t listen_port,
                                   const st::Target& target) {
  // A listen port of 0 switches the check off, and a target without a port does not equal any
  // other. The host is looked at last: the same port number on another machine is allowed.
  if (listen_port == 0 || target.port != listen_port) return std::nullopt;
  const bool here = data.names_this_machine ? data.names_this_machine(target.host) : is_loopback(target.host);
  if (!here) return std::nullopt;
  return invalid("port " + std::to_string(listen_port) +
                 " is this hub's own OSC port: it would loop back on itself");
}

// What an output device's channel list may be: one channel or two
// different ones, each 1..=64, and only with an output device.
std::expected<std::optional<std::vector<std::uint16_t>>, ApiError> out_channels(
    const std::string& name, const std::optional<std::string>& audio_out,
    const std::vector<std::uint16_t>& list) {
  if (!audio_out)
    return std::unexpected(
        invalid(name + " plays on no output device here (no audio_out): it has no channels to set"));
  std::string shown;
  for (auto c : list) shown += (shown.empty() ? "" : ", ") + std::to_string(c);
  shown = "channels [" + shown + "]";
  // [3] and [3, 4] pass; [], [3, 3] and [1, 2, 3] are refused here, [0] and [65] by the range
  // check after it.
  if (list.empty() || list.size() > 2 || (list.size() == 2 && list[0] == list[1]))
    return std::unexpected(invalid(shown + ": one channel, or two different ones (left, right)"));
  for (auto c : list)
    if (c < 1 || c > 64) return std::unexpected(invalid(shown + ": channels are numbered 1..=64"));
  return zelmor_api::monitor::own_channels(list);
}

}  // namespace

std::expected<StatePatch, ApiError> Store::add_destination(
    std::string name, st::Target target, std::optional<st::DestPreset> preset, std::optional<st::Sends> send,
    std::optional<std::vector<std::string>> filter, std::optional<st::Timing> timing,
    std::optional<std::vector<std::uint16_t>> channels) {
  if (!inputs::check_name(name))
    return std::unexpected(invalid(q(name) + " is not a destination name (1–32 characters, no '·' or '/')"));
  // Announced devices count too: both sorts are found by name in the same rows, and a double name
  // would hide the second.
  const bool taken = std::any_of(setup_.config.dest.begin(), setup_.config.dest.end(),
                                 [&](const config::DestConfig& d) { return d.name == name; }) ||
                     std::any_of(setup_data_.announced.begin(), setup_data_.announced.end(),
                                 [&](const AnnouncedDevice& a) { return a.name == name; });
  if (taken) return std::unexpected(invalid("there is a destination " + q(name) + " already"));
  if (auto loop = loops_back(setup_data_, setup_.config.osc.listen_port, target))
    return std::unexpected(*loop);
  config::DestConfig dest = model::new_dest(std::move(name), target, preset, send, std::move(filter), timing);
  if (channels) {
    auto picked = out_channels(dest.name, dest.audio_out, *channels);
    if (!picked) return std::unexpected(picked.error());
    dest.channels = *picked;
  }
  // Tests the two conditions set_dest refuses on, so that a refused destination does not switch
  // OSCQuery on. It runs before set_dest so that the switch is part of the same commit.
  if (setup_data_.from_file && dest.has_osc() && !model::check_dest(dest)) osc_used();
  return set_dest(std::move(dest));
}

// Adds the destination or replaces the one of the same name, after checking it. add_destination
// and update_destination both end here, so the checks and the message to the router sit in one
// place.
std::expected<StatePatch, ApiError> Store::set_dest(config::DestConfig dest) {
  if (!setup_data_.from_file)
    return std::unexpected(
        failed("this console was started with destination names only: they can't be edited here"));
  if (auto problem = model::check_dest(dest)) return std::unexpected(invalid(*problem));
  auto& dests = setup_.config.dest;
  auto it = std::find_if(dests.begin(), dests.end(),
                         [&](const config::DestConfig& d) { return d.name == dest.name; });
  const bool fresh = it == dests.end();
  // An unchanged destination still commits and answers with a patch, but the router is not sent
  // the list again.
  if (!fresh && *it == dest) return commit_touching(true, true, false);
  // Must come before the move below empties dest.name. A name that is added again no longer counts
  // as removed.
  setup_data_.removed_dests.erase(dest.name);
  if (fresh)
    dests.push_back(std::move(dest));
  else
    *it = std::move(dest);
  route_dests();
  return commit_touching(true, true, fresh);
}

// The audio mixes a destination may play: `main`, `replays` and the user's.
std::expected<std::string, ApiError> audio_mix(const config::Config& c, std::string_view given) {
  const std::string name(ovanti_base::text::trim_white_space(given));
  std::vector<std::string> mixes{"main", "replays"};
  for (const auto& m : c.mix) {
    // A mix without a kind is an audio mix. The list starts with the built-in names, and a
    // configured mix of the same name is not listed twice.
    const bool audio = !m.kind || *m.kind == config::MixKind::audio;
    if (audio && std::find(mixes.begin(), mixes.end(), m.name) == mixes.end()) mixes.push_back(m.name);
  }
  if (std::find(mixes.begin(), mixes.end(), name) != mixes.end()) return name;
  std::string names;
  for (const auto& m : mixes) names += (names.empty() ? "" : ", ") + m;
  return std::unexpected(invalid("no mix " + q(given) + ": there are " + names));
}

// Compares the change with the row as it is shown, then edits a copy of the configured destination
// and hands it to set_dest, so a refusal at any step leaves the destination as it was. Announced
// devices have no configured entry and take a path of their own, where the device delay is what
// can change.
std::expected<StatePatch, ApiError> Store::update_destination(const std::string& name, DestChange change) {
  const auto rows = destination_rows();
  auto row = std::find_if(rows.begin(), rows.end(), [&](const st::Destination& r) { return r.name == name; });
  if (row == rows.end()) return std::unexpected(no_destination(name));
  std::optional<std::string> mix = change.mix;
  // Naming the mix already in force counts as no change; otherwise it would clear the mixes list
  // further down.
  if (mix && row->mix == mix) mix.reset();
  if (mix) {
    auto known = audio_mix(setup_.config, *mix);
    if (!known) return std::unexpected(known.error());
    mix = *known;
  }

  if (row->announced) {
    const std::string who = name + " is an announced device: ";
    if (mix && *mix != "main") return std::unexpected(failed(who + "it plays main, not " + *mix));
    auto hello = [&](std::string_view what) {
      return std::unexpected(failed(who + "its " + std::string(what) + " is what its hello asked for"));
    };
    // A caller may send back the values it read: these tests refuse a value that differs, not one
    // that repeats the row. Offset and channels are refused whenever they are given.
    if (change.filter && *change.filter != row->filter) return hello("filter");
    if (change.send && *change.send != row->send) return hello("send");
    if (change.target && *change.target != row->target) return hello("target");
    if (change.modes && *change.modes != row->modes) return hello("modes");
    if (change.offset_ms) return hello("offset (it plays on no output device here)");
    if (change.channels) return hello("channels (it plays on no output device here)");
    if (change.mute.value_or(false)) return hello("mute (it plays on no output device here)");
    if (change.rewrites && *change.rewrites != row->rewrites)
      return std::unexpected(failed(who + "rewrites are a configured destination's (not yet a device's)"));
    if (change.timing && *change.timing != row->timing) {
      if (change.timing->mode == st::TimingMode::raw)
        return std::unexpected(
            failed(name + " is a device: it is aligned, with or without the device delay"));
      // delay_off lists the devices whose delay is off, so switching the delay on removes the
      // name.
      if (change.timing->device_delay)
        setup_data_.delay_off.erase(name);
      else
        setup_data_.delay_off.insert(name);
    }
    return commit_touching(true, true, false);
  }

  auto found = std::find_if(setup_.config.dest.begin(), setup_.config.dest.end(),
                            [&](const config::DestConfig& d) { return d.name == name; });
  if (found == setup_.config.dest.end()) return std::unexpected(no_destination(name));
  config::DestConfig d = *found;
  if (change.target) {
    if (auto loop = loops_back(setup_data_, setup_.config.osc.listen_port, *change.target))
      return std::unexpected(*loop);
    d = model::endpoint(std::move(d), *change.target);
  }
  if (change.send && *change.send != row->send) d.send = to_config(*change.send);
  if (change.filter && *change.filter != row->filter) {
    // The row's filter already contained subscribe and exclude, so the new filter stands for all
    // three. Leaving the two lists would join the old rules onto it again: a dropped subscribe
    // rule would come back in the next row.
    d.filter = *change.filter;
    d.subscribe.clear();
    d.exclude.clear();
  }
  if (change.timing && *change.timing != row->timing) {
    d.timing =
        config::DestTiming{static_cast<config::TimingMode>(change.timing->mode), change.timing->device_delay};
  }
  if (change.modes) {
    auto modes = clean_modes(name, *change.modes);
    if (!modes) return std::unexpected(modes.error());
    // Unset modes show as an empty list, and clean_modes never returns an empty one, so the first
    // list given is stored even if it names all three.
    if (*modes != row->modes) d.modes = *modes;
  }
  if (change.rewrites) d.rewrite = to_config(*change.rewrites);
  if (mix) {
    if (*mix != "main") {
      // An explicit send decides; without one it depends on whether the target has a way for
      // audio. Both look at d, so a send or target given in the same call counts.
      const bool no_audio = d.send ? *d.send == config::Sends::osc : !model::target_of(d).has_audio_way();
      if (no_audio) return std::unexpected(invalid(d.name + " is sent no audio: it has no mix to pick"));
    }
    // main is stored as unset, which destination_rows reads back as main. The mixes list goes
    // because the picked mix replaces it.
    d.mix = *mix == "main" ? std::nullopt : mix;
    d.mixes.clear();
  }
  if (change.offset_ms) {
    const float ms = *change.offset_ms;
    // The finite test is needed because NaN > 1000 is false and would slip past the range. Both
    // ends are allowed: -1000 and 1000 pass, 1000.5 does not.
    if (!std::isfinite(ms) || std::fabs(ms) > 1000.0F)
      return std::unexpected(invalid("offset_ms " + ovanti_base::text::number(ms) + " is outside ±1000 ms"));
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
    if (*change.mute && !d.audio_out)
      return std::unexpected(
          invalid(name + " plays on no output device here (no audio_out): it has no mute"));
    d.mute = *change.mute;
  }
  // Runs after the edits so that a target change that takes the output device away also takes its
  // channels and mute.
  if (!d.audio_out) {
    d.channels.reset();
    d.mute = false;
  }
  auto patch = set_dest(std::move(d));
  // Sent after set_dest, which passes a changed list to the router first, and on both muting and
  // unmuting.
  if (patch && change.mute && router_tx_) (void)router_tx_.send(hub::command::ReleaseDest{name});
  return patch;
}

std::expected<StatePatch, ApiError> Store::remove_destination(const std::string& name) {
  const auto rows = destination_rows();
  auto row = std::find_if(rows.begin(), rows.end(), [&](const st::Destination& r) { return r.name == name; });
  if (row == rows.end()) return std::unexpected(no_destination(name));
  if (row->announced)
    return std::unexpected(failed(name + " can't be removed: it announced itself: it would announce again "
                                         "(it goes when it says bye or times out)"));
  if (!setup_data_.from_file)
    return std::unexpected(failed(name + " can't be removed: this console was started with destination names "
                                         "only: they can't be edited here"));
  std::erase_if(setup_.config.dest, [&](const config::DestConfig& d) { return d.name == name; });
  // Clears what was kept under this name: a device announced later with it starts with its delay
  // on. removed_dests remembers the name until set_dest stores it again.
  setup_data_.delay_off.erase(name);
  setup_data_.removed_dests.insert(name);
  route_dests();
  return commit_touching(true, true, true);
}

// ---- inputs and channels ----

namespace {

// Every channel of the local hub by name, with its local kind: the rows,
// then the announced devices, the MIDI devices and the game pads the hub
// shows without a row of their own.
std::vector<std::pair<std::string, InputKind>> local_channels(const hub::SyncState& sync,
                                                              const SetupData& data) {
  std::vector<std::pair<std::string, InputKind>> out;
  auto listed = [&](std::string_view name) {
    return std::any_of(out.begin(), out.end(), [&](const auto& c) { return c.first == name; });
  };
  auto keyed = [](const auto& list, std::string_view name) {
    return std::any_of(list.begin(), list.end(), [&](const auto& r) { return r.name == name; });
  };
  for (const inputs::InputChannel& row : sync.inputs.channels) {
    InputKind kind = row.kind;
    // A row kept as OSC can belong to a device of the same name, and then takes the device's kind;
    // MIDI is tried before announced devices and those before pads. An OSC row "keys" with "keys"
    // in the keyed MIDI list comes out as midi.
    if (kind == InputKind::osc) {
      if (keyed(sync.midi, row.name))
        kind = InputKind::midi;
      else if (std::any_of(data.announced.begin(), data.announced.end(),
                           [&](const AnnouncedDevice& a) { return a.name == row.name; }))
        kind = InputKind::device;
      else if (keyed(sync.pads, row.name))
        kind = InputKind::pad;
    }
    out.emplace_back(row.name, kind);
  }
  for (const AnnouncedDevice& a : data.announced)
    if (!listed(a.name)) out.emplace_back(a.name, InputKind::device);
  for (const auto& r : sync.midi)
    if (!listed(r.name)) out.emplace_back(r.name, InputKind::midi);
  for (const auto& r : sync.pads)
    if (!listed(r.name)) out.emplace_back(r.name, InputKind::pad);
  return out;
}

}  // namespace

std::expected<std::pair<std::string, std::optional<InputKind>>, ApiError> Store::local_channel(
    std::string_view reference) const {
  // A bare name means the local hub: "phone" and "local·phone" find the same channel, while
  // "stage·phone" is refused even when a local phone exists.
  const auto channels = local_channels(sync_, setup_data_);
  std::string_view hub = "local";
  std::string_view name = reference;
  if (auto dot = reference.find("\u00B7"); dot != std::string_view::npos) {
    hub = reference.substr(0, dot);
    name = reference.substr(dot + std::string_view("\u00B7").size());
  }
  auto it = std::find_if(channels.begin(), channels.end(), [&](const auto& c) { return c.first == name; });
  if (hub != "local" || it == channels.end()) {
    std::string ids;
    for (const auto& c : channels) ids += (ids.empty() ? "" : ", ") + ("local\u00B7" + c.first);
    return std::unexpected(invalid("no channel " + q(reference) + "; channels: " + ids));
  }
  return std::pair{it->first, std::optional<InputKind>(it->second)};
}

// Stores a checked set of inputs and brings the device lists in line, without committing:
// set_inputs, add_input, remove_input and adopt_midi_filters use it, and the commit is theirs or
// their caller's. A refused set leaves the stored inputs as they were.
std::expected<void, ApiError> Store::put_inputs(inputs::Inputs next) {
  if (auto valid = next.validate(setup_.config.osc.listen_port); !valid)
    return std::unexpected(invalid(valid.error().to_string()));
  // Asked while both sets still exist; a set that is equal as configuration arms no write of the
  // config file.
  if (!inputs::same_config(sync_.inputs, next) && config_writable()) {
    config_due_ = clock() + kAutosaveDelay;
    machine_armed_[1] = true;
    machine_armed_[2] = true;
  }
  // Rows need their keys before follow_midi reads sync_.inputs, because keyed_rows leaves out a
  // row without one.
  next.number_keys();
  sync_.inputs = std::move(next);
  want_devices();
  follow_midi();
  return {};
}

std::expected<StatePatch, ApiError> Store::set_inputs(inputs::Inputs next) {
  if (auto put = put_inputs(std::move(next)); !put) return std::unexpected(put.error());
  return commit_touching(true, true, false);
}

std::expected<StatePatch, ApiError> Store::add_input(NewInput in) {
  if (auto named = inputs::check_name(in.name); !named)
    return std::unexpected(invalid(named.error().to_string()));
  const InputKind kind = in.kind;
  const inputs::InputChannel* row = sync_.inputs.get(in.name);
  auto keyed = [&](const auto& list) {
    return std::any_of(list.begin(), list.end(), [&](const auto& r) { return r.name == in.name; });
  };
  // An open MIDI device or pad is a channel before it has a row, so its name counts as taken.
  // Adding it as the same kind is what gives it the row: with "keys" open, kind midi passes and
  // kind osc is refused.
  const bool device_row_of_its_own = row == nullptr && ((kind == InputKind::midi && keyed(sync_.midi)) ||
                                                        (kind == InputKind::pad && keyed(sync_.pads)));
  if (!device_row_of_its_own) {
    const auto channels = local_channels(sync_, setup_data_);
    if (std::any_of(channels.begin(), channels.end(), [&](const auto& c) { return c.first == in.name; }))
      return std::unexpected(invalid("the local hub already has a channel " + q(in.name)));
  }
  if (kind == InputKind::osc && in.source)
    return std::unexpected(invalid("an OSC channel has a port, not a source"));
  if (kind == InputKind::osc && in.tap_mute)
    return std::unexpected(invalid("an OSC channel has no tap_mute"));
  if (kind == InputKind::audio && in.port)
    return std::unexpected(invalid("an audio channel has a source, not a port"));
  if (kind == InputKind::video && in.port)
    return std::unexpected(invalid("a video channel has a source, not a port"));
  if (kind == InputKind::video && in.tap_mute)
    return std::unexpected(invalid("a video channel has no tap_mute"));
  if (kind != InputKind::video && in.video)
    return std::unexpected(invalid("only a video channel has a video format"));
  const bool clip =
      (kind == InputKind::audio || kind == InputKind::video) && in.source && inputs::is_clip(*in.source);
  if (!clip && (in.clip || in.copy))
    return std::unexpected(
        invalid("only a clip (kind video or audio, source clip:<file>) has a clip or copy"));
  const bool device_parts = in.port || in.source || in.tap_mute;
  if (kind == InputKind::midi && device_parts)
    return std::unexpected(
        invalid("a MIDI device is added by its name (list_midi_inputs), with no port, source or tap_mute"));
  if (kind == InputKind::device)
    return std::unexpected(invalid("an announced device's channel comes with its hello; it can't be added"));
  if (kind == InputKind::pad && device_parts)
    return std::unexpected(
        invalid("a game controller is added by its name (list_pads), with no port, source or tap_mute"));
  inputs::Inputs next = sync_.inputs;
  // added refers to a row inside next; it must not be used once next has been moved or has gained
  // rows.
  inputs::InputChannel& added = next.entry(in.name, kind);
  added.port = in.port;
  added.set_source(in.source);
  // Muted is stored as unset; update_input does the same, so the two do not leave different
  // settings for the same choice.
  added.tap_mute = in.tap_mute == st::TapMute::muted ? std::nullopt : in.tap_mute;
  if (in.device_channels) added.device_channels = in.device_channels;
  added.video = kind == InputKind::video ? in.video.value_or(zelmor_api::video::VideoWant{})
                                         : zelmor_api::video::VideoWant{};
  if (clip)
    added.clip = in.clip.value_or(zelmor_api::video::VideoClip{120, std::nullopt, 0.0});
  else
    added.clip.reset();
  auto offset = delay(in.offset_ms.value_or(0));
  if (!offset) return std::unexpected(offset.error());
  added.offset_ms = *offset;
  if (auto valid = next.validate(setup_.config.osc.listen_port); !valid)
    return std::unexpected(invalid(valid.error().to_string()));
  // Copying a clip into the running vibe's folder comes after every check,
  // so that a refusal never leaves a copy behind; the store holds no vibe
  // folder yet, so a copy is refused here.
  if (clip && in.copy)
    return std::unexpected(failed("this hub has no vibe folder to copy " + *in.source + " into"));
  if (auto put = put_inputs(std::move(next)); !put) return std::unexpected(put.error());
  // After the inputs are accepted and before the commit, so a refused input switches nothing on
  // and the switch goes into this patch.
  if (kind == InputKind::osc) osc_used();
  return commit_touching(true, true, false);
}

std::expected<StatePatch, ApiError> Store::remove_input(const std::string& channel) {
  auto local = local_channel(channel);
  if (!local) return std::unexpected(local.error());
  const std::string name = local->first;
  // A MIDI device opened by a `[midi] inputs` filter has no row yet: the
  // filters become rows first, so that the removal takes its row out.
  if (local->second == InputKind::midi && sync_.inputs.get(name) == nullptr) adopt_midi_filters();
  // Copied after the adoption above, so that a row it just made is among those searched.
  inputs::Inputs next = sync_.inputs;
  std::vector<std::string> dependents;
  // Rows whose of names this channel go with it; their names are gathered first because the gains
  // below are erased by name.
  for (const auto& row : next.channels)
    if (row.of == name) dependents.push_back(row.name);
  std::erase_if(next.channels, [&](const inputs::InputChannel& r) { return r.name == name || r.of == name; });
  // the channel's gains in every mix go with it
  for (const std::string& gone : [&] {
         auto all = dependents;
         all.insert(all.begin(), name);
         return all;
       }()) {
    for (auto& [mix, gains] : gains_) {
      // Gains can be kept under the bare name or under the id with the hub, so both are erased;
      // erasing a key that is absent does nothing.
      gains.erase(gone);
      gains.erase("local\u00B7" + gone);
    }
  }
  if (auto put = put_inputs(std::move(next)); !put) return std::unexpected(put.error());
  return commit_touching(true, true, false);
}

// Refuses settings the channel's kind does not have, applies the rest to a copy of the inputs and
// stores it through set_inputs. A channel shown without a row, such as an open MIDI device, gets
// its row here through entry.
std::expected<StatePatch, ApiError> Store::update_input(const std::string& channel, ChannelChange change) {
  auto local = local_channel(channel);
  if (!local) return std::unexpected(local.error());
  const std::string name = local->first;
  const std::optional<InputKind> kind = local->second;
  const std::string id = "local\u00B7" + name;
  if (!kind) return std::unexpected(failed(id + " has no settings this hub can change"));
  auto lacks = [&](std::string_view what, std::string_view setting) {
    return std::unexpected(
        invalid(id + " is not an " + std::string(what) + " channel: it has no " + std::string(setting)));
  };
  const inputs::InputChannel* row = sync_.inputs.get(name);
  if (change.mute && *kind != InputKind::audio && *kind != InputKind::device) return lacks("audio", "mute");
  if (change.tap_mute) {
    const bool tap = row != nullptr && row->device && row->kind == InputKind::audio && row->tap();
    if (!tap) return lacks("app tap (source app:… or all-except:…)", "tap_mute");
  }
  if ((change.filter || change.prefix || change.rewrites) &&
      (*kind == InputKind::audio || *kind == InputKind::video))
    return lacks("OSC", "filter, prefix or rewrites");
  if (change.video && *kind != InputKind::video) return lacks("video", "video format");
  if (change.source && *kind != InputKind::audio && *kind != InputKind::video)
    return lacks("audio or video", "source");
  std::optional<std::string> source;
  if (change.source) {
    source = std::string(ovanti_base::text::trim_white_space(*change.source));
    if (source->empty()) return std::unexpected(invalid(id + ": a source can't be blank"));
  }
  if (change.prefix && !change.prefix->empty()) {
    const std::string& p = *change.prefix;
    const bool plain =
        p.starts_with('/') && p.find_first_of("*?[]{}# ,") == std::string::npos && !p.ends_with('/');
    if (!plain)
      return std::unexpected(invalid("prefix " + q(p) + " is not a plain address (like /ext/phone)"));
  }

  inputs::Inputs next = sync_.inputs;
  inputs::InputChannel& r = next.entry(name, *kind);
  if (change.tap_mute) r.tap_mute = *change.tap_mute == st::TapMute::muted ? std::nullopt : change.tap_mute;
  if (change.offset_ms) {
    auto ms = delay(*change.offset_ms);
    if (!ms) return std::unexpected(ms.error());
    r.offset_ms = *ms;
  }
  if (change.video) r.video = *change.video;
  if (change.one_mix) {
    const auto tap = r.tap();
    const bool several = tap && (tap->all_except || tap->apps.size() > 1);
    if (!several) return lacks("app tap of several apps (all-except:…, or app:a,b)", "one_mix");
    r.one_mix = *change.one_mix;
  }
  if (change.clip) {
    r.clip = *change.clip;
    // Rows that play the same clip source share one clip setting, so the change is copied to each
    // of them.
    if (auto shared = r.clip_source()) {
      for (auto& other : next.channels)
        if (&other != &r && other.clip_source() == shared) other.clip = *change.clip;
    }
  }
  if (source) {
    if (*kind == InputKind::audio) {
      if (auto parsed = inputs::AudioSource::parse(*source); !parsed)
        return std::unexpected(invalid(id + ": " + parsed.error().to_string()));
    }
    // Compared before set_source overwrites the device: channel picks made for one device do not
    // carry over to another, while naming the same source again keeps them.
    if (r.device != source) r.device_channels.reset();
    r.set_source(source);
    // Asked after set_source, so that it is the new source that decides; tap_mute has no use
    // without a tap.
    if (!r.tap()) r.tap_mute.reset();
  }
  if (change.mute) r.mute = *change.mute;
  if (change.filter) r.filter = change.filter;
  if (change.prefix) r.prefix = *change.prefix;
  if (change.rewrites) r.rewrites = change.rewrites;
  if (auto valid = next.validate(setup_.config.osc.listen_port); !valid)
    return std::unexpected(invalid(valid.error().to_string()));
  auto patch = set_inputs(std::move(next));
  // Sent once the change is stored, both for muting and for unmuting, and under the full id rather
  // than the bare name.
  if (patch && change.mute && router_tx_) (void)router_tx_.send(hub::command::ReleaseInput{id});
  return patch;
}

// ---- the hub's own switches ----

std::expected<StatePatch, ApiError> Store::set_oscquery_enabled(bool on) {
  setup_.config.oscquery.enabled = on;
  // Marks the switch as the user's own, after which osc_used no longer turns OSCQuery on by
  // itself.
  setup_data_.oscquery_set = true;
  setup_data_.oscquery_auto = false;
  if (setup_data_.oscquery) setup_data_.oscquery->apply(on);
  return commit_touching(true, true, false);
}

std::expected<StatePatch, ApiError> Store::set_mcp_enabled(bool on) {
  setup_.config.api.mcp = on;
  // The commit comes before the host starts or stops, so a failed start is not in this patch;
  // mcp_status holds its error.
  StatePatch patch = commit_touching(true, true, false);
  if (setup_data_.mcp) setup_data_.mcp->apply(on, setup_.config.api.mcp_port);
  return patch;
}

std::expected<StatePatch, ApiError> Store::set_record_video(bool on) {
  setup_.config.record.video = on;
  return commit_touching(true, true, false);
}

std::expected<StatePatch, ApiError> Store::set_record_video_cap(st::VideoCap cap) {
  setup_.config.record.video_cap = static_cast<config::VideoCap>(cap);
  return commit_touching(true, true, false);
}

std::expected<StatePatch, ApiError> Store::set_ndi_max_fps(std::uint32_t fps) {
  if (fps > 240) return std::unexpected(invalid("fps is 1..240 (or 0: no cap), got " + std::to_string(fps)));
  setup_.config.ndi.max_fps = fps;
  return commit_touching(true, true, false);
}

std::expected<StatePatch, ApiError> Store::set_sample_rate(std::uint32_t rate) {
  if (auto refused = zelmor_api::rates::check_rate(rate)) return std::unexpected(invalid(*refused));
  setup_.config.audio.sample_rate = rate;
  return commit_touching(true, true, false);
}

void Store::osc_used() {
  // Switches OSCQuery on when OSC comes into use, and does not commit: add_destination and
  // add_input call it ahead of their own commit. oscquery_auto records that no user asked for it.
  if (setup_.config.oscquery.enabled) return;
  // A switch the user set (in the file or by a call) is theirs: switched
  // off, OSCQuery stays off when OSC comes into use.
  if (setup_data_.oscquery_set) return;
  logger::info(target, "plane: OSC used: OSCQuery on");
  setup_.config.oscquery.enabled = true;
  setup_data_.oscquery_auto = true;
  if (setup_data_.oscquery) setup_data_.oscquery->apply(true);
}

}  // namespace zelmor::plane
