// A controller's picture as a model: which controls a surface has, where
// each stands and which MIDI message it sends; the layouts of the known
// models, the one built from a controller record's control paths, and the
// surfaces the drawing asks, control by control, for a control's position,
// when it last changed and what it drives. Rebuilt every frame.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-zelmor/gui/model/midi/history.hpp"
#include "zelmor-api/control/controllers.hpp"

namespace zelmor::gui::picture {

using zelmor_api::control::ActionInfo;
using zelmor_api::control::ControllerInfo;

// The message a control sends, as the MIDI history can answer for it.
struct Midi {
  enum class Kind : std::uint8_t { none, cc, note };
  Kind kind = Kind::none;
  std::uint8_t number = 0;
  bool operator==(const Midi&) const = default;
};

enum class Shape : std::uint8_t { knob, fader, button, arrow, encoder, push, side };

struct Control {
  // None for the controls outside the grid of columns.
  std::optional<std::uint32_t> column;
  std::string label;
  std::string path;
  // Within its own kind of row; arrows 0 upper, 1 lower; side buttons from the top.
  std::uint32_t row = 0;
  std::uint32_t bank = 0;
  Midi midi;
  Shape shape = Shape::knob;
  // An arrow points up; a side button stands at the right.
  bool up_or_right = false;
  bool operator==(const Control&) const = default;
};

struct Layout {
  // Without banks: knob rows, faders, button rows and arrows. With them: a
  // grid of encoders shown one bank at a time, with side buttons.
  struct Banked {
    std::uint32_t banks = 0;
    std::uint32_t rows = 0;
    std::uint32_t columns = 0;
    bool operator==(const Banked&) const = default;
  };
  std::optional<Banked> banked;
  std::string name;
  std::string model;
  std::vector<std::string> knob_rows;
  std::vector<std::string> button_rows;
  // In the order that breaks the drawing's ties.
  std::vector<Control> controls;
  std::uint32_t columns = 0;
  bool operator==(const Layout&) const = default;
};

// What one control drives, in words.
struct Mapping {
  std::string label;
  std::optional<std::string> channel;
  std::optional<std::string> word;
  bool operator==(const Mapping&) const = default;
};

// What the drawing asks of a control.
class Surface {
 public:
  virtual ~Surface() = default;
  // 0..1; a button above 0 while held.
  virtual std::optional<float> value(const Control& c) const = 0;
  // On the window's clock, µs.
  virtual std::optional<std::uint64_t> changed_us(const Control& c) const = 0;
  virtual const Mapping* mapping(const Control& c) const = 0;
};

// The control plane's live record of a controller.
class FromPlane final : public Surface {
 public:
  struct Value {
    std::optional<float> value;
    bool moving = false;
  };
  std::map<std::string, Value, std::less<>> values;
  std::map<std::string, Mapping, std::less<>> mappings;
  std::uint64_t now_us = 0;

  static FromPlane of(const ControllerInfo& controller, std::span<const ActionInfo> actions, std::uint64_t now_us);
  std::optional<float> value(const Control& c) const override;
  // Now while the control moves: it counts as just changed every frame.
  std::optional<std::uint64_t> changed_us(const Control& c) const override;
  const Mapping* mapping(const Control& c) const override;
};

// An input's MIDI history, when the control plane has no record.
class FromHistory final : public Surface {
 public:
  FromHistory(const midi::History& history, const std::map<std::string, Mapping, std::less<>>& mappings)
      : history_(history), mappings_(mappings) {}
  std::optional<float> value(const Control& c) const override;
  std::optional<std::uint64_t> changed_us(const Control& c) const override;
  // Looked up by the control's label.
  const Mapping* mapping(const Control& c) const override;

 private:
  const midi::History& history_;
  const std::map<std::string, Mapping, std::less<>>& mappings_;
};

// The picture of a known model whose device name this is.
std::optional<Layout> known(std::string_view device);
Layout lcxl();
Layout twister();
// A generic picture from the record's control paths; none when nothing in
// it can be placed. Numbers above 64, or columns beyond the record's count
// of controls, are not placed: a path is text a layout file or a peer wrote.
std::optional<Layout> of_controller(const ControllerInfo& controller);
// What the first action drives, with "+n" for the n more.
Mapping mapping_of(const std::vector<std::string>& actions, std::span<const ActionInfo> catalogue);

}  // namespace zelmor::gui::picture
