/*
 * Builds an input row and derives from its kind and source text what the rest of the program asks
 * of it. The source text is parsed afresh on each call, so the answers follow the current text,
 * and an absent or unparsable source gives an empty result. set_source is the step that keeps
 * dependent fields in line with the text.
 */
#include "ovanti-zelmor/setup/inputs/channel.hpp"

namespace zelmor::inputs {

InputChannel InputChannel::make(std::string name, InputKind kind) {
  InputChannel row;
  row.name = std::move(name);
  row.kind = kind;
  return row;
}

void InputChannel::set_source(std::optional<std::string> text) {
  // Compared before the assignment below overwrites the old text; setting the same text again
  // keeps the id.
  if (text != device) device_uid.reset();
  device = std::move(text);
  bool device_source = false;
  if (kind == InputKind::audio && device) {
    auto parsed = AudioSource::parse(*device);
    device_source = parsed && std::holds_alternative<DeviceSource>(*parsed);
  }
  if (!device_source) buffer_frames.reset();
}

std::optional<AudioSource> InputChannel::source() const {
  if (kind != InputKind::audio || !device) return std::nullopt;
  auto parsed = AudioSource::parse(*device);
  if (!parsed) return std::nullopt;
  return *parsed;
}

std::optional<Tap> InputChannel::tap() const {
  std::optional<AudioSource> s = source();
  if (!s) return std::nullopt;
  if (const Tap* t = std::get_if<Tap>(&*s)) return *t;
  return std::nullopt;
}

std::optional<std::uint16_t> InputChannel::rtp_port() const {
  std::optional<AudioSource> s = source();
  if (!s) return std::nullopt;
  if (const RtpSpec* r = std::get_if<RtpSpec>(&*s)) return r->port;
  return std::nullopt;
}

std::optional<Pick> pick_of(const std::vector<std::uint16_t>& channels) {
  // Channels count from 1. {3} gives Pick{3, 3}, {1, 2} gives Pick{1, 2}, while {5, 5}, {0} and an
  // empty list give none.
  auto in_range = [](std::uint16_t c) { return c >= 1 && c <= 64; };
  if (channels.size() == 1 && in_range(channels[0])) return Pick{channels[0], channels[0]};
  if (channels.size() == 2 && channels[0] != channels[1] && in_range(channels[0]) && in_range(channels[1])) {
    return Pick{channels[0], channels[1]};
  }
  return std::nullopt;
}

std::optional<std::string> InputChannel::capture_key() const {
  if (kind != InputKind::audio || !device) return std::nullopt;
  std::optional<Pick> pick = device_channels ? pick_of(*device_channels) : std::nullopt;
  // The qualifier is needed because the member `key` hides the free function. An invalid channel
  // list yields the same key as no list.
  return inputs::key(*device, tap_mute, pick);
}

std::optional<std::string> InputChannel::clip_source() const {
  if ((kind == InputKind::audio || kind == InputKind::video) && device && is_clip(*device)) return *device;
  return std::nullopt;
}

std::optional<VideoClip> InputChannel::video_clip() const {
  if (kind != InputKind::video || !device || !is_clip(*device)) return std::nullopt;
  return clip.value_or(VideoClip{});
}

bool InputChannel::moves() const {
  const bool own_kind = kind == InputKind::osc || kind == InputKind::audio || kind == InputKind::video;
  return own_kind && !of;
}

}  // namespace zelmor::inputs
