// The inputs' health board: the note each failing, retried or silent input
// leaves under its capture key, and the notes of OSC input ports that cannot
// listen. The control plane builds every input's status from it. Copies of a
// `Health` share one board.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ovanti-zelmor/osc/osc_in/osc_in.hpp"
#include "ovanti-zelmor/shell/retry/retry.hpp"

namespace zelmor::shared_io {

using Note = osc_in::Health::Note;

// 256 slots of two counters and one value, indexed by one byte.
struct Shorts {
  struct Slot {
    std::atomic<std::uint64_t> first{0};
    std::atomic<std::uint64_t> second{0};
    std::atomic<std::uint32_t> value{0xffffffffu};
  };
  std::array<Slot, 256> slots;
};

class Health {
 public:
  // `ports` is the board the OSC ports write their notes on.
  explicit Health(std::shared_ptr<osc_in::Health> ports = std::make_shared<osc_in::Health>());

  // Replaces (or, with none, clears) the note of a capture key.
  void set(const std::string& key, std::optional<Note> note);
  // Drops the notes of every key not in `keys`; port notes stay.
  void keep(const std::vector<std::string>& keys);
  std::optional<Note> note(const std::string& key) const;
  void set_port(std::uint16_t port, std::optional<Note> note);
  std::optional<Note> port_note(std::uint16_t port) const;

  const std::shared_ptr<retry::Asks>& asks() const { return asks_; }
  const std::shared_ptr<Shorts>& shorts() const { return shorts_; }
  // The first wait of the inputs' retry back-offs.
  retry::Duration base() const { return base_; }

 private:
  struct Said {
    std::mutex mutex;
    std::vector<std::pair<std::string, Note>> inputs;
  };
  std::shared_ptr<Said> said_ = std::make_shared<Said>();
  std::shared_ptr<osc_in::Health> ports_;
  std::shared_ptr<retry::Asks> asks_ = std::make_shared<retry::Asks>();
  std::shared_ptr<Shorts> shorts_ = std::make_shared<Shorts>();
  retry::Duration base_ = std::chrono::seconds(1);
};

}  // namespace zelmor::shared_io
