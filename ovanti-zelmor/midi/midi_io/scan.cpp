/*
 * Turns a listing of input ports into published rows, a set of open connections and a stream of
 * small events. `rescan` gives the unclaimed ports slots, then closes and reopens connections only
 * when the sorted (name, id) selection differs from the last one. The callbacks it installs run
 * `deliver_packet` on the MIDI layer's thread and report losses through the shared atomic counter,
 * which the next `rescan` logs. The other members have no lock, so `rescan` and `slot` must not
 * run at the same time.
 */
#include "ovanti-zelmor/midi/midi_io/scan.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include <fmt/format.h>

#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::midi_io {

namespace {

constexpr std::string_view target = "zelmor_hub::midi_io";
constexpr std::size_t kMidiIn = 0;

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) out += (out.empty() ? "" : ", ") + s;
  return out;
}

}  // namespace

void deliver_packet(const Deliver& deliver, std::size_t slot, std::uint64_t host_ns, Bytes bytes,
                    std::atomic<std::uint64_t>& dropped) {
  // An empty packet yields no event, and a refused event does not stop the rest of its packet from
  // being offered.
  while (!bytes.empty()) {
    Event e;
    e.slot = slot;
    e.host_ns = host_ns;
    const std::size_t n = std::min(bytes.size(), Event::kBytes);
    e.size = static_cast<std::uint8_t>(n);
    std::memcpy(e.bytes.data(), bytes.data(), n);
    if (!deliver(e)) dropped.fetch_add(1, std::memory_order_relaxed);
    bytes = bytes.subspan(n);
  }
}

Scan::Scan(std::shared_ptr<Backend> backend, std::shared_ptr<shared_io::SharedIo> io,
           std::vector<std::string> config_inputs, Deliver deliver, Namer namer)
    : backend_(std::move(backend)),
      io_(std::move(io)),
      config_inputs_(std::move(config_inputs)),
      deliver_(std::move(deliver)),
      namer_(std::move(namer)) {}

// With a namer, the index comes from outside and may skip ahead, so the table grows to fit it and
// the gaps hold empty names. Without one, "Dup#0" and "Dup#1" keep two ports of the same name in
// separate slots.
std::size_t Scan::slot(const std::string& port, std::size_t occurrence) {
  if (namer_) {
    auto [index, name] = namer_(port, occurrence);
    if (devices_.size() <= index) devices_.resize(index + 1);
    devices_[index] = std::move(name);
    return index;
  }
  const std::string key = fmt::format("{}#{}", port, occurrence);
  for (std::size_t i = 0; i < keys_.size(); ++i)
    if (keys_[i] == key) return i;
  keys_.push_back(key);
  devices_.push_back(names_.name(key, port));
  return keys_.size() - 1;
}

void Scan::rescan(const std::vector<std::string>& claimed) {
  // Run on each way out of the scan. It logs only the growth since the last warning: 5 already
  // told and 8 now counted gives "3 event(s)".
  auto finish = [&] {
    const std::uint64_t dropped = dropped_->load(std::memory_order_relaxed);
    if (dropped > dropped_said_) {
      logger::warn(target, "midi: {} event(s) dropped on a full channel", dropped - dropped_said_);
      dropped_said_ = dropped;
    }
  };
  auto ports = backend_->input_ports();
  if (!ports) {
    logger::warn(target, "midi: port scan failed: {}", ports.error().to_string());
    finish();
    // A failed listing leaves the open connections, the published lists and `last_` as they were.
    return;
  }
  // The control plane's list once it has set one (even empty), else the configuration's.
  const std::vector<std::string> wishes =
      io_->wanted[kMidiIn].generation() != 0 ? io_->wanted[kMidiIn].get() : config_inputs_;
  const bool every = std::find(wishes.begin(), wishes.end(), "*") != wishes.end();

  struct Chosen {
    InputEntry port;
    std::size_t occurrence;
    std::size_t slot;
  };
  std::vector<Chosen> chosen;
  shared_io::Present::List rows;
  std::map<std::string, std::size_t> seen;
  for (const InputEntry& port : *ports) {
    if (std::find(claimed.begin(), claimed.end(), port.name) != claimed.end()) continue;
    // Counted before the wish is checked, because `open_input` counts the ports of that name
    // whether or not they are read.
    const std::size_t occurrence = seen[port.name]++;
    const std::size_t s = slot(port.name, occurrence);
    // The reference holds only until the next `slot` call, which may reallocate the table.
    const std::string& dev = device(s);
    rows.emplace_back(dev, port.name);
    const bool wanted = every || std::any_of(wishes.begin(), wishes.end(), [&](const std::string& w) {
                          return (w != "*" && name_matches(port.name, w)) || w == dev;
                        });
    if (wanted) chosen.push_back({port, occurrence, s});
  }
  std::sort(rows.begin(), rows.end());
  // Published before the early return below, so the rows are renewed even when the selection stays
  // the same.
  io_->midi_ports.set(std::move(rows));

  Selection selection;
  for (const Chosen& c : chosen) selection.emplace_back(c.port.name, c.port.id);
  std::sort(selection.begin(), selection.end());
  if (selection == last_) {
    finish();
    return;
  }
  if (!last_.empty()) {
    std::set<std::string> before, now;
    for (const auto& [name, id] : last_) before.insert(name);
    for (const auto& [name, id] : selection) now.insert(name);
    for (const std::string& name : before)
      if (!now.contains(name)) logger::info(target, "midi: port gone: {}", name);
    for (const std::string& name : now)
      if (!before.contains(name)) logger::info(target, "midi: port found: {}", name);
    for (const auto& pair : selection) {
      // The same name under an id not seen before means a new port, and its old connection is of
      // no use. The binary search relies on `last_` being sorted.
      if (before.contains(pair.first) && !std::binary_search(last_.begin(), last_.end(), pair))
        logger::info(target, "midi: port back as a new port: {}", pair.first);
    }
  }

  // Old connections are released before new ones are made, so a port in both selections is not
  // read twice at once.
  handles_.clear();
  open_.clear();
  for (const Chosen& c : chosen) {
    const std::size_t s = c.slot;
    auto opened = backend_->open_input(
        c.port.name, c.occurrence, [deliver = deliver_, dropped = dropped_, s](std::uint64_t at, Bytes bytes) {
          deliver_packet(deliver, s, at, bytes, *dropped);
        });
    if (!opened) {
      logger::warn(target, "midi: {}", opened.error().to_string());
      continue;
    }
    handles_.push_back(std::move(*opened));
    open_.emplace_back(s, c.port.name);
  }

  shared_io::Present::List reading;
  std::vector<std::string> labels;
  for (const auto& [s, label] : open_) {
    reading.emplace_back(device(s), label);
    labels.push_back(label);
  }
  std::sort(reading.begin(), reading.end());
  std::sort(labels.begin(), labels.end());
  io_->present[kMidiIn].set(std::move(reading));
  if (!labels.empty()) {
    if (last_.empty()) {
      logger::info(target, "midi: listening on {}", joined(labels));
    } else {
      logger::debug(target, "midi: listening on {}", joined(labels));
    }
  }
  // Replaced only now, because the log level above depends on whether the previous selection was
  // empty.
  last_ = std::move(selection);
  finish();
}

}  // namespace zelmor::midi_io
