// MIDI devices and game pads come and go while the hub runs: the keyed lists
// the router reads follow what the generators have open, and the `[midi]
// inputs` filters that opened a device become rows of their own when the
// device is to be handled as a channel. The plane's periodic look runs both.
#include <algorithm>
#include <cctype>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/logger/logger.hpp"
#include "ovanti-zelmor/plane/store.hpp"

namespace zelmor::plane {
namespace {

constexpr std::string_view target = "plane::store";
using zelmor_api::state::InputKind;
using KeyedRow = inputs::ApplyingFrom::KeyedRow;

// Indexes into the io side's wanted and present lists, used alike by want_devices, follow_midi and
// observe_dest_status; a wrong index would ask for one kind of device and read another.
constexpr std::size_t kMidiIn = 0;
constexpr std::size_t kPads = 2;

char lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// The keyed rows of one kind: what is open now, then the rows of that kind
// that are not open, each with its key when its row has one.
std::vector<KeyedRow> keyed_rows(const generators::Present::List& open, const inputs::Inputs& rows,
                                 InputKind kind) {
  std::vector<KeyedRow> out;
  // A name is listed once: a device that is open and also has a row keeps its place among the open
  // ones.
  auto add = [&](const std::string& name) {
    if (std::any_of(out.begin(), out.end(), [&](const KeyedRow& r) { return r.name == name; })) return;
    const inputs::InputChannel* row = rows.get(name);
    if (row == nullptr || !row->key) return;  // a row without a key is left out
    out.push_back(KeyedRow{name, *row->key});
  };
  for (const auto& [channel, port] : open) add(channel);
  for (const auto& row : rows.channels)
    if (row.kind == kind) add(row.name);
  return out;
}

}  // namespace

// Case-insensitive substring match: "keys" takes "USB KEYS 1". The empty filter is turned away
// first, since std::search finds an empty pattern in any non-empty port and would take it.
bool filter_takes(std::string_view filter, std::string_view port) {
  if (filter == "*") return true;
  if (filter.empty()) return false;
  auto it = std::search(port.begin(), port.end(), filter.begin(), filter.end(),
                        [](char a, char b) { return lower(a) == lower(b); });
  return it != port.end();
}

// Finds a sleep by comparing how far the two clocks moved since the previous look: 1 s on the
// steady clock against 61 s on the wall clock gives 60 s. The first look has nothing to compare
// with, and a wall clock that went back or moved less than the steady one gives nothing.
std::optional<std::chrono::seconds> Wake::look(Mono mono, Wall wall) {
  const auto before = last;
  // Stored before the early returns, so that each look measures from the one right before it.
  last = std::pair{mono, wall};
  if (!before) return std::nullopt;
  const auto m = std::max(Mono::duration::zero(), mono - before->first);
  const auto w = wall - before->second;
  if (w < Wall::duration::zero() || std::chrono::duration_cast<std::chrono::nanoseconds>(w) <
                                        std::chrono::duration_cast<std::chrono::nanoseconds>(m))
    return std::nullopt;
  const auto slept = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(w) -
      std::chrono::duration_cast<std::chrono::nanoseconds>(m));
  if (slept < std::chrono::seconds(5)) return std::nullopt;
  return slept;
}

// The MIDI list mixes the config's filters with the names of the MIDI rows; pads have rows alone.
// It has to be called again whenever either source changes.
void Store::want_devices() {
  if (!setup_data_.io) return;
  std::vector<std::string> midi = setup_.config.midi.inputs;
  std::vector<std::string> pads;
  for (const auto& row : sync_.inputs.channels) {
    if (row.kind == InputKind::midi) midi.push_back(row.name);
    if (row.kind == InputKind::pad) pads.push_back(row.name);
  }
  setup_data_.io->wanted[kMidiIn].set(std::move(midi));
  setup_data_.io->wanted[kPads].set(std::move(pads));
}

// Rebuilds both keyed lists and tells whether they changed. The comparison includes order, and the
// router hears of a change through a fresh copy of the whole sync state, so later edits to sync_
// do not reach what it is reading.
bool Store::follow_midi() {
  if (!setup_data_.io) return false;
  auto pads = keyed_rows(setup_data_.io->present[kPads].get(), sync_.inputs, InputKind::pad);
  auto midi = keyed_rows(setup_data_.io->present[kMidiIn].get(), sync_.inputs, InputKind::midi);
  if (pads == sync_.pads && midi == sync_.midi) return false;
  sync_.pads = std::move(pads);
  sync_.midi = std::move(midi);
  if (router_tx_) (void)router_tx_.send(hub::command::Sync{std::make_shared<const hub::SyncState>(sync_)});
  return true;
}

bool Store::adopt_midi_filters() {
  std::vector<std::string>& filters = setup_.config.midi.inputs;
  if (filters.empty() || !setup_data_.io) return false;
  inputs::Inputs next = sync_.inputs;
  std::vector<std::string> adopted;
  for (const auto& [channel, port] : setup_data_.io->present[kMidiIn].get()) {
    if (next.get(channel) != nullptr) continue;
    std::vector<std::string> matching;
    // All matching filters are gathered, not just the first: one left in the list would go on
    // asking for the port beside the new row.
    for (const std::string& f : filters)
      if (filter_takes(f, port)) matching.push_back(f);
    if (matching.empty()) continue;
    std::string listed;
    for (const auto& m : matching) listed += (listed.empty() ? "" : ", ") + ovanti_base::text::quoted(m);
    logger::info(
        target,
        "midi: {} ({}), opened by `[midi] inputs` [{}], is a row of its own now; the config no longer lists "
        "the filter",
        channel, port, listed);
    next.channels.push_back(inputs::InputChannel::make(channel, InputKind::midi));
    adopted.insert(adopted.end(), matching.begin(), matching.end());
  }
  if (adopted.empty()) return false;
  // Erased after the loop because one filter can take several ports: with "*" and two open ports
  // without rows, both become rows and "*" goes once.
  std::erase_if(filters, [&](const std::string& f) {
    return std::find(adopted.begin(), adopted.end(), f) != adopted.end();
  });
  if (auto put = put_inputs(std::move(next)); !put)
    logger::warn(target, "midi: the `[midi] inputs` rows: {}", put.error().message);
  want_devices();
  if (config_writable()) {
    config_due_ = clock() + kAutosaveDelay;
    machine_armed_[1] = true;
    machine_armed_[2] = true;
  }
  return true;
}

void Store::observe_dest_status(std::chrono::steady_clock::time_point mono,
                                std::chrono::system_clock::time_point wall) {
  if (auto slept = setup_data_.wake.look(mono, wall))
    logger::info(target, "hub: the machine slept {} s; every capture that went quiet is opened again",
                 slept->count());
  bool changed = false;
  if (setup_data_.io) {
    const std::array<std::uint64_t, 3> now{setup_data_.io->present[kMidiIn].generation(),
                                           setup_data_.io->present[kPads].generation(),
                                           setup_.config.midi.inputs.size()};
    if (setup_data_.midi_seen != now) {
      // Kept before adoption may shorten the filter list; the count then differs at the next look,
      // which runs both steps once more.
      setup_data_.midi_seen = now;
      changed = follow_midi();
      // The call stands left of the || so that it runs even when follow_midi already reported a
      // change.
      changed = adopt_midi_filters() || changed;
    }
  }
  if (changed) commit_touching(false, false, false);
}

}  // namespace zelmor::plane
