// The MIDI destinations' outputs as the control plane lists them, written
// by their data threads.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "zelmor-api/state/midi.hpp"

namespace zelmor::shared_io {

// The MIDI outputs' states by destination name. Each entry carries the output
// that wrote it: an output released and opened again under the same name
// never has its new entry overwritten or removed by the old thread.
class MidiOutStates {
 public:
  using MidiOutput = zelmor_api::state::MidiOutput;
  // A number for a new output, above every earlier one's.
  static std::uint64_t fresh_owner();
  // Records the entry unless a newer output holds the name.
  void put(const std::string& dest, std::uint64_t owner, MidiOutput entry);
  void clear_paused(const std::string& dest, std::uint64_t owner);
  // Hands the name's entry, if any, to a newer output that takes the
  // name's place: the released one's late writes and exit leave it be.
  void adopt(const std::string& dest, std::uint64_t owner);
  // Removes the entry only when `owner` holds it.
  void remove(const std::string& dest, std::uint64_t owner);
  // A copy of every entry, ordered by destination name.
  std::vector<MidiOutput> get() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::pair<std::uint64_t, MidiOutput>> entries_;
};

}  // namespace zelmor::shared_io
