// The namespace of hubs and their channels: this machine's hub and the hubs
// attached beside it (a replayed take, a mesh peer). Names are checked here,
// every channel id gets a number that stays its own for the life of the
// process, and the rows become the hub state's inputs.
#pragma once

#include <any>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-zelmor/setup/inputs/inputs.hpp"
#include "zelmor-api/state/inputs.hpp"

namespace zelmor::channels {

using ChannelKey = std::uint32_t;
inline constexpr ChannelKey UNKEYED = 0xFFFFFFFFu;

struct AudioFormat {
  std::uint32_t sample_rate = 48000;
  std::uint16_t channels = 2;
  bool operator==(const AudioFormat&) const = default;
};
struct VideoFormat {
  zelmor_api::video::VideoWant video;
  zelmor_api::video::VideoSourceKind kind = zelmor_api::video::VideoSourceKind::camera;
  bool operator==(const VideoFormat&) const = default;
};
struct OscFormat {
  std::optional<std::string> prefix;
  std::optional<std::uint16_t> port;
  bool operator==(const OscFormat&) const = default;
};
using Format = std::variant<AudioFormat, VideoFormat, OscFormat>;

// One channel row of a hub.
struct Spec {
  zelmor_api::state::ChannelKind kind;
  std::string name;
  std::string row_text;
  std::string_view kind_name;  // "audio", "video" or "osc"
  std::shared_ptr<const Format> format;

  static Spec make(std::string name, std::string row_text, Format format);
  // The channel's record in the hub state.
  zelmor_api::state::Channel row(std::string_view hub, ChannelKey key) const;
  bool operator==(const Spec& other) const;
};

struct HubError {
  enum class Kind { not_a_name, already_attached, two_channels, no_such_hub, local_hub, would_not_attach };
  Kind kind;
  std::string text;  // the name, or the hub's error in full
  std::string message() const;
  bool operator==(const HubError&) const = default;
};

// Empty, or holding "·" or "/": not a hub's or a channel's name.
std::expected<void, HubError> check_name(std::string_view name);

using Context = std::map<std::type_index, std::any>;
using KeyedRows = std::vector<std::pair<Spec, ChannelKey>>;

class Hub {
 public:
  virtual ~Hub() = default;
  virtual std::string name() const = 0;
  virtual zelmor_api::state::InputSource source() const = 0;
  virtual std::vector<Spec> channels() const = 0;
  virtual ovanti_base::Result<void> attach(std::string_view name, const KeyedRows& rows,
                                           Context& context) = 0;
  virtual void detach() {}
};

// An OSC device that announced itself: its name and its socket address as
// text ("10.0.0.5:9000", "[fe80::1]:9000").
struct AnnouncedDevice {
  std::string name;
  std::string address;
  bool operator==(const AnnouncedDevice&) const = default;
};
struct NamedRow {
  std::string name;
  std::string words;
  bool operator==(const NamedRow&) const = default;
};
struct AppRow {
  std::string owner;  // the app-tap channel's name
  std::string name;
  std::string row_text;
  bool operator==(const AppRow&) const = default;
};

struct LocalHub {
  std::vector<AnnouncedDevice> devices;
  std::vector<NamedRow> midi;
  std::vector<NamedRow> pads;
  std::vector<Spec> input_rows;
  std::vector<AppRow> apps;
  AudioFormat audio;
  std::uint16_t osc_port = 9000;
  bool pads_on = true;

  void set_inputs(const inputs::Inputs& table);
  static LocalHub with_inputs(LocalHub hub, const inputs::Inputs& table);
  void set_devices(std::vector<AnnouncedDevice> list) { devices = std::move(list); }
  void set_apps(std::vector<AppRow> list) { apps = std::move(list); }
  // Every local row in its fixed order.
  std::vector<Spec> channels() const;
};

class Hubs {
 public:
  static Hubs make(LocalHub local, Context context = {});

  // The hub stands in the namespace, or is released with the error.
  std::expected<void, HubError> add(std::unique_ptr<Hub> hub);
  std::expected<std::unique_ptr<Hub>, HubError> remove(std::string_view name);
  // The local hub first, then the attached hubs in the order they came.
  std::vector<zelmor_api::state::Input> inputs() const;
  bool set_apps(std::vector<AppRow> list);
  bool set_midi(std::vector<NamedRow> list);
  bool set_pads(std::vector<NamedRow> list);
  void key_local();

  LocalHub& local() { return local_; }
  const LocalHub& local() const { return local_; }
  std::optional<ChannelKey> key_of(std::string_view id) const;

 private:
  struct Attached {
    KeyedRows rows;
    std::unique_ptr<Hub> hub;
  };
  ChannelKey key_for(const std::string& id);

  LocalHub local_;
  std::vector<Attached> attached_;
  std::map<std::string, ChannelKey> keys_;
  ChannelKey next_ = 0;
  Context context_;
};

}  // namespace zelmor::channels
