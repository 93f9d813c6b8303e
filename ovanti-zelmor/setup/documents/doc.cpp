/*
 * Carries out and reverses the operations on a document, and captures a plug-in slot as a document
 * element. Doc::apply picks the part by the operation's type and hands the work to the edit or
 * entry, while settings are replaced as a whole. Inverting builds a new operation from the payload
 * alone, without looking at a document.
 */
#include "ovanti-zelmor/setup/documents/doc.hpp"

#include <algorithm>
#include <type_traits>

namespace zelmor::documents {

bool PluginItem::operator==(const PluginItem& other) const {
  return name == other.name && point == other.point && info == other.info && bypass == other.bypass &&
         values == other.values;
}

// Two operations sharing a block are equal without a deep comparison, even if a gain in it is NaN.
// Two null pointers are equal; null and a block are not.
bool SettingsOp::operator==(const SettingsOp& other) const {
  const auto same = [](const std::shared_ptr<const Settings>& a, const std::shared_ptr<const Settings>& b) {
    return a == b || (a && b && *a == *b);
  };
  return same(old, other.old) && same(next, other.next);
}

template <class T>
void Edit<T>::apply(std::vector<T>& list) const {
  std::visit(
      [&list](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Insert>) {
          list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min(e.at, list.size())), e.item);
        } else if constexpr (std::is_same_v<E, Remove>) {
          if (e.at < list.size()) list.erase(list.begin() + static_cast<std::ptrdiff_t>(e.at));
        } else {
          if (e.at < list.size()) list[e.at] = e.next;
        }
      },
      edit);
}

template <class T>
Edit<T> Edit<T>::invert() const {
  // Positions are kept, so inverses must run last operation first. Removing b at 1, then a at 0
  // from [a, b, c] leaves [c]; inserting a at 0, then b at 1 restores the list, while the other
  // order gives [a, c, b].
  return std::visit(
      [](const auto& e) -> Edit {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Insert>) {
          return remove(e.at, e.item);
        } else if constexpr (std::is_same_v<E, Remove>) {
          return insert(e.at, e.item);
        } else {
          return change(e.at, e.next, e.old);
        }
      },
      edit);
}

template <class V, int Tag>
void Entry<V, Tag>::apply(std::map<std::string, V>& map) const {
  // `old` is not checked against the map. Without `next` the entry goes, and erasing an absent
  // name does nothing.
  if (next)
    map.insert_or_assign(name, *next);
  else
    map.erase(name);
}

// The member templates defined above have their bodies only in this file, so an element type used
// elsewhere needs its instantiation here or linking fails.
template struct Edit<InputChannel>;
template struct Edit<Gain>;
template struct Edit<DestConfig>;
template struct Edit<PluginItem>;
template struct Edit<Saved>;
template struct Edit<MixLooks>;
template struct Edit<MixSlots>;
template struct Edit<VideoOutput>;
template struct Entry<Replayed, 0>;
template struct Entry<std::string, 1>;
template struct Entry<std::string, 2>;

DocOp DocOp::invert() const {
  return std::visit(
      [](const auto& o) -> DocOp {
        using O = std::decay_t<decltype(o)>;
        // Swapping the two pointers reverses the operation without copying either settings block.
        if constexpr (std::is_same_v<O, SettingsOp>) {
          return {SettingsOp{o.next, o.old}};
        } else {
          return {o.invert()};
        }
      },
      op);
}

void Doc::apply(const DocOp& op) {
  std::visit(
      [this](const auto& o) {
        using O = std::decay_t<decltype(o)>;
        // Exactly one branch matches each alternative. A new alternative without a branch here
        // would still compile, and applying it would do nothing.
        if constexpr (std::is_same_v<O, Edit<InputChannel>>) o.apply(inputs);
        if constexpr (std::is_same_v<O, Edit<Gain>>) o.apply(gains);
        if constexpr (std::is_same_v<O, Edit<DestConfig>>) o.apply(dests);
        if constexpr (std::is_same_v<O, Edit<PluginItem>>) o.apply(plugins);
        if constexpr (std::is_same_v<O, ReplaysOp>) o.apply(replays);
        if constexpr (std::is_same_v<O, SettingsOp>) {
          if (o.next) settings = *o.next;
        }
        if constexpr (std::is_same_v<O, Edit<Saved>>) o.apply(mappings);
        if constexpr (std::is_same_v<O, VibeTextOp>) o.apply(vibe_texts);
        if constexpr (std::is_same_v<O, RoutingTextOp>) o.apply(routing_texts);
        if constexpr (std::is_same_v<O, Edit<MixLooks>>) o.apply(looks);
        if constexpr (std::is_same_v<O, Edit<MixSlots>>) o.apply(slots);
        if constexpr (std::is_same_v<O, Edit<VideoOutput>>) o.apply(video_outputs);
      },
      op.op);
}

PluginItem capture_plugin(const zelmor_api::plugins::PluginSlot& slot, const SlotCapture& with) {
  PluginItem item;
  item.name = slot.name;
  item.point = slot.point();
  item.info = slot.plugin;
  item.bypass = slot.bypass;
  for (const auto& p : slot.params) {
    // A skipped parameter is missing from the values, texts and settled ids alike, and so from the
    // values stored with a fresh state.
    if (with.left_out && with.left_out(p.id)) continue;
    item.values.emplace_back(p.id, p.value);
    item.texts.emplace_back(p.id, p.text);
    // Without a callback every captured id counts as settled.
    if (!with.text_waiting || !with.text_waiting(p.id)) item.settled_ids.push_back(p.id);
  }
  // The state comes after the loop because a freshly saved one copies the values gathered there. A
  // slot that is not ready is not asked to save: it gets its kept bytes with no values, or no
  // state at all.
  if (slot.status != zelmor_api::plugins::PluginStatus::ready) {
    if (with.kept_bytes) item.state = std::make_shared<const PluginState>(PluginState{*with.kept_bytes, {}});
  } else if (with.save_state) {
    // A host that cannot give the state leaves the slot without one; its
    // values are still captured.
    if (auto bytes = with.save_state())
      item.state = std::make_shared<const PluginState>(PluginState{*bytes, item.values});
  } else {
    // No fresh state was asked for, so the item shares the slot's current one, which may be null.
    item.state = with.current;
  }
  return item;
}

}  // namespace zelmor::documents
