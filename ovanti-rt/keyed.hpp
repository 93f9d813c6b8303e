// A fixed table of places for values named by keys from a large, growing
// space (numbers handed out once each for the life of a process, never
// reused): one writer thread puts the value of every live key once a round,
// any thread reads a key's value. Nothing allocates, nobody waits.
//
// The writer gives each key a place of its own, probing from the key modulo
// the table; a key keeps its place while it is put every round, and a place
// whose key was put neither this round nor the last is taken over by the
// next key that needs one. Each place carries its key as a tag, so a reader
// finds a key's place by the tag and never reads another key's value: a
// takeover first marks the place as moving and the reader checks the tag
// again after its read (the pattern of a sequence lock).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

namespace ovanti_rt::keyed {

template <std::size_t N>
class Places {
  static_assert(N > 0);

 public:
  using Key = std::uint32_t;
  // Tags that are no key: a place never given, and a place changing hands.
  static constexpr Key kNever = 0xFFFFFFFFu;
  static constexpr Key kMoving = 0xFFFFFFFEu;
  static constexpr std::size_t kSize = N;

  Places() {
    for (auto& t : tags_) t.store(kNever, std::memory_order_relaxed);
  }
  Places(const Places&) = delete;
  Places& operator=(const Places&) = delete;

  // Writer: the next round of puts begins.
  void next_round() { ++round_; }

  // Writer: the place of `key` for this round's value, taken over when the
  // key has none (after `reset(index)` cleared the place's value, which no
  // reader of the old key sees); none when every place is in use or the key
  // is a tag.
  template <typename Reset>
  std::optional<std::size_t> place(Key key, Reset&& reset) {
    if (key >= kMoving) return std::nullopt;
    std::optional<std::size_t> free;
    for (std::size_t n = 0; n < N; ++n) {
      const std::size_t at = (key + n) % N;
      const Key tag = tags_[at].load(std::memory_order_relaxed);
      if (tag == key) {
        rounds_[at] = round_;
        return at;
      }
      if (!free && (tag == kNever || rounds_[at] + 1 < round_)) free = at;
      // A key is placed at the first free place of its probe: none lies past
      // a place never given.
      if (tag == kNever) break;
    }
    if (!free) return std::nullopt;
    const std::size_t at = *free;
    tags_[at].store(kMoving, std::memory_order_relaxed);
    // The moving tag is seen before any store of the reset or of the new
    // key's values.
    std::atomic_thread_fence(std::memory_order_release);
    reset(at);
    tags_[at].store(key, std::memory_order_release);
    rounds_[at] = round_;
    return at;
  }

  // Any thread: what `read(index)` answers from the place of `key`, or none
  // when the key has no place or lost it during the read. `read` loads the
  // place's atomics.
  template <typename Read>
  auto read(Key key, Read&& read) const -> std::optional<std::invoke_result_t<Read, std::size_t>> {
    if (key >= kMoving) return std::nullopt;
    for (std::size_t n = 0; n < N; ++n) {
      const std::size_t at = (key + n) % N;
      const Key tag = tags_[at].load(std::memory_order_relaxed);
      if (tag == kNever) return std::nullopt;
      if (tag != key) continue;
      auto held = read_at(at, read);
      if (!held || held->first != key) return std::nullopt;
      return std::move(held->second);
    }
    return std::nullopt;
  }

  // Any thread: the key a place holds with what `read(index)` answers from
  // it, or none when the place holds no key or changed hands during the read.
  template <typename Read>
  auto read_at(std::size_t index, Read&& read) const
      -> std::optional<std::pair<Key, std::invoke_result_t<Read, std::size_t>>> {
    const Key key = tags_[index].load(std::memory_order_acquire);
    if (key >= kMoving) return std::nullopt;
    auto value = read(index);
    // Pairs with the takeover's release fence: a value stored after the
    // place began to move shows here as a changed tag.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (tags_[index].load(std::memory_order_relaxed) != key) return std::nullopt;
    return std::pair{key, std::move(value)};
  }

 private:
  std::array<std::atomic<Key>, N> tags_;
  // The writer's own: the round each place was last put in.
  std::array<std::uint64_t, N> rounds_{};
  std::uint64_t round_ = 1;
};

}  // namespace ovanti_rt::keyed
