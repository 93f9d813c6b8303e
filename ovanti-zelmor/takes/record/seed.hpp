// The controller state a take starts with: per MIDI device the latest
// message of every piece of state (controllers, held notes, programs,
// pressure, bend, RPN and NRPN parameters), handed out when a take starts so
// that its replay begins from the state in force when recording began.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "ovanti-midi/wire.hpp"
#include "ovanti-osc/types.hpp"
#include "ovanti-zelmor/takes/record/recorder.hpp"

namespace zelmor::takes {

class Seeds {
 public:

  // Follows one MIDI unit ("/zelmor/local/midi/<device>/raw" or "/ump" with a
  // blob); whether the hub records it in the current take.
  bool unit(std::string_view device, bool ump, const ovanti_osc::types::Message& message, const Origin& origin);
  // The messages that re-create the kept state, parameters first, each after
  // its selection; then all other state in the order it was last set.
  std::vector<std::pair<Origin, ovanti_osc::types::Message>> seed() const;

 private:
  // kind, group, channel, index, extra
  using Key = std::tuple<std::uint8_t, std::uint8_t, std::uint8_t, std::uint16_t, std::uint8_t>;
  struct Kept {
    std::uint64_t sequence = 0;
    bool ump = false;
    std::vector<std::uint8_t> bytes;
  };
  struct Selection {
    bool ump = false;
    std::vector<std::uint8_t> bytes;
  };
  struct Device {
    Origin origin;
    ovanti_midi::wire::Splitter splitter;
    std::map<Key, Kept> latest;
    std::map<Key, std::vector<Selection>> selections;
    bool has_midi1 = false;

    void set(const Key& key, std::uint64_t sequence, bool ump, std::span<const std::uint8_t> bytes);
    void midi1(std::span<const std::uint8_t> message, std::uint8_t group, std::uint64_t sequence, bool ump,
               std::span<const std::uint8_t> keep);
    void data(std::uint8_t group, std::uint8_t channel, std::uint8_t extra, std::uint64_t sequence, bool ump,
              std::span<const std::uint8_t> keep);
    void forget_note(std::uint8_t first_kind, std::uint8_t last_kind, std::uint8_t group, std::uint8_t channel,
                     std::uint8_t note);
  };

  std::map<std::string, Device, std::less<>> devices_;
  std::uint64_t sequence_ = 0;
};

}  // namespace zelmor::takes
