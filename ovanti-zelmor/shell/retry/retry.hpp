// Retrying things that fail for a while and come back (a busy port, an
// unplugged device, an unreachable destination): one back-off rule, a table
// of back-offs by key, the shared list through which the user asks them all
// (or one) to try again at once, and the text shown once a retry has paused.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ovanti-zelmor/shell/news/news.hpp"
#include "ovanti-zelmor/shell/retry/backoff.hpp"

namespace zelmor::retry {

// What an ask names.
struct Input { std::string key; bool operator==(const Input&) const = default; };
struct AppTap { std::string key; bool operator==(const AppTap&) const = default; };
struct Remote { std::string name; bool operator==(const Remote&) const = default; };
struct Output { std::string name; bool operator==(const Output&) const = default; };
struct VideoSource { std::string name; bool operator==(const VideoSource&) const = default; };
struct VideoOutput { std::string name; bool operator==(const VideoOutput&) const = default; };
struct VideoEngine { bool operator==(const VideoEngine&) const = default; };
struct OscPort { std::uint16_t port = 0; bool operator==(const OscPort&) const = default; };
// A MIDI destination's port, by the destination's name.
struct MidiOut { std::string dest; bool operator==(const MidiOut&) const = default; };
using Of = std::variant<Input, AppTap, Remote, Output, VideoSource, VideoOutput, VideoEngine, OscPort, MidiOut>;

// The asks, shared by the control plane (which asks) and every keeper (which
// looks). Holds the last 32 asks.
class Asks {
 public:
  static constexpr std::size_t kept = 32;

  // Records one ask; nullopt asks everything to try again.
  void ask(std::optional<std::vector<Of>> what);
  // What was asked since the cursor last looked, for `of`; moves the cursor.
  // A first look only starts the cursor.
  Since since(Cursor& cursor, const Of& of) const;
  // Told after every ask, so keepers that wait can wake at once.
  news::News& news() { return news_; }
  std::uint64_t count() const { return count_.load(std::memory_order_acquire); }

 private:
  mutable std::mutex mutex_;
  std::deque<std::pair<std::uint64_t, std::optional<std::vector<Of>>>> list_;
  std::atomic<std::uint64_t> count_{0};
  news::News news_;
};

// The back-offs of one keeper by key, in the order keys were first used.
template <typename Key>
class Tries {
 public:
  explicit Tries(Duration base) : base_(base) {}

  Backoff& of(const Key& key) {
    for (auto& [k, backoff] : entries_) {
      if (k == key) return backoff;
    }
    entries_.emplace_back(key, Backoff(base_, true));
    return entries_.back().second;
  }

  Backoff& failed(const Key& key, Clock::time_point now) {
    Backoff& backoff = of(key);
    backoff.failed(now);
    return backoff;
  }

  // Revives, for each entry, a failing back-off asked for by name, or a
  // paused one when everything was asked. `of_key` makes the keeper's `Of`.
  template <typename OfKey>
  void heed(const Asks& asks, Clock::time_point now, OfKey of_key) {
    for (auto& [key, backoff] : entries_) backoff.heed(asks.since(backoff.cursor, of_key(key)), now);
  }

  const std::vector<std::pair<Key, Backoff>>& entries() const { return entries_; }
  Backoff* find(const Key& key) {
    for (auto& [k, backoff] : entries_) {
      if (k == key) return &backoff;
    }
    return nullptr;
  }
  // Drops the back-offs whose key `keep` refuses.
  template <typename Keep>
  void retain(Keep keep) {
    std::erase_if(entries_, [&](const auto& entry) { return !keep(entry.first); });
  }

 private:
  Duration base_;
  std::vector<std::pair<Key, Backoff>> entries_;
};

// The text shown for a failure: unchanged while trying, else with its
// "trying again" ending replaced by "; paused after 10 min: Retry".
std::string said(std::string_view text, bool paused);

}  // namespace zelmor::retry
