/*
 * Answers each question by first narrowing the input table with checked, then testing the capture
 * key of the rows left against the device list, the statuses or the clip rule. Because checked
 * admits only rows that have a capture key, the other functions dereference that key without
 * testing it again. The results keep table order. own_channels_of stands apart and reads only the
 * map of names it is given.
 */
#include "ovanti-zelmor/setup/inputs/checks.hpp"

#include <algorithm>

#include "ovanti-zelmor/setup/inputs/source.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::inputs::checks {
namespace {

// The device a checked channel captures, without its pick; none for any
// other capture and for a key that does not parse.
std::optional<std::string> device_of(const InputChannel& channel) {
  // The key is parsed to learn the kind of capture, then split to drop the pick, so rows that take
  // different channels of one device give the same name.
  const std::optional<std::string> key = channel.capture_key();
  if (!key) return std::nullopt;
  const Capture capture = parse_key(*key);
  if (!std::holds_alternative<capture::Device>(capture)) return std::nullopt;
  return split_pick(*key).name;
}

// The pointer is into `devices` and lasts only as long as that vector is unchanged; null means not
// listed. With duplicate names the first wins.
const ListedDevice* listed(const std::vector<ListedDevice>& devices, std::string_view name) {
  const auto found = std::ranges::find_if(devices, [&](const ListedDevice& d) { return d.name == name; });
  return found == devices.end() ? nullptr : &*found;
}

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

}  // namespace

std::vector<const InputChannel*> checked(const std::vector<InputChannel>& channels) {
  std::vector<const InputChannel*> out;
  for (const InputChannel& c : channels) {
    const bool kind = c.kind == InputKind::osc || c.kind == InputKind::audio || c.kind == InputKind::video;
    // capture_key has a value only for audio rows with a source, so OSC and video rows drop out
    // here. The pointers kept refer into `channels`, which must stay alive and unmodified while
    // they are used.
    if (c.enabled && kind && !c.of && c.capture_key()) out.push_back(&c);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> absent_devices(const std::vector<InputChannel>& channels,
                                                                const std::vector<ListedDevice>& devices) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const InputChannel* c : checked(channels)) {
    const std::optional<std::string> device = device_of(*c);
    if (!device || blank(*device)) continue;
    if (listed(devices, *device) == nullptr) out.emplace_back(c->name, *device);
  }
  return out;
}

std::vector<std::string> recording(const std::vector<InputChannel>& channels, const std::vector<ListedDevice>& devices,
                                   const std::function<bool(std::string_view)>& has_status) {
  std::vector<std::string> out;
  for (const InputChannel* c : checked(channels)) {
    const std::optional<std::string> device = device_of(*c);
    if (!device) continue;
    const ListedDevice* found = listed(devices, *device);
    // A device that is not listed is left out here, as is one with zero input channels.
    if (found != nullptr && found->input_channels > 0 && !has_status(c->name)) out.push_back(c->name);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> monitor_captures(const std::vector<InputChannel>& channels) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const InputChannel* c : checked(channels))
    out.emplace_back(zelmor_api::state::channel_id("local", c->name), *c->capture_key());
  return out;
}

std::vector<std::string> clips_before_gain(const std::vector<InputChannel>& channels) {
  std::vector<std::string> out;
  for (const InputChannel* c : checked(channels)) {
    if (!clip::Rule::of_capture(*c->capture_key())) out.push_back(c->name);
  }
  return out;
}

std::vector<std::string> unplugged(const std::vector<InputChannel>& channels,
                                   const std::vector<std::pair<std::string, std::string>>& statuses,
                                   const std::function<std::string(std::string_view)>& unplugged_words) {
  std::vector<std::string> out;
  for (const InputChannel* c : checked(channels)) {
    // The name comes from any capture key, not only a device's; an empty one is skipped before the
    // words for it are asked for.
    const std::string name = split_pick(*c->capture_key()).name;
    if (name.empty()) continue;
    const auto status = std::ranges::find_if(statuses, [&](const auto& s) { return s.first == c->name; });
    if (status == statuses.end()) continue;
    // Only the start has to match, so a status may carry more text after the words.
    if (status->second.starts_with(unplugged_words(name))) out.push_back(c->name);
  }
  return out;
}

std::vector<std::string> own_channels_of(std::string_view removed,
                                         const std::map<std::pair<std::string, std::string>, std::string>& names) {
  std::vector<std::string> out;
  // The map sorts by (tap channel, app), so the matches come out in app order without a sort.
  for (const auto& [key, own] : names)
    if (key.first == removed) out.push_back(own);
  return out;
}

}  // namespace zelmor::inputs::checks
