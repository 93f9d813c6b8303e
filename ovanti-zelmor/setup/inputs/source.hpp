// The text that names an audio channel's source ("app:…", "all-except:…",
// "rtp:…", "ndi:…", "clip:…" or a device's name), its text form, the device
// channels picked in a device's or NDI sender's name, the capture key under
// which the audio engine opens a capture, and that key read back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ovanti-base/error.hpp"
#include "zelmor-api/state/channels.hpp"

namespace zelmor::inputs {

using zelmor_api::state::TapMute;

// The program itself (written "this"), or an app by bundle id or executable.
struct App {
  std::optional<std::string> named;  // none: the program itself
  static App parse(std::string_view text);
  static App self() { return App{}; }
  bool is_self() const { return !named; }
  std::string shown() const { return named ? *named : "this"; }
  bool operator==(const App&) const = default;
};

struct Tap {
  std::vector<App> apps;
  bool all_except = false;
  // Apps joined with ", ", the program itself as "this".
  std::string names() const;
  bool operator==(const Tap&) const = default;
};

struct RtpSpec {
  std::optional<std::string> host;
  std::uint16_t port = 0;  // never 0
  std::string spec() const;
  bool operator==(const RtpSpec&) const = default;
};

struct DeviceSource {
  std::string name;  // the whole text as written
  bool operator==(const DeviceSource&) const = default;
};
struct NdiSource {
  std::string name;
  bool operator==(const NdiSource&) const = default;
};
struct ClipSource {
  std::string path;
  bool operator==(const ClipSource&) const = default;
};

struct AudioSource : std::variant<DeviceSource, Tap, RtpSpec, NdiSource, ClipSource> {
  using variant::variant;
  // The source, or the refusal in words naming the text.
  static ovanti_base::Result<AudioSource> parse(std::string_view text);
  std::string spec() const;
};

// Device channels, numbered from 1; left == right is one mono channel.
struct Pick {
  std::uint16_t left = 0;
  std::uint16_t right = 0;
  // " (channel N)" or " (channels L+R)".
  std::string mark() const;
  bool operator==(const Pick&) const = default;
};

struct Picked {
  std::string name;
  std::optional<Pick> pick;
  bool operator==(const Picked&) const = default;
};
// A device's or sender's name with the pick written at its end taken off.
Picked split_pick(std::string_view text);

// The capture key of a source text: an app tap with its mute, a device or
// NDI sender with its pick; a text that does not parse stands as written.
std::string key(std::string_view source, std::optional<TapMute> tap_mute, std::optional<Pick> pick);

// What a capture key stands for.
namespace capture {
struct AppChannel {
  std::string tap_channel;
  std::string app;
  bool operator==(const AppChannel&) const = default;
};
struct Device {
  std::string name;
  bool operator==(const Device&) const = default;
};
struct AppTap {
  Tap tap;
  TapMute mute = TapMute::muted;
  bool operator==(const AppTap&) const = default;
};
struct Ndi {
  std::string name;
  std::optional<Pick> pick;
  bool operator==(const Ndi&) const = default;
};
struct Clip {
  std::string path;
  bool operator==(const Clip&) const = default;
};
struct Bad {
  std::string message;
  bool operator==(const Bad&) const = default;
};
}  // namespace capture

struct Capture : std::variant<capture::AppChannel, capture::Device, capture::AppTap, RtpSpec, capture::Ndi,
                              capture::Clip, capture::Bad> {
  using variant::variant;
};
Capture parse_key(std::string_view key);

namespace clip {
struct Rule {
  // Whether the mix leaves a capture's clipping alone: what the hub cannot
  // have driven into the red itself (the default input, other programs'
  // sound, NDI, clips) is not watched; a named device input and an RTP
  // input are.
  static bool of_capture(std::string_view key);
};
}  // namespace clip

// One app as the app list reports it.
struct AppInfo {
  std::string name;
  std::int32_t pid = 0;
  std::optional<std::string> bundle;
  std::string source;  // the "app:" text that taps it
};
// The short label the window shows for a source, when it has one.
std::optional<std::string> label(std::string_view source, const std::vector<AppInfo>& apps);

// Whether the text names a clip ("clip:" and a path, any case of the prefix).
bool is_clip(std::string_view text);

// Unicode-agnostic ASCII white space trim, as the source grammar trims.
std::string_view trim(std::string_view text);

}  // namespace zelmor::inputs
