// Which MIDI input ports the hub reads, decided again at every port scan:
// every port not claimed by a control surface is listed as a row (its
// device's address name and its port label); the ports that a read pattern
// names ("*" takes every port) or whose device is added by name are opened
// through the backend; a change of the selection closes every port and
// opens the new selection afresh. What is plugged in and what is read are
// kept in the shared I/O state for the control plane.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ovanti-zelmor/osc/addr/addr.hpp"
#include "ovanti-zelmor/midi/midi_io/midi_io.hpp"
#include "ovanti-zelmor/osc/shared_io/shared_io.hpp"

namespace zelmor::midi_io {

// One packet of an open input, or the part of it that fits: the input
// thread's unit of work.
struct Event {
  static constexpr std::size_t kBytes = 32;
  std::size_t slot = 0;
  std::uint8_t size = 0;
  std::array<std::uint8_t, kBytes> bytes{};
  std::uint64_t host_ns = 0;
};

// Hands one event to the input thread without waiting; false when it did
// not fit and was dropped.
using Deliver = std::function<bool(const Event&)>;

// Cuts a packet into events of at most 32 bytes with the same time, handing
// each on and counting those that did not fit in `dropped`.
void deliver_packet(const Deliver& deliver, std::size_t slot, std::uint64_t host_ns, Bytes bytes,
                    std::atomic<std::uint64_t>& dropped);

// Names the device slot of a port (its name and occurrence), made on first
// sight: the slot's index and its device address name. The input thread's
// device table does it, so that events carry the table's own slots.
using Namer = std::function<std::pair<std::size_t, std::string>(const std::string& port, std::size_t occurrence)>;

class Scan {
 public:
  // `config_inputs`: the `[midi] inputs` patterns read until the control
  // plane has set its own list once. Without `namer`, slots are the scan's own.
  Scan(std::shared_ptr<Backend> backend, std::shared_ptr<shared_io::SharedIo> io,
       std::vector<std::string> config_inputs, Deliver deliver, Namer namer = nullptr);

  // One scan; `claimed` names the ports control surfaces hold.
  void rescan(const std::vector<std::string>& claimed = {});

  // The device slot of a port (its name and occurrence), made on first sight;
  // a slot keeps its index and name for the scan's life.
  std::size_t slot(const std::string& port, std::size_t occurrence);
  // The device address name of a slot.
  const std::string& device(std::size_t slot) const { return devices_.at(slot); }

  // Open now: (slot, label), in the order opened.
  const std::vector<std::pair<std::size_t, std::string>>& open() const { return open_; }
  std::uint64_t dropped() const { return dropped_->load(std::memory_order_relaxed); }

 private:
  using Selection = std::vector<std::pair<std::string, std::string>>;  // (name, id), sorted

  std::shared_ptr<Backend> backend_;
  std::shared_ptr<shared_io::SharedIo> io_;
  std::vector<std::string> config_inputs_;
  Deliver deliver_;
  Namer namer_;
  addr::Names names_;
  std::vector<std::string> keys_;     // the scan's own slots, "port#occurrence"
  std::vector<std::string> devices_;  // device address name by slot
  std::vector<std::unique_ptr<InputHandle>> handles_;
  std::vector<std::pair<std::size_t, std::string>> open_;
  Selection last_;
  std::shared_ptr<std::atomic<std::uint64_t>> dropped_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::uint64_t dropped_said_ = 0;
};

}  // namespace zelmor::midi_io
