// MIDI devices and game pads come and go while the hub runs: the local hub's
// device rows and the keyed lists the router reads follow what the
// generators have open, and the `[midi] inputs` filters that opened a device
// become rows of their own when the device is to be handled as a channel.
// The plane's periodic look runs both; so does every installation of inputs.
#include <algorithm>
#include <cctype>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/control_plane/plane/log_targets.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::plane {
namespace {

using zelmor_api::state::InputKind;
using KeyedRow = inputs::ApplyingFrom::KeyedRow;

constexpr std::size_t kMidiIn = 0;
constexpr std::size_t kPads = 2;

// The device rows of one kind, in name order: what is open now with its
// port, and each row of that kind that is not open saying so. A device
// keeps its place whether or not it is plugged in.
std::vector<channels::NamedRow> device_rows(const shared_io::Present::List& open, const inputs::Inputs& rows,
                                            InputKind kind) {
  std::vector<channels::NamedRow> out;
  auto listed = [&](std::string_view name) {
    return std::any_of(out.begin(), out.end(), [&](const channels::NamedRow& r) { return r.name == name; });
  };
  for (const auto& [channel, port] : open)
    if (!listed(channel)) out.push_back({channel, port});
  for (const inputs::InputChannel& row : rows.channels)
    if (row.kind == kind && !listed(row.name)) out.push_back({row.name, "not plugged in"});
  std::ranges::stable_sort(out, {}, &channels::NamedRow::name);
  return out;
}

// The keyed list of device rows; a row whose channel has no key is left out.
std::vector<KeyedRow> keyed_rows(const std::vector<channels::NamedRow>& rows, const channels::Hubs& hubs) {
  std::vector<KeyedRow> out;
  for (const channels::NamedRow& row : rows)
    if (auto key = hubs.key_of(zelmor_api::state::channel_id("local", row.name)))
      out.push_back({row.name, *key});
  return out;
}

}  // namespace

bool filter_takes(std::string_view filter, std::string_view port) {
  if (filter == "*") return true;
  if (filter.empty()) return false;
  return ovanti_base::text::contains_ignoring_ascii_case(port, filter);
}

std::optional<std::chrono::seconds> Wake::look(Mono mono, Wall wall) {
  const auto before = last_;
  last_ = std::pair{mono, wall};
  if (!before) return std::nullopt;
  const auto m = std::max<std::chrono::nanoseconds>(std::chrono::nanoseconds(0), mono - before->first);
  const auto w = std::chrono::duration_cast<std::chrono::nanoseconds>(wall - before->second);
  if (w < std::chrono::nanoseconds(0) || w < m) return std::nullopt;
  const auto slept = w - m;
  if (slept < std::chrono::seconds(5)) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(slept);
}

// Tells the generators which MIDI inputs (the filters and the rows) and
// game pads to open.
void parts::Running::want_devices() const {
  if (!setup_.io) return;
  std::vector<std::string> midi = setup_.midi_inputs;
  std::vector<std::string> pads;
  for (const inputs::InputChannel& row : sync_.router.inputs.channels) {
    if (row.kind == InputKind::midi) midi.push_back(row.name);
    if (row.kind == InputKind::pad) pads.push_back(row.name);
  }
  setup_.io->wanted[kMidiIn].set(std::move(midi));
  setup_.io->wanted[kPads].set(std::move(pads));
}

bool Store::follow_midi() {
  if (!core_.setup().io) return false;
  const bool pads = core_.edit_hubs().set_pads(
      device_rows(core_.setup().io->present[kPads].get(), core_.sync().router.inputs, InputKind::pad));
  const bool midi = core_.edit_hubs().set_midi(
      device_rows(core_.setup().io->present[kMidiIn].get(), core_.sync().router.inputs, InputKind::midi));
  if (!pads && !midi) return false;
  core_.edit_hubs().key_local();
  core_.edit_sync().router.midi = keyed_rows(core_.hubs().local().midi, core_.hubs());
  core_.edit_sync().router.pads = keyed_rows(core_.hubs().local().pads, core_.hubs());
  core_.stamp_keys();
  send_sync();
  return true;
}

namespace {

// One row per device connected (from `connected`), with whether a channel of
// `kind` adds it and whether the generator reads it (`read`).
template <typename Row>
std::vector<Row> listed(const shared_io::Present::List& connected, const shared_io::Present::List& read,
                        const inputs::Inputs& rows, InputKind kind) {
  std::vector<Row> out;
  for (const auto& [name, device] : connected) {
    const inputs::InputChannel* row = rows.get(name);
    const bool added = row != nullptr && row->kind == kind;
    const bool open = std::any_of(read.begin(), read.end(), [&](const auto& r) { return r.first == name; });
    out.push_back({name, device, added, open});
  }
  return out;
}

}  // namespace

// The MIDI input ports plugged in now, each with whether a channel adds it
// and whether the hub reads it.
zelmor_api::state::MidiInputs parts::Running::midi_inputs() const {
  zelmor_api::state::MidiInputs out;
  if (!setup_.io) return out;
  out.ports = listed<zelmor_api::state::MidiInput>(
      setup_.io->midi_ports.get(), setup_.io->present[kMidiIn].get(), sync_.router.inputs, InputKind::midi);
  return out;
}

// The game pads connected now, each with whether a channel adds it and
// whether the hub reads it.
zelmor_api::state::PadList parts::Running::pads() const {
  zelmor_api::state::PadList out;
  if (!setup_.io) return out;
  out.pads = listed<zelmor_api::state::PadInfo>(
      setup_.io->pads_connected.get(), setup_.io->present[kPads].get(), sync_.router.inputs, InputKind::pad);
  return out;
}

bool Store::adopt_midi_filters() {
  std::vector<std::string>& filters = core_.edit_setup().midi_inputs;
  if (filters.empty() || !core_.setup().io) return false;
  inputs::Inputs next = core_.sync().router.inputs;
  std::vector<std::string> adopted;
  for (const auto& [channel, port] : core_.setup().io->present[kMidiIn].get()) {
    if (next.get(channel) != nullptr) continue;
    std::vector<std::string> matching;
    for (const std::string& f : filters)
      if (filter_takes(f, port)) matching.push_back(f);
    if (matching.empty()) continue;
    std::string listed;
    for (const std::string& m : matching)
      listed += (listed.empty() ? "" : ", ") + ovanti_base::text::quoted(m);
    logger::info(
        logs::store,
        "midi: {} ({}), opened by `[midi] inputs` [{}], is a row of its own now; the config no longer "
        "lists the filter",
        channel, port, listed);
    next.channels.push_back(inputs::InputChannel::make(channel, InputKind::midi));
    adopted.insert(adopted.end(), matching.begin(), matching.end());
  }
  if (adopted.empty()) return false;
  std::erase_if(filters, [&](const std::string& f) {
    return std::find(adopted.begin(), adopted.end(), f) != adopted.end();
  });
  if (auto put = put_inputs(std::move(next)); !put)
    logger::warn(logs::store, "midi: the `[midi] inputs` rows: {}", put.error().message);
  core_.want_devices();
  if (core_.config_writable()) {
    marks_.arm({false, true, true}, clock() + kAutosaveDelay);
  }
  return true;
}

}  // namespace zelmor::plane
