// The comparison of two states into change patches. Each field is compared
// in memory first, so an unchanged field costs one comparison and only what
// changed is turned into JSON.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "zelmor-api/state/hub.hpp"
#include "zelmor-api/state/named_rows.hpp"

namespace zelmor_api::state {
namespace {

using ovanti_serial::json;

[[noreturn]] void cannot_serialise() {
  std::fputs("the state serialises\n", stderr);
  std::abort();
}

template <class T>
json to_value(const T& value) {
  if constexpr (ovanti_serial::Described<T>) {
    auto j = ovanti_serial::to_json(value);
    if (!j) cannot_serialise();
    return *std::move(j);
  } else if constexpr (requires { typename T::value_type; } && !std::is_same_v<T, std::string>) {
    json list = json::array();
    for (const auto& element : value) list.push_back(to_value(element));
    return list;
  } else {
    return json(value);
  }
}

struct Diff {
  std::vector<PathValue> changes;
  std::vector<PathValue> gone;

  // A field always written.
  template <class T>
  void field(std::string_view key, const T& a, const T& b) {
    if (a == b) return;
    walk(key, to_value(a), to_value(b), changes);
  }

  // A list the state leaves out of its JSON when it is empty.
  template <class T>
  void left_out_when_empty(std::string_view key, const std::vector<T>& a, const std::vector<T>& b) {
    if (a == b) return;
    if (b.empty()) {
      gone.push_back({std::string(key), nullptr});
      return;
    }
    walk(key, a.empty() ? json() : to_value(a), to_value(b), changes);
  }

  // The clipboard is left out of the JSON while it holds no stack.
  void clipboard(const shaders::Clipboard& a, const shaders::Clipboard& b) {
    if (a == b) return;
    if (!b.stack) {
      gone.push_back({"clipboard", nullptr});
      return;
    }
    walk("clipboard", a.stack ? to_value(a) : json(), to_value(b), changes);
  }

  // A list of rows named uniquely: when it kept its length and each changed
  // row its name, only the changed rows are turned into JSON. The rows are
  // compared once, one by one, which also finds an unchanged list.
  template <class T>
  void named_rows(std::string_view key, const std::vector<T>& a, const std::vector<T>& b) {
    if (a.size() == b.size()) {
      std::vector<std::size_t> changed;
      bool renamed = false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i]) continue;
        renamed = renamed || a[i].name != b[i].name;
        changed.push_back(i);
      }
      if (changed.empty()) return;
      if (!renamed && names_fit(b)) {
        for (std::size_t i : changed) {
          walk(std::string(key) + "/" + b[i].name, to_value(a[i]), to_value(b[i]), changes);
        }
        return;
      }
    }
    walk(key, to_value(a), to_value(b), changes);
  }
};

}  // namespace

std::vector<PathValue> diff(const HubState& a, const HubState& b) {
  Diff d;
  d.field("alignment_ms", a.alignment_ms, b.alignment_ms);
  d.field("api", a.api, b.api);
  d.field("audio_rate", a.audio_rate, b.audio_rate);
  d.field("beat_follow", a.beat_follow, b.beat_follow);
  d.field("chains", a.chains, b.chains);
  d.left_out_when_empty("changed_on_disk", a.changed_on_disk, b.changed_on_disk);
  d.clipboard(a.clipboard, b.clipboard);
  d.field("compensation", a.compensation, b.compensation);
  d.left_out_when_empty("controllers", a.controllers, b.controllers);
  d.named_rows("destinations", a.destinations, b.destinations);
  d.field("device_delay_ms", a.device_delay_ms, b.device_delay_ms);
  d.field("folders", a.folders, b.folders);
  d.field("history", a.history, b.history);
  d.left_out_when_empty("ignored", a.ignored, b.ignored);
  d.field("input_devices", a.input_devices, b.input_devices);
  d.named_rows("inputs", a.inputs, b.inputs);
  d.field("layers", a.layers, b.layers);
  d.field("mesh_enabled", a.mesh_enabled, b.mesh_enabled);
  d.named_rows("mixes", a.mixes, b.mixes);
  d.field("ndi_max_fps", a.ndi_max_fps, b.ndi_max_fps);
  d.field("buffer_frames", a.buffer_frames, b.buffer_frames);
  d.field("oscquery", a.oscquery, b.oscquery);
  d.field("plugins", a.plugins, b.plugins);
  d.field("record", a.record, b.record);
  d.field("recording", a.recording, b.recording);
  d.left_out_when_empty("set_aside", a.set_aside, b.set_aside);
  d.field("signal_delay_ms", a.signal_delay_ms, b.signal_delay_ms);
  d.left_out_when_empty("soloed", a.soloed, b.soloed);
  d.field("take_list", a.take_list, b.take_list);
  d.left_out_when_empty("video", a.video, b.video);
  d.left_out_when_empty("video_mixes", a.video_mixes, b.video_mixes);
  std::vector<PathValue> out = std::move(d.changes);
  std::ranges::move(d.gone, std::back_inserter(out));
  return out;
}

}  // namespace zelmor_api::state
