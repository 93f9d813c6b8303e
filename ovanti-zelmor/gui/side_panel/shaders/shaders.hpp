// The video mix inspector's looks, cut from the view before anything is
// drawn: the words of a parameter's value, amount, drive and level shaping;
// the chain of looks with their running status; the state the shader block
// keeps between frames; and the rules its gestures follow (the Before
// preview, the amount bar, the drive editor's rows and level sliders, the
// add panel's picks and dropped files). Nothing here draws or calls the hub.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovanti-zelmor/gui/application/op/op.hpp"
#include "ovanti-zelmor/gui/model/view/view.hpp"
#include "ovanti-zelmor/gui/side_panel/plugins/bar.hpp"
#include "zelmor-api/control/controllers.hpp"
#include "zelmor-api/shaders/library.hpp"
#include "zelmor-api/shaders/looks.hpp"
#include "zelmor-api/shaders/status.hpp"

namespace zelmor::gui::shaders {

using zelmor_api::control::ControllerInfo;
using zelmor_api::shaders::ParamSource;
using zelmor_api::shaders::ShaderLibrary;
using zelmor_api::shaders::ShaderParam;
using zelmor_api::shaders::ShaderParamStatus;
using zelmor_api::shaders::ShaderSlot;
using zelmor_api::shaders::ShaderStatus;

// Below this a look's amount counts as off.
inline constexpr float OFF = zelmor_api::shaders::OFF_BELOW;

// --- Words -----------------------------------------------------------------

// "on"/"off" for a bool or event, a whole number for a long, else two
// decimals.
std::string value_words(const ShaderParamStatus& declared, float x);
// The parameter's value at slider position t (0..1), in its declared range.
float on_range(const ShaderParamStatus& declared, float t);
// "off", "on · 0.50" or "on".
std::string amount_words(float x);
// "Fixed", "Beat · heard", "OSC /a", "Σ Main level", …
std::string source_words(const ParamSource& source);
// The level drive's range ("0–100%") and smoothing ("120 ms", "none").
std::pair<std::string, std::string> level_words(const ShaderParam& setting);
// "speed_max" → "Speed max".
std::string words(std::string_view name);
// "Σ Drums", "Σ Silence" for the empty name.
std::string mix_pill(std::string_view mix);

// --- The chain -------------------------------------------------------------

struct Look {
  const ShaderSlot* slot = nullptr;
  const ShaderStatus* status = nullptr;
};
using Chain = std::vector<Look>;

// The mix's looks in order, each with its running status when it has one.
Chain chain(const view::View& view, std::string_view mix);
// "before {look}" and every look from it on that is on, set to 0.
std::vector<op::Op> before(std::string_view mix, const Chain& chain, std::string_view look);
std::string before_label(std::string_view look);
// "Line 12: message · last good runs"; none without an error.
std::optional<std::string> trouble(const ShaderStatus* status);
// "WGSL", "ISF" or "GLSL" by the file's extension.
std::string language(std::string_view path);
// One gesture that takes every stray setting off.
std::vector<op::Op> clear_unknown(std::string_view mix, std::string_view look,
                                  const std::vector<ShaderParam>& unknown);
// The add panel's heading of a library and its pills' identifier.
std::pair<std::string, std::string> library_title(const ShaderLibrary& library);
// The path of a dropped file as text, bytes that are not UTF-8 as U+FFFD.
std::string dropped_text(const std::filesystem::path& path);

// The setting the vibe stores for a parameter, or a fixed one holding nothing.
ShaderParam setting_of(const ShaderSlot* slot, std::string_view param);
// The value a fixed parameter holds: the setting's, else the running one,
// else the declared default.
float fixed_value(const ShaderSlot& slot, const ShaderParamStatus& declared);
// The slider position of a value in the declared range.
float position_of(const ShaderParamStatus& declared, float value);
// Whether the look shows as running in the file of a read-only library.
bool read_only(const ShaderStatus* status, std::span<const std::string> folders);

// --- The card's gestures ---------------------------------------------------

// The amount a click at fraction t of the bar sets: 0 below 0.02, 1 above
// 0.98, else in hundredths.
float amount_at(float t);
// What the power dot sets: off when it rests on, else full.
float power_toggled(float resting);
// Where a card dragged to pointer y lands.
std::size_t drop_index(float pointer_y, float chain_top, std::size_t looks);

// --- The block's state -----------------------------------------------------

struct Shaders {
  std::optional<std::uint64_t> last_poll;
  std::string path;
  std::string osc_text;
  std::vector<std::string> files;
  std::vector<ShaderLibrary> libraries;
  std::optional<std::string> open;
  std::optional<std::pair<std::string, std::string>> drive;
  std::optional<std::string> drag;
  std::size_t drop = 0;
  std::optional<std::pair<std::string, std::string>> learn;
  std::optional<plugins::bar::Snapshot> snapshot;
  std::optional<std::pair<std::string, std::string>> learned;
  std::optional<std::string> held;
  bool open_chosen = false;
  bool adding = false;
  std::uint8_t how = 0;
  // The add panel's last refusal, shown on its line.
  std::optional<std::string> refused;
  // The block was drawn in this frame.
  bool shown = false;

