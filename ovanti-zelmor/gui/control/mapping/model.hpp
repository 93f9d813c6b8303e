// The controller mapping editor's model, recomputed every frame from the
// hub's answers: a controller's controls grouped into sets, the window's
// reading of the action texts a mapping row names, alike controls folded
// into lines, the words for an action, the targets a line can be given and
// the row edits that give them. Nothing here keeps state or draws.
//
// The mapping editor (`gui/control/mapping`, `zelmor::gui::mapping`): `model` is
// toolkit-free and recomputed each frame: `sets` (the fixed layouts of the
// Launch Control XL and the Twister, every other controller grouped from its
// live controls by `sets_of`), `Act::parse` (the window's reading of an action
// text, never wider than the hub's parser), the responses, range words and
// lights of an action, `sections` folding alike controls into `Line`s
// (`pattern_of`/`action_at`: "#k" and "{k}" stand for a control's position),
// `Names` (words from `list_actions` and the view), `choices` by `Family`, and
// the row edits `add`, `set`, `retarget`, `without`, which copy every row they
// do not change as it was, so rows the window cannot word survive each write.
// `ui` holds `MappingUi` (the editor's state on the page), `poll_controllers`,
// `mapping_list` (the head with whose mapping plays, "Reset to default", the
// encoders choice; the lines with their live position, chips and light) and
// `target_panel` (chips with remove marks, folding, the searchable picker,
// response, range, swap and address rows). Every edit is one
// `SetControllerMapping` with the whole row list; none is offered until
// `get_controller_mapping` answered for the shown controller (stand-in rows
// from the live controls would erase the saved mapping), and a swap left with
// one item or an address that is no address is refused on the panel without an
// edit. The hub's refusal (`Lists::mapping_error`) becomes the editor's
// notice. While the Control tab shows, the application object's 0.25 s tick
// polls the controller and action lists too (`poll_controllers`), so a control
// moved on an idle window redraws its line. The permission guide (`gui/onboarding/guide`:
// the five `Question`s, `Card`, `stage`, `card`, `before_all`, toolkit-free;
// `gui/onboarding/guide_card`: `Guide` with `before`, `show`, `follow`, `current`,
// `press` and `ui`, `hearing`, `problems`, `pictures_dir`) is drawn after the
// page over it while it has cards, polls `Permissions` once a second and keeps
// the window repainting each second. Linux has no settings pane for any of its
// questions, so its "Show me how" opens nothing: it shows the fix (for the
// local network, Avahi and the firewall's mDNS port) and asks the hub, whose
// answer the card shows. No pictures ship here, so cards draw without them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ovanti-zelmor/gui/model/view/view.hpp"
#include "zelmor-api/control/controllers.hpp"
#include "zelmor-api/control/mapping.hpp"
#include "zelmor-api/swap/swap.hpp"

namespace zelmor::gui::mapping {

using zelmor_api::control::ActionKind;
using zelmor_api::control::ActionList;
using zelmor_api::control::ControllerInfo;
using zelmor_api::control::ControlLive;
using zelmor_api::control::MappingRow;
using zelmor_api::control::Response;
using zelmor_api::swap::Swap;
using Range = std::array<float, 2>;
using Rows = std::vector<MappingRow>;
using Positions = std::pair<std::uint64_t, std::uint64_t>;

// ---- controls grouped into sets ----

enum class ControlKind : std::uint8_t { Fader, Knob, Encoder, Button };

struct Set {
  // (path, label), in display order.
  std::vector<std::pair<std::string, std::string>> controls;
  std::string title;
  std::string name;
  std::string_view section;
  std::uint64_t first = 1;
  bool numbered = false;
  bool lit = false;
  ControlKind kind = ControlKind::Knob;
};

std::string model_name(std::string_view model);
// Three models have a fixed layout; every other is grouped from its live
// controls.
std::vector<Set> sets(const ControllerInfo& controller);
std::vector<Set> sets_of(std::span<const ControlLive> controls);
std::string control_name(const ControllerInfo& controller, std::string_view address);

// ---- actions ----

enum class ChannelParam : std::uint8_t { gain, pan, mute, solo };
std::string_view word(ChannelParam param);

struct Act {
  struct Mix {
    std::string mix;  // its label: "Main", or a user mix's name
    std::string channel;
    ChannelParam param = ChannelParam::gain;
  };
  struct Osc {
    std::string output;
    std::string address;
  };
  struct Plugin {
    std::string slot;
    std::uint32_t param = 0;
  };
  struct Vibe {
    std::string name;
  };
  struct Knob {
    std::string name;
  };
  struct Video {
    std::string mix;
    std::string look;
    std::string param;
  };
  struct Latch {};
  std::variant<Mix, Osc, Plugin, Vibe, Knob, Video, Swap, Latch> form;

