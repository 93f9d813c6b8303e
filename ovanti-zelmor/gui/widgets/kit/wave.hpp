// One input's recent sound as a lane of min/max and RMS columns, one per
// physical pixel column, on a time axis.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"
#include "zelmor-api-rings/frames.hpp"

struct ImDrawList;

namespace zelmor::gui::kit::wave {

// The time window: start and span in µs, shown from `left`, `width` points.
struct Window {
  double start_us = 0;
  double span_us = 0;
  float left = 0;
  float width = 0;
};
// One block's summary and its time (its start less the input's alignment).
struct Record {
  double t_us = 0;
  const std::array<zelmor_api::frames::WaveSlice, 8>* wave = nullptr;
};
struct Style {
  std::optional<double> marker_us;
  float gain = 1;
  std::uint8_t mode = 0;  // 0 normal, 1 dimmed, 2 muted
};
struct Colours {
  Rgba envelope{103, 139, 143, 255};
  Rgba body{146, 193, 197, 255};
  Rgba muted_envelope{21, 31, 36, 255};
  Rgba muted_body{39, 51, 54, 255};
  Rgba centre{21, 31, 36, 255};
  Rgba marker{89, 83, 76, 153};  // (148, 138, 127) at 60 %
};

struct Column {
  bool data = false;
  float low = 0;
  float high = 0;
  float rms = 0;
};
struct Columns {
  int first = 0;  // the first physical pixel column
  double us_per_column = 1;
  long offset = 0;
  std::vector<Column> columns;
};
// The records folded into the lane's pixel columns.
Columns fold(const Window& window, std::span<const Record> records, double block_us, float pixels_per_point);

void waveform(ImDrawList* painter, Rect lane, const Window& window, std::span<const Record> records,
              const Style& style, const Colours& colours, double block_us);

}  // namespace zelmor::gui::kit::wave
