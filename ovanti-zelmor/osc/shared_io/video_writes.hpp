// Live video writes: what the live engine asks of the video engine's routes
// without saving anything. A cut or a fade puts a channel on an input slot's
// route cell, a home gives the cell back to the setup's channel, and a value
// holds (or, with no value, lets go of) a cell of a video action path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zelmor::shared_io::video {

// `<mix>/<slot>`: the live route cell of a video mix's input slot.
inline std::string route_cell(std::string_view mix, std::string_view slot) {
  std::string cell(mix);
  cell += '/';
  cell += slot;
  return cell;
}

// Who holds a value cell.
enum class Driver : std::uint8_t { controller };

struct Cut {
  std::string channel;
  std::string cell;
  bool operator==(const Cut&) const = default;
};
struct Fade {
  double beats = 0;
  std::string channel;
  std::string cell;
  bool operator==(const Fade&) const = default;
};
struct Home {
  std::string cell;
  bool operator==(const Home&) const = default;
};
// The value is clamped to 0..1 where it lands; none lets the path go.
struct Value {
  std::string path;
  std::optional<float> value;
  Driver driver = Driver::controller;
  bool operator==(const Value&) const = default;
};
using Write = std::variant<Cut, Fade, Home, Value>;

}  // namespace zelmor::shared_io::video
