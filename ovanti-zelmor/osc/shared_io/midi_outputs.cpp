#include "ovanti-zelmor/osc/shared_io/midi_outputs.hpp"

#include <atomic>

namespace zelmor::shared_io {

std::uint64_t MidiOutStates::fresh_owner() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1);
}

void MidiOutStates::put(const std::string& dest, std::uint64_t owner, MidiOutput entry) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(dest);
  if (it != entries_.end() && it->second.first > owner) return;
  entries_[dest] = {owner, std::move(entry)};
}

void MidiOutStates::clear_paused(const std::string& dest, std::uint64_t owner) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(dest);
  if (it != entries_.end() && it->second.first == owner) it->second.second.paused = false;
}

void MidiOutStates::adopt(const std::string& dest, std::uint64_t owner) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(dest);
  if (it != entries_.end() && it->second.first < owner) it->second.first = owner;
}

void MidiOutStates::remove(const std::string& dest, std::uint64_t owner) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(dest);
  if (it != entries_.end() && it->second.first == owner) entries_.erase(it);
}

std::vector<MidiOutStates::MidiOutput> MidiOutStates::get() const {
  std::lock_guard lock(mutex_);
  std::vector<MidiOutput> out;
  out.reserve(entries_.size());
  for (const auto& [dest, entry] : entries_) out.push_back(entry.second);
  return out;
}

}  // namespace zelmor::shared_io
