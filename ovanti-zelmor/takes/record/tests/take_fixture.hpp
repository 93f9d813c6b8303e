// Take folders made on the spot: a record, a log of whole records, and
// audio of a given number of frames.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ovanti-zelmor/takes/record/tests/support.hpp"
#include "ovanti-zelmor/takes/record/wav.hpp"

namespace zelmor::takes::testing {

// The log's header and one anchor record (frame 0 at time 0).
inline std::vector<std::uint8_t> small_log() {
  std::vector<std::uint8_t> log{'Z', 'E', 'L', 'M', 'T', 'A', 'K', 'E', 1, 0};
  const std::vector<std::uint8_t> record{17, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  log.insert(log.end(), record.begin(), record.end());
  return log;
}

// A take folder: `take.toml` as given, the small log, and `frames` frames
// of stereo audio at 48 kHz (no audio.wav when negative).
inline std::filesystem::path make_take(const std::filesystem::path& folder, const std::string& toml,
                                       long frames = 0) {
  std::filesystem::create_directories(folder);
  write_bytes(folder / "take.toml", std::vector<std::uint8_t>(toml.begin(), toml.end()));
  write_bytes(folder / "events.bin", small_log());
  if (frames >= 0) {
    auto w = wav::Writer::create(folder / "audio.wav", 48000, 2,
                                 wav::Bext::make(48000, 2, "take", folder.filename().string(), 0, 0));
    std::vector<float> samples(static_cast<std::size_t>(frames) * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 200) / 400.0f;
    if (w && w->append(samples) && w->flush()) return folder;
  }
  return folder;
}

}  // namespace zelmor::takes::testing
