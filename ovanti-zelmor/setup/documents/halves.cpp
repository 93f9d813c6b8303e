/*
 * Compares and copies parts of whole documents, so that one document can be put in place while
 * part of another is held. Copies run from a const source into the caller's target, and rows are
 * matched by name, not position. Separately, the operations of a history entry are visited in
 * order until one changes the mix `main`, and freshly read video outputs are merged with running
 * ones. No state is kept between calls.
 */
#include "ovanti-zelmor/setup/documents/halves.hpp"

#include <algorithm>
#include <type_traits>

namespace zelmor::documents {
namespace {

// The pointer aims into `list`, so it holds only until that vector changes; of rows sharing a name
// the first wins.
template <class T, class Key>
const T* namesake(const std::vector<T>& list, const Key& name) {
  auto found = std::find_if(list.begin(), list.end(), [&](const T& x) { return x.name == name; });
  return found == list.end() ? nullptr : &*found;
}

template <class M>
bool entry_differs(const M& a, const M& b, const std::string& key) {
  auto x = a.find(key);
  auto y = b.find(key);
  // A key in only one map is a difference; a key in neither is not, and the next line then stops
  // before dereferencing an end iterator.
  if ((x == a.end()) != (y == b.end())) return true;
  return x != a.end() && !(x->second == y->second);
}

std::optional<std::string> main_in_settings(const Settings& old, const Settings& next) {
  const mixes::Crossings& a = old.crossings;
  const mixes::Crossings& b = next.crossings;
  // `pinned` and `main_out` are compared whole, mutes and limits only under the key "main", so a
  // mute in another mix gives none.
  if (a.pinned != b.pinned || a.main_out != b.main_out) return "which channels main holds";
  if (entry_differs(a.mutes, b.mutes, "main")) return "which channels are muted in main";
  if (entry_differs(a.limits, b.limits, "main")) return "main's limiter";
  return std::nullopt;
}

bool on_main(const ChainPoint& point) {
  return point.mix && *point.mix == "main";
}

}  // namespace

// Compares the same three fields that keep_vibe_half copies; the two must stay in step, or a kept
// half would still read as different.
bool vibe_differs(const Doc& a, const Doc& b) {
  return !(a.looks == b.looks) || !(a.settings.vibe == b.settings.vibe) ||
         a.settings.vibe_text != b.settings.vibe_text;
}

void keep_vibe_half(Doc& target, const Doc& source) {
  target.looks = source.looks;
  target.settings.vibe = source.settings.vibe;
  target.settings.vibe_text = source.settings.vibe_text;
}

void keep_routing_half(Doc& target, const Doc& source, std::string_view routing) {
  target.gains = source.gains;
  target.plugins = source.plugins;
  target.slots = source.slots;
  target.settings.crossings = source.settings.crossings;
  target.settings.replays_gains = source.settings.replays_gains;
  target.settings.routing = source.settings.routing;
  target.settings.routing_text = source.settings.routing_text;
  // A row the source lacks keeps what the target has; a row only the source has is not added.
  for (InputChannel& channel : target.inputs)
    if (const InputChannel* from = namesake(source.inputs, channel.name)) channel.mute = from->mute;
  for (DestConfig& dest : target.dests) {
    const DestConfig* from = namesake(source.dests, dest.name);
    if (from == nullptr) continue;
    dest.filter = from->filter;
    dest.subscribe = from->subscribe;
    dest.exclude = from->exclude;
    dest.modes = from->modes;
    dest.send = from->send;
    dest.rewrite = from->rewrite;
    dest.mix = from->mix;
  }
  for (VideoOutput& output : target.video_outputs)
    if (const VideoOutput* from = namesake(source.video_outputs, output.name)) output.mix = from->mix;
  const std::string name(routing);
  // Absence is carried over too: if the source has no text for this routing, the target's is
  // erased.
  if (auto text = source.routing_texts.find(name); text != source.routing_texts.end())
    target.routing_texts.insert_or_assign(name, text->second);
  else
    target.routing_texts.erase(name);
}

std::optional<std::string> main_change(const HubTx& tx) {
  for (const DocOp& op : tx.ops) {
    std::optional<std::string> what = std::visit(
        [](const auto& o) -> std::optional<std::string> {
          using O = std::decay_t<decltype(o)>;
          if constexpr (std::is_same_v<O, Edit<Gain>>) {
            return std::visit(
                [](const auto& e) {
                  using E = std::decay_t<decltype(e)>;
                  // A change has no single `item`, so the channel comes from `old`. Any gain edit
                  // counts as one to main.
                  if constexpr (std::is_same_v<E, typename Edit<Gain>::Change>)
                    return "the gain of " + e.old.channel + " in main";
                  else
                    return "the gain of " + e.item.channel + " in main";
                },
                o.edit);
          } else if constexpr (std::is_same_v<O, Edit<PluginItem>>) {
            return std::visit(
                [](const auto& e) -> std::optional<std::string> {
                  using E = std::decay_t<decltype(e)>;
                  if constexpr (std::is_same_v<E, typename Edit<PluginItem>::Change>) {
                    // Either end counts: moving a plug-in off main's chain changes main as much as
                    // moving it on.
                    if (on_main(e.old.point) || on_main(e.next.point))
                      return "plugin slot " + e.next.name + " on main's chain";
                  } else if (on_main(e.item.point)) {
                    return "plugin slot " + e.item.name + " on main's chain";
                  }
                  return std::nullopt;
                },
                o.edit);
          } else if constexpr (std::is_same_v<O, ReplaysOp>) {
            if (o.old && o.next && !(o.old->gain == o.next->gain))
              return "the gain of " + o.name + " in main";
            return std::nullopt;
          } else if constexpr (std::is_same_v<O, SettingsOp>) {
            if (!o.old || !o.next) return std::nullopt;
            return main_in_settings(*o.old, *o.next);
          } else {
            return std::nullopt;
          }
        },
        op.op);
    if (what) return what;
  }
  return std::nullopt;
}

std::vector<VideoOutput> land_video_outputs(std::span<const VideoOutput> from_file,
                                            std::span<const VideoOutput> running,
                                            std::span<const LayerDifference> differences) {
  std::vector<VideoOutput> out;
  out.reserve(from_file.size());
  for (const VideoOutput& output : from_file) {
    const bool unchanged = std::any_of(differences.begin(), differences.end(), [&](const LayerDifference& d) {
      return d.kind == "video output" && d.name == output.name && d.unchanged;
    });
    auto kept = std::find_if(running.begin(), running.end(),
                             [&](const VideoOutput& r) { return r.name == output.name; });
    // With A and B in the file, B and C running and B reported unchanged, the result is the file's
    // A, then the running B; C is dropped. An unchanged output that isn't running takes the file's
    // form.
    out.push_back(unchanged && kept != running.end() ? *kept : output);
  }
  return out;
}

}  // namespace zelmor::documents
