// Actions: the one text that names everything a control can drive
// (`mix/main/channel/#1/gain`, `osc/td/…`, `plugin/eq/7`, `vibe/next`,
// `swap/…`, `latch`). Mapping rows, action messages and the vibe's offers
// all name what they drive this way; the engine works on the parsed form,
// and a text that does not parse drives nothing, its sentence shown to the
// user. Every parsed action prints back as its one canonical text.
//
// What controls drive (`control`): the action grammar, every text a control
// can drive parsed into one of nine forms or refused with its sentence, and
// printed back canonically, with its kind and default response (`action`).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zelmor-api/control/controllers.hpp"
#include "zelmor-api/control/mapping.hpp"
#include "zelmor-api/layers/takes.hpp"
#include "zelmor-api/swap/swap.hpp"

namespace zelmor::control::action {

// An item of a list by its name, or by its position counted from 1 (`#1`).
struct Pick {
  std::variant<std::string, std::uint64_t> which;

  static Pick named(std::string name) { return Pick{std::move(name)}; }
  static Pick at(std::uint64_t n) { return Pick{n}; }
  // "an empty name"; "\"#0\": `#n` counts from 1" for a position that is no
  // number from 1.
  static std::expected<Pick, std::string> parse(std::string_view text);
  // The name, or "#" and the position.
  std::string text() const;
  bool operator==(const Pick&) const = default;
};

// An audio mix: `main`, or another by its name (`replays` among them).
struct MixId {
  // None: `main`.
  std::optional<std::string> named;

  static MixId main() { return {}; }
  // "main", a name a user's mix may have, or "replays"; none otherwise.
  static std::optional<MixId> parse(std::string_view text);
  bool is_main() const { return !named; }
  std::string_view name() const { return named ? std::string_view(*named) : std::string_view("main"); }
  bool operator==(const MixId&) const = default;
};

enum class MixParam : std::uint8_t { gain, pan, mute, solo };
// Exactly "gain", "pan", "mute" or "solo".
std::optional<MixParam> parse_param(std::string_view text);
std::string_view word(MixParam param);

// A channel's gain, pan, mute or solo in a mix.
struct Mix {
  MixId mix;
  Pick input;
  MixParam param = MixParam::gain;
  bool operator==(const Mix&) const = default;
};
// A message sent to an OSC output; the address begins with "/".
struct Osc {
  Pick output;
  std::string address;
  bool operator==(const Osc&) const = default;
};
// An audio output's mute.
struct Out {
  Pick output;
  bool operator==(const Out&) const = default;
};
// A parameter of the plug-in in a slot, by its number.
struct Plugin {
  std::string slot;
  std::uint32_t param = 0;
  bool operator==(const Plugin&) const = default;
};
// A look's amount (no param), or a parameter of a look's shader.
struct Video {
  std::string mix;
  std::string look;
  std::optional<std::string> param;
  bool operator==(const Video&) const = default;
};
// Where a layer switch goes: the next or previous document, or one by name.
struct Toward {
  enum class Way : std::uint8_t { next, prev, name };
  Way way = Way::next;
  std::string name;  // for `name` only
  static Toward next() { return {Way::next, {}}; }
  static Toward prev() { return {Way::prev, {}}; }
  static Toward to(std::string name) { return {Way::name, std::move(name)}; }
  // "next", "prev" or the name: the word a switch is looked up by.
  std::string_view word() const;
  bool operator==(const Toward&) const = default;
};
struct LayerSwitch {
  zelmor_api::layers::Layer layer = zelmor_api::layers::Layer::vibe;
  Toward target;
  bool operator==(const LayerSwitch&) const = default;
};
// A vibe's knob.
struct Knob {
  std::string name;
  bool operator==(const Knob&) const = default;
};
// The modifier held down (or toggled) to reach a control's second action.
struct Latch {
  bool operator==(const Latch&) const = default;
};

using zelmor_api::control::ActionKind;
using zelmor_api::control::Response;

// The nine forms, in the order every switch over them follows.
struct Action : std::variant<Mix, Osc, Out, Plugin, Video, LayerSwitch, Knob, zelmor_api::swap::Swap, Latch> {
  using variant::variant;

  // The action a text names, or the one sentence that says why it names none.
  static std::expected<Action, std::string> parse(std::string_view text);
  // The canonical text; parsing it gives this action back.
  std::string text() const;
  ActionKind kind() const;
  // What a mapping row without a response drives it with.
  Response default_response() const;
  bool operator==(const Action&) const = default;
};

// A mix an action names: an audio mix (`mix/<mix>/…` of a mix other than
// `main`) or a video mix (`video/<mix>/…` and every swap of a video mix's).
struct NamedMix {
  bool video = false;
  std::string name;
  bool operator==(const NamedMix&) const = default;
};
// The distinct mixes the actions name, in the order first met; a text that
// does not parse names nothing.
std::vector<NamedMix> named_mixes(const std::vector<std::string>& actions);

}  // namespace zelmor::control::action