  static std::optional<Act> parse(std::string_view action);
};

std::optional<ActionKind> kind_of(std::string_view pattern);
Response default_response(std::string_view pattern);
std::vector<Response> responses(std::string_view pattern, ControlKind kind);
std::pair<std::string, std::string> range_words(std::string_view pattern, Range range);
std::string step_word(const zelmor_api::swap::Step& step);
std::string when_word(zelmor_api::swap::Quantum when);
std::string swap_what(const zelmor_api::swap::On& on);
// A swap action with its list, step or timing replaced; none when it would
// no longer be a swap (fewer than two items among them).
std::optional<std::string> reswapped(std::string_view action, const std::optional<std::vector<std::string>>& list,
                                     const std::optional<zelmor_api::swap::Step>& step,
                                     std::optional<zelmor_api::swap::Quantum> when);
// An OSC send pointed at another address; none when that is no address.
std::optional<std::string> readdressed(std::string_view action, std::string_view address);
// "Jump", "Pick up", …
std::string_view response_word(Response response);

// ---- folding ----

std::string action_at(std::string_view pattern, std::optional<std::uint64_t> k);
std::string pattern_of(std::string_view action, std::optional<std::uint64_t> k);

struct Target {
  std::string action;
  std::optional<Range> range;
  std::optional<Response> response;
};

struct Line {
  std::optional<Positions> positions;
  std::string address;
  std::string title;
  std::vector<std::pair<std::string, std::optional<std::uint64_t>>> members;
  std::vector<Target> targets;
  std::string set_key;
  bool folded = false;
  bool lit = false;
  ControlKind kind = ControlKind::Knob;
};

struct Section {
  std::vector<Line> lines;
  std::string_view name;
};

using OneByOne = std::set<std::string, std::less<>>;
std::vector<Section> sections(const ControllerInfo& controller, std::span<const MappingRow> rows,
                              const OneByOne& one_by_one);
// Whether `row` is one of `line`'s rows for the target `pattern`.
bool belongs(const MappingRow& row, const Line& line, std::string_view pattern);
std::string_view light(const Line& line);

// ---- words ----

struct Names {
  std::vector<std::pair<std::string, std::string>> channels;
  std::vector<std::string> outputs;
  std::vector<std::tuple<std::string, std::uint32_t, std::string>> params;
  std::vector<std::pair<std::string, std::string>> plugins;
  std::vector<std::string> vibes;
  std::vector<std::string> knobs;
  std::vector<std::string> videos;
  std::vector<Swap> swaps;
  std::vector<std::string> deaf;

  static Names of(const ActionList& actions, const view::View& view);
  std::vector<std::string> words(std::string_view pattern, std::optional<Positions> positions) const;
  std::string swap_item(const zelmor_api::swap::On& on, std::string_view item) const;
  std::vector<std::string> candidates(const zelmor_api::swap::On& on, const std::vector<std::string>& list) const;
  static std::string input(std::span<const std::pair<std::string, std::string>> channels, std::string_view reference);
};

std::vector<std::string> target_words(const Names& names, const Target& target, std::optional<Positions> positions);

// ---- target choices and row edits ----

enum class Family : std::uint8_t { Mix, Channel, Output, Vibe, Plugin, Video, Swap, Transport, Pad };
inline constexpr std::array<Family, 9> kFamilies{Family::Mix,    Family::Channel, Family::Output,
                                                 Family::Vibe,   Family::Plugin,  Family::Video,
                                                 Family::Swap,   Family::Transport, Family::Pad};
std::string_view heading(Family family);
std::string detail(Family family, const Names& names);

struct Choice {
  std::string action;
  std::vector<std::string> words;
  Family family = Family::Mix;
};
std::vector<Choice> choices(std::string_view surface, const Line& line, const Names& names, std::string_view search);

// What `set` leaves as it was.
struct Keep {};
using ResponseEdit = std::variant<Keep, std::optional<Response>>;
using RangeEdit = std::variant<Keep, std::optional<Range>>;

Rows add(const Rows& rows, const Line& line, std::string_view pattern);
Rows set(const Rows& rows, const Line& line, std::string_view pattern, const ResponseEdit& response,
         const RangeEdit& range);
Rows retarget(const Rows& rows, const Line& line, std::string_view old, std::string_view next);
Rows without(const Rows& rows, const Line& line, std::string_view pattern);

}  // namespace zelmor::gui::mapping
