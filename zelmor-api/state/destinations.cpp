#include "zelmor-api/state/destinations.hpp"

#include "zelmor-api/white_space.hpp"

namespace zelmor_api::state {

bool Target::has_osc_way() const { return (port && *port != 0) || midi; }

bool Target::has_audio_way() const { return (rtp_port && *rtp_port != 0) || audio_out; }

std::optional<std::string> Target::check(std::string_view name, Sends send) const {
  const std::string who(name);
  const bool osc = has_osc_way();
  const bool audio = has_audio_way();
  if (!osc && !audio) return who + " has no OSC port and no RTP port: nowhere to send to";
  if (midi && is_blank(midi->port)) return who + "'s MIDI output has no port name";
  if (is_blank(host) && !midi && !audio_out) return who + " has no host";
  const bool wants_osc = send == Sends::osc || send == Sends::both;
  const bool wants_audio = send == Sends::audio || send == Sends::both;
  if (wants_osc && !osc) return who + " is sent OSC but its target has no OSC port";
  if (wants_audio && !audio) return who + " is sent audio but its target has no RTP port";
  return std::nullopt;
}

std::vector<std::string> filter(DestPreset preset) {
  switch (preset) {
    case DestPreset::visuals:
      return {"/zelmor/", "/ext/", "/djay/", "-/zelmor/hub/", "-/zelmor/*/midi/*/raw"};
    case DestPreset::music:
      return {"/zelmor/", "/ext/", "-/zelmor/hub/", "-/zelmor/*/midi/*/raw"};
    case DestPreset::speakers:
      return {};
  }
  return {};
}

NewDest NewDest::fill(const Target& target, std::optional<DestPreset> preset, std::optional<Sends> send,
                      std::optional<std::vector<std::string>> filter_lines, std::optional<Timing> timing) {
  const bool has_midi = target.midi.has_value();
  NewDest made;

  if (send) {
    made.send = *send;
  } else if (preset) {
    made.send = *preset == DestPreset::speakers ? Sends::audio : Sends::osc;
  } else {
    const bool osc = target.has_osc_way();
    const bool audio = target.has_audio_way();
    made.send = osc && audio ? Sends::both : audio ? Sends::audio : Sends::osc;
  }

  if (filter_lines) {
    made.filter = std::move(*filter_lines);
  } else if (preset) {
    made.filter = state::filter(*preset);
  } else if (has_midi) {
    made.filter = {"/zelmor/local/midi/"};
  }

  if (timing) {
    made.timing.mode = timing->mode;
  } else if (preset) {
    made.timing.mode = *preset == DestPreset::visuals ? TimingMode::aligned : TimingMode::raw;
  } else {
    made.timing.mode = has_midi ? TimingMode::raw : TimingMode::aligned;
  }
  made.timing.device_delay = timing && timing->device_delay && made.timing.mode == TimingMode::aligned;

  const bool td = preset ? *preset == DestPreset::visuals : !has_midi;
  made.preset = td ? Preset::td : Preset::engine;
  return made;
}

}  // namespace zelmor_api::state