  // Back to the defaults. A held preview is let go: `GestureEnd` without
  // commit goes onto `ops`, so that nothing of it lands in the vibe.
  void reset(std::vector<op::Op>& ops);
  // Lets go of a held preview, if any, onto `ops`.
  void let_go(std::vector<op::Op>& ops);
  // At a frame's end: lets go unless the block was drawn in it (the
  // inspector closed, another tab, the projector).
  void unless_shown(std::vector<op::Op>& ops);
  bool operator==(const Shaders&) const = default;
};

// How often the block asks for the controllers: none, every second while
// some look follows a controller, ten times a second while learning.
std::optional<std::uint64_t> poll_interval(const Shaders& state, const Chain& chain);
// Pushes `ListControllers` when the interval has passed.
void poll(Shaders& state, const Chain& chain, std::uint64_t now, std::vector<op::Op>& ops);
// The learn step of one frame: a moved control becomes a learned mapping.
void learn_step(Shaders& state, const Chain& chain, std::span<const ControllerInfo> controllers,
                std::vector<op::Op>& ops);

// The add panel: what picking a file does.
enum class Adding : std::uint8_t { link = 0, copy = 1, copy_to_edit = 2 };
// The op that adds `file` picked as `how` from a library (read-only or not).
op::Op add_op(std::string_view mix, std::string file, Adding how);
// The mode of a pick from a library: copying to edit a writable one links it.
Adding library_mode(std::uint8_t how, bool read_only);
// A library's file as `add_shader` takes it: inside the library's folder.
std::string library_file(const ShaderLibrary& library, const std::string& file);
// The typed path with white space trimmed; none when nothing is left.
std::optional<std::string> typed(std::string_view path);

// --- The drive editor ------------------------------------------------------

enum class Row : std::uint8_t { fixed, controller, level, beat, bar, osc };
inline constexpr std::array<Row, 6> ROWS{Row::fixed, Row::controller, Row::level,
                                         Row::beat,  Row::bar,        Row::osc};
std::string_view row_key(Row row);
std::string_view row_label(Row row);
Row current_row(const ParamSource& source);
float row_height(Row row, bool current);
// What a click on a row that is not current sets.
ParamSource row_source(Row row, std::string_view mix, std::string_view param, std::string_view audio,
                       std::string_view osc_text);
// The OSC address Enter sends, when it is one and not the one in force.
std::optional<std::string> osc_entered(const ParamSource& current, std::string_view text);
// The text the card fills the OSC field with as it opens the editor.
std::string osc_text_for(const ParamSource& source, std::string_view mix, std::string_view param);
// The audio mixes offered, in order from the right.
std::vector<std::string> level_mixes(std::string_view audio, const ParamSource& source);
// What a Beat or Bar pill sets (`heard` or now).
ParamSource when_source(Row row, bool heard);
// Whether the pill shows as chosen.
bool when_on(Row row, bool heard, const ParamSource& source);

enum class Level : std::uint8_t { from, to, smooth };
struct LevelShape {
  std::optional<std::array<float, 2>> range;
  std::optional<std::uint32_t> smooth_ms;
  bool operator==(const LevelShape&) const = default;
};
// The slider position of a level slider.
float level_position(const ShaderParam& setting, Level which);
// The shaping a level slider at v leaves; equal to the stored one when it
// changed nothing.
LevelShape level_moved(const ShaderParam& setting, Level which, float v);
// The op of that move, none when nothing changed.
std::optional<op::Op> level_op(std::string_view mix, std::string_view look, const ShaderParam& setting,
                               Level which, float v);
// The word of the control bound to `action`, on the first controller that
// names one.
std::optional<std::string> bound_word(std::span<const ControllerInfo> controllers, std::string_view action);
// The controller the mapping editor opens on: the first connected, else
// the first, else none.
std::optional<std::string> mapping_controller(std::span<const ControllerInfo> controllers);
// The editor's height for the source in force.
float drive_height(const ParamSource& source);
// Its top: the anchor kept 12 points inside the screen.
float drive_top(float anchor, float height, float screen_top, float screen_bottom);

}  // namespace zelmor::gui::shaders
