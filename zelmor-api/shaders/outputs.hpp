// Where a video mix's picture goes (an NDI source, a window on a display),
// with the checks on its names and sizes; and the stack on the clipboard.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-serial/declare.hpp"
#include "zelmor-api/shaders/mixes.hpp"

namespace zelmor_api::shaders {

// The largest side of an output's picture.
inline constexpr std::uint32_t MAX_SIZE = 8192;
// The most pictures a second an output may ask for.
inline constexpr std::uint32_t MAX_FPS = 240;

struct VideoOutput {
  std::string name;
  std::optional<std::string> mix;
  std::optional<std::string> ndi;
  bool window = false;
  std::optional<std::string> display;
  bool disabled = false;
  bool record = true;
  std::optional<std::array<std::uint32_t, 2>> size;
  std::optional<std::uint32_t> max_fps;

  // Sets where it goes, all three together; the first refusal otherwise,
  // the output unchanged.
  std::optional<std::string> set_outputs(std::optional<std::string> ndi_name, bool show_window,
                                         std::optional<std::string_view> on_display);
  // Sets or takes off (0) the size, then the cap; a refused size leaves the
  // cap unlooked at, a refused cap keeps a size already set.
  std::optional<std::string> set_size_and_rate(std::optional<std::array<std::uint32_t, 2>> new_size,
                                               std::optional<std::uint32_t> new_max_fps);
  // The output as the engine runs it: a disabled one sends nowhere.
  VideoOutput running() const;
  bool operator==(const VideoOutput&) const = default;
};
OVANTI_DESCRIBED(VideoOutput)

// Refuses an NDI name another output or a destination has already.
std::optional<std::string> check_ndi(std::string_view output, const std::optional<std::string>& ndi,
                                     const std::vector<VideoOutput>& outputs,
                                     const std::vector<std::string>& destinations);

// The mix the output shows, when it picks one that exists.
const VideoMix* mix_of(const VideoOutput& output, const std::vector<VideoMix>& mixes);

// What a pasted stack does with the controls its rows are on.
enum class StackControls : std::uint8_t { take, share, none };
OVANTI_DESCRIBED(StackControls)

// A stack on the clipboard, as counts.
struct CopiedStack {
  std::string vibe;
  std::string mix;
  std::uint32_t looks = 0;
  std::uint32_t rows = 0;
  std::uint32_t controls = 0;
  std::vector<std::string> controllers;
  bool operator==(const CopiedStack&) const = default;
};
OVANTI_DESCRIBED(CopiedStack)

struct Clipboard {
  std::optional<CopiedStack> stack;
  bool operator==(const Clipboard&) const = default;
};
OVANTI_DESCRIBED(Clipboard)

}  // namespace zelmor_api::shaders
