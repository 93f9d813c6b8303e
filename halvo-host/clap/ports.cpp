#include "halvo-host/clap/ports.hpp"

#include <algorithm>
#include <limits>

namespace halvo_host::clap::ports {

namespace {
std::uint16_t to_u16(std::uint32_t n) {
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(n, std::numeric_limits<std::uint16_t>::max()));
}
}  // namespace

IoLayout IoLayout::query(const ClapPlugin& plugin) {
  IoLayout layout;
  const clap_plugin_t* p = plugin.raw();
  if (const auto* audio = plugin.extension<clap_plugin_audio_ports_t>(CLAP_EXT_AUDIO_PORTS);
      audio != nullptr && audio->count != nullptr && audio->get != nullptr) {
    for (bool is_input : {true, false}) {
      auto& list = is_input ? layout.inputs : layout.outputs;
      const std::uint32_t n = audio->count(p, is_input);
      for (std::uint32_t i = 0; i < n; ++i) {
        clap_audio_port_info_t info{};
        if (audio->get(p, i, is_input, &info)) list.push_back(to_u16(info.channel_count));
      }
    }
  }
  if (const auto* notes = plugin.extension<clap_plugin_note_ports_t>(CLAP_EXT_NOTE_PORTS);
      notes != nullptr && notes->count != nullptr && notes->get != nullptr) {
    const std::uint32_t n = std::min<std::uint32_t>(notes->count(p, true), 65535);
    for (std::uint32_t i = 0; i < n; ++i) {
      clap_note_port_info_t info{};
      if (!notes->get(p, i, true, &info)) continue;
      const bool speaks_clap = (info.supported_dialects & CLAP_NOTE_DIALECT_CLAP) != 0;
      const bool speaks_midi = (info.supported_dialects & CLAP_NOTE_DIALECT_MIDI) != 0;
      if (speaks_clap || speaks_midi) {
        layout.note_port = static_cast<std::uint16_t>(i);
        layout.note_port_midi_only = !speaks_clap;
        break;
      }
    }
  }
  return layout;
}

}  // namespace halvo_host::clap::ports
