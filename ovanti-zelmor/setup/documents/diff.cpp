#include "ovanti-zelmor/setup/documents/diff.hpp"

#include <algorithm>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace zelmor::documents {
namespace {

std::string_view key_of(const InputChannel& x) {
  return x.name;
}
std::string_view key_of(const Gain& x) {
  return x.channel;
}
std::string_view key_of(const DestConfig& x) {
  return x.name;
}
std::string_view key_of(const PluginItem& x) {
  return x.name;
}
std::string_view key_of(const Saved& x) {
  return x.input;
}
std::string_view key_of(const MixLooks& x) {
  return x.mix;
}
std::string_view key_of(const MixSlots& x) {
  return x.name;
}
std::string_view key_of(const VideoOutput& x) {
  return x.name;
}

// The keys of a list in an open-addressed table of its positions, built in
// one pass: whether a key is there is one probe sequence, and a position
// whose key came before in the list is found while it is put in. The hashes
// stand beside the positions, so that a collision costs a comparison of two
// numbers, not of two keys.
template <class T>
class Keys {
 public:
  explicit Keys(const std::vector<T>& list) : list_(list), repeats_(list.size(), false) {
    std::size_t size = 16;
    while (size < 2 * list.size()) size <<= 1;
    slots_.assign(size, Slot{});
    mask_ = size - 1;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string_view key = key_of(list[i]);
      const std::size_t h = hash(key);
      for (std::size_t at = h & mask_;; at = (at + 1) & mask_) {
        Slot& slot = slots_[at];
        if (slot.index == kEmpty) {
          slot = {h, i};
          break;
        }
        if (slot.hash == h && key_of(list[slot.index]) == key) {
          repeats_[i] = true;
          repeated_ = true;
          break;
        }
      }
    }
  }

  // Every position of the list whose key came before in it.
  const std::vector<bool>& repeats() const { return repeats_; }
  // Whether some key stands more than once in the list.
  bool repeated() const { return repeated_; }

  bool contains(std::string_view key) const {
    const std::size_t h = hash(key);
    for (std::size_t at = h & mask_;; at = (at + 1) & mask_) {
      const Slot& slot = slots_[at];
      if (slot.index == kEmpty) return false;
      if (slot.hash == h && key_of(list_[slot.index]) == key) return true;
    }
  }

 private:
  static constexpr std::size_t kEmpty = static_cast<std::size_t>(-1);
  struct Slot {
    std::size_t hash = 0;
    std::size_t index = kEmpty;
  };
  static std::size_t hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

  const std::vector<T>& list_;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::vector<bool> repeats_;
  bool repeated_ = false;
};

// Whether both lists hold the same keys in the same order, each key once:
// the usual edit, where every element stays where it stands.
template <class T>
bool same_unique_keys(const std::vector<T>& before, const std::vector<T>& after) {
  if (before.size() != after.size()) return false;
  for (std::size_t i = 0; i < before.size(); ++i)
    if (key_of(before[i]) != key_of(after[i])) return false;
  return !Keys<T>(before).repeated();
}

// Removals from the end first, so that earlier positions stay valid; then
// each element of `after` in turn is put in place: changed where it stands,
// moved (removed and inserted anew), or inserted. The list being worked on
// points into both lists: no element is copied but into the operations.
template <class T>
void diff_list(const std::vector<T>& before, const std::vector<T>& after, std::vector<DocOp>& out) {
  if (same_unique_keys(before, after)) {
    // The walk below would find every key where it stands and only change.
    for (std::size_t i = 0; i < after.size(); ++i)
      if (!(before[i] == after[i])) out.push_back({Edit<T>::change(i, before[i], after[i])});
    return;
  }
  const Keys<T> keys(after);
  std::vector<bool> stays(before.size());
  for (std::size_t j = 0; j < before.size(); ++j) stays[j] = keys.contains(key_of(before[j]));
  // Removed from the end first, each at the position it has in `before`.
  for (std::size_t j = before.size(); j-- > 0;)
    if (!stays[j]) out.push_back({Edit<T>::remove(j, before[j])});
  std::vector<const T*> work;
  work.reserve(std::max(before.size(), after.size()));
  for (std::size_t j = 0; j < before.size(); ++j)
    if (stays[j]) work.push_back(&before[j]);
  // While the key at i is not one put in place already, the element at i is
  // the first of its key, which spares the search when nothing moved (the
  // usual edit).
  const std::vector<bool>& placed = keys.repeats();
  for (std::size_t i = 0; i < after.size(); ++i) {
    const T& e = after[i];
    auto found =
        i < work.size() && key_of(*work[i]) == key_of(e) && !placed[i]
            ? work.begin() + static_cast<std::ptrdiff_t>(i)
            : std::find_if(work.begin(), work.end(), [&](const T* w) { return key_of(*w) == key_of(e); });
    const auto k = static_cast<std::size_t>(found - work.begin());
    if (found != work.end() && k == i) {
      if (!(*work[i] == e)) {
        out.push_back({Edit<T>::change(i, *work[i], e)});
        work[i] = &e;
      }
      continue;
    }
    if (found != work.end()) {
      out.push_back({Edit<T>::remove(k, **found)});
      work.erase(found);
    }
    const std::size_t at = std::min(i, work.size());
    out.push_back({Edit<T>::insert(i, e)});
    work.insert(work.begin() + static_cast<std::ptrdiff_t>(at), &e);
  }
}

// Over the merged keys in ascending order; `both_only` leaves out a key
// present on one side alone.
template <class Op, class V>
void diff_map(const std::map<std::string, V>& before, const std::map<std::string, V>& after, bool both_only,
              std::vector<DocOp>& out) {
  // Both maps are sorted by key: one merge walk visits the keys in order.
  auto b = before.begin();
  auto a = after.begin();
  while (b != before.end() || a != after.end()) {
    const bool in_b = b != before.end() && (a == after.end() || b->first <= a->first);
    const bool in_a = a != after.end() && (b == before.end() || a->first <= b->first);
    const std::string& key = in_b ? b->first : a->first;
    if (!(in_b && in_a && b->second == a->second) && !(both_only && !(in_b && in_a)))
      out.push_back({Op{key, in_b ? std::optional<V>(b->second) : std::nullopt,
                        in_a ? std::optional<V>(a->second) : std::nullopt}});
    if (in_b) ++b;
    if (in_a) ++a;
  }
}

}  // namespace

std::vector<DocOp> diff(const Doc& before, const Doc& after) {
  std::vector<DocOp> out;
  diff_list(before.inputs, after.inputs, out);
  diff_list(before.gains, after.gains, out);
  diff_list(before.dests, after.dests, out);
  diff_list(before.plugins, after.plugins, out);
  diff_list(before.mappings, after.mappings, out);
  diff_list(before.looks, after.looks, out);
  diff_list(before.slots, after.slots, out);
  diff_list(before.video_outputs, after.video_outputs, out);
  diff_map<ReplaysOp>(before.replays, after.replays, false, out);
  if (!(before.settings == after.settings))
    out.push_back({SettingsOp{std::make_shared<const Settings>(before.settings),
                              std::make_shared<const Settings>(after.settings)}});
  diff_map<VibeTextOp>(before.vibe_texts, after.vibe_texts, false, out);
  diff_map<RoutingTextOp>(before.routing_texts, after.routing_texts, true, out);
  return out;
}

}  // namespace zelmor::documents
