#include "ovanti-zelmor/cmd/list.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "ovanti-zelmor/audio/audio_dev/system.hpp"
#include "ovanti-zelmor/midi/midi_io/midi_io.hpp"
#include "ovanti-zelmor/setup/config/files.hpp"
#include "ovanti-zelmor/setup/config/folders.hpp"
#include "ovanti-zelmor/shell/real_io/real_io.hpp"
#include "ovanti-zelmor/video/ndi/ndi.hpp"
#include "ovanti-zelmor/video/sources/providers.hpp"

namespace zelmor::cmd::list {

namespace {

// The configuration's `[ndi]` table, applied as `run` applies it, so that
// NDI is looked for where the hub would look (`[ndi] lib` first). A
// configuration that does not read is said; the search then keeps its
// standard places.
std::optional<std::string> apply_ndi() {
  auto env = config::Env::from_process();
  if (!env) return env.error().to_string();
  auto config = config::files::from_file(config::resolve(std::nullopt, *env));
  if (!config) return config.error().to_string();
  video::set_ndi(config->ndi);
  return std::nullopt;
}

}  // namespace

Listings ask() {
  const std::optional<std::string> unread = apply_ndi();
  Listings l;
  if (const auto& off = real_io::mode()) {
    l.real_devices_off = real_io::text(*off);
  } else {
    l.audio = audio_dev::list_devices(*audio_dev::process_system());
  }
  // The MIDI input ports, as the backend lists them (none without real devices).
  if (auto ports = midi_io::backend()->inputs()) {
    l.midi = std::move(*ports);
  } else {
    l.midi = std::unexpected(ports.error().to_string());
  }
  // Every source the platform's video providers offer, with their notes.
  const zelmor_api::video::VideoSources video = video::list(std::nullopt, {}, std::nullopt);
  for (const zelmor_api::video::VideoSourceInfo& s : video.sources)
    l.video.push_back({s.source, s.name, s.detail});
  l.video_notes = video.notes;
  if (unread) l.video_notes.push_back(fmt::format("[ndi]: {}", *unread));
  return l;
}

std::string render(const Listings& l) {
  std::string out;
  if (l.real_devices_off)
    out += fmt::format("Real devices are off ({}): nothing real is listed.\n", *l.real_devices_off);
  out += "Audio devices ([audio] device = \"<name>\"; \"\" = the default output):\n";
  for (const audio_dev::Device& d : l.audio) {
    const char* kind = d.has_input && d.has_output ? "[in/out]" : d.has_input ? "[in]    " : "[out]   ";
    out += fmt::format("  {} {}  — {}{}\n", kind, d.name, d.has_input ? "captured as an input" : "tapped",
                       d.is_default ? "  (default output)" : "");
  }
  if (l.audio.empty()) out += "  (none)\n";
  out +=
      "  ([out] and [in/out] names also work as a [[dest]]'s audio_out = \"<name>\"; \"\" = the default "
      "output)\n";
  out += "MIDI inputs:\n";
  if (!l.midi) {
    out += fmt::format("  unavailable: {}\n", l.midi.error());
  } else {
    for (const std::string& port : *l.midi) out += fmt::format("  {}\n", port);
    if (l.midi->empty()) out += "  (none)\n";
  }
  out += "Video sources ([[input.channel]] kind = \"video\", source = \"<source>\"):\n";
  for (const VideoSource& v : l.video)
    out += fmt::format("  {}  — {}{}\n", v.source, v.name, v.detail ? fmt::format("  ({})", *v.detail) : "");
  if (l.video.empty()) out += "  (none)\n";
  for (const std::string& note : l.video_notes) out += fmt::format("  {}\n", note);
  return out;
}

void run() {
  const std::string text = render(ask());
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace zelmor::cmd::list
