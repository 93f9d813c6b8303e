#include "ovanti-zelmor/setup/documents/diff.hpp"

#include <algorithm>
#include <set>
#include <string_view>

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

// Removals from the end first, so that earlier positions stay valid; then
// each element of `after` in turn is put in place: changed where it stands,
// moved (removed and inserted anew), or inserted.
template <class T>
void diff_list(const std::vector<T>& before, const std::vector<T>& after, std::vector<DocOp>& out) {
  std::vector<T> work = before;
  std::set<std::string_view> keys;
  for (const T& a : after) keys.insert(key_of(a));
  for (std::size_t j = work.size(); j-- > 0;) {
    if (keys.contains(key_of(work[j]))) continue;
    out.push_back({Edit<T>::remove(j, work[j])});
    work.erase(work.begin() + static_cast<std::ptrdiff_t>(j));
  }
  // Keys already put in place: while the key at i is not among them, the
  // element at i is the first of its key, which spares the search when
  // nothing moved (the usual edit).
  std::set<std::string_view> placed;
  for (std::size_t i = 0; i < after.size(); ++i) {
    const T& e = after[i];
    auto found =
        i < work.size() && key_of(work[i]) == key_of(e) && !placed.contains(key_of(e))
            ? work.begin() + static_cast<std::ptrdiff_t>(i)
            : std::find_if(work.begin(), work.end(), [&](const T& w) { return key_of(w) == key_of(e); });
    placed.insert(key_of(e));
    const auto k = static_cast<std::size_t>(found - work.begin());
    if (found != work.end() && k == i) {
      if (!(work[i] == e)) {
        out.push_back({Edit<T>::change(i, work[i], e)});
        work[i] = e;
      }
      continue;
    }
    if (found != work.end()) {
      out.push_back({Edit<T>::remove(k, work[k])});
      work.erase(found);
    }
    const std::size_t at = std::min(i, work.size());
    out.push_back({Edit<T>::insert(i, e)});
    work.insert(work.begin() + static_cast<std::ptrdiff_t>(at), e);
  }
}

// Over the merged keys in ascending order; `both_only` leaves out a key
// present on one side alone.
template <class Op, class V>
void diff_map(const std::map<std::string, V>& before, const std::map<std::string, V>& after, bool both_only,
              std::vector<DocOp>& out) {
  std::set<std::string> keys;
  for (const auto& [k, v] : before) keys.insert(k);
  for (const auto& [k, v] : after) keys.insert(k);
  for (const std::string& key : keys) {
    auto b = before.find(key);
    auto a = after.find(key);
    const bool in_b = b != before.end();
    const bool in_a = a != after.end();
    if (in_b && in_a && b->second == a->second) continue;
    if (both_only && !(in_b && in_a)) continue;
    out.push_back({Op{key, in_b ? std::optional<V>(b->second) : std::nullopt,
                      in_a ? std::optional<V>(a->second) : std::nullopt}});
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
