/*
 * Turns the one-line text of an action into a parsed form and back, and tells the kind and usual
 * response of each form. Action::parse cuts the text at its slashes, tests the first part against
 * one form after another and hands names, positions and mix ids to Pick and MixId; the first thing
 * that doesn't fit ends it with a sentence. text() writes the stored form out again, so a loosely
 * typed number comes back in its plain spelling. kind() and default_response() go by the variant's
 * index, so their case numbers must follow the order of its alternatives.
 */
#include "ovanti-zelmor/setup/control/action.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/setup/mixes/mixes.hpp"

namespace zelmor::control::action {
namespace {

using ovanti_base::text::quoted;
namespace ly = zelmor_api::layers;

// The single `{}` takes the refused text when `fail` formats this in Action::parse; any further
// literal brace would have to be doubled.
constexpr std::string_view kNotAnAction =
    "{}: not an action (`mix/main/channel/<input>/gain|pan|mute|solo`, `osc/<output>/<address>`, "
    "`out/<output>/mute`, `plugin/<slot>/<param>`, `video/<mix>/<look>`, `video/<mix>/<shader>/<param>`, "
    "`vibe/next|prev|<name>`, `routing|mappings|inputs|outputs/<name>`, `knob/<name>`, `swap/…`, `latch`)";

// An optional "+", then one or more ASCII digits that fit T.
template <class T>
std::optional<T> read_unsigned(std::string_view text) {
  // from_chars accepts no plus sign, so one is dropped here. A second one, as in "++7", then fails
  // the digit test below.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  T v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // A number too large for T sets `ec` (4294967296 for 32 bits), and stopping short of the end
  // means something follows the digits, as in "7x". Both give none rather than a partial value.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Every part between slashes, the empty ones too (an empty text is one).
std::vector<std::string_view> split(std::string_view text) {
  // The parts are views into `text`, so they hold only as long as its characters do.
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t slash = text.find('/');
    // With no slash left, `slash` is npos and substr takes all that remains. "a//b" gives "a", ""
    // and "b"; a trailing slash gives a last empty part.
    parts.push_back(text.substr(0, slash));
    if (slash == std::string_view::npos) return parts;
    text.remove_prefix(slash + 1);
  }
}

// Gathers several lambdas into one callable, so std::visit picks the one whose parameter matches
// the stored alternative. An alternative without a lambda doesn't compile.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

}  // namespace

// A leading "#" decides for a position, so "#drums" is an error and not a name. "#+3" is read as
// position 3 and prints back as "#3".
std::expected<Pick, std::string> Pick::parse(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("an empty name"));
  if (!text.starts_with('#')) return Pick::named(std::string(text));
  const std::optional<std::uint64_t> n = read_unsigned<std::uint64_t>(text.substr(1));
  if (!n || *n == 0) return std::unexpected(fmt::format("{}: `#n` counts from 1", quoted(text)));
  return Pick::at(*n);
}

// `which` holds either a string or a number, so the second get can't miss once the first test has
// failed.
std::string Pick::text() const {
  if (const auto* name = std::get_if<std::string>(&which)) return *name;
  return fmt::format("#{}", std::get<std::uint64_t>(which));
}

// "main" is tested first and becomes the id without a name, which is what is_main() looks for.
// "replays" is let through without asking name_problem.
std::optional<MixId> MixId::parse(std::string_view text) {
  if (text == "main") return MixId::main();
  if (text == "replays" || !mixes::name_problem(text)) return MixId{std::string(text)};
  return std::nullopt;
}

// The inverse of word(MixParam); the two must keep the same four words, or a printed action would
// no longer parse.
std::optional<MixParam> parse_param(std::string_view text) {
  if (text == "gain") return MixParam::gain;
  if (text == "pan") return MixParam::pan;
  if (text == "mute") return MixParam::mute;
  if (text == "solo") return MixParam::solo;
  return std::nullopt;
}

std::string_view word(MixParam param) {
  switch (param) {
    case MixParam::gain:
      return "gain";
    case MixParam::pan:
      return "pan";
    case MixParam::mute:
      return "mute";
    case MixParam::solo:
      return "solo";
  }
  // Reached only by a value outside the four enumerators.
  return "gain";
}

// For a named target the view points into this object's `name`, so it must not outlive the Toward.
std::string_view Toward::word() const {
  switch (way) {
    case Way::next:
      return "next";
    case Way::prev:
      return "prev";
    case Way::name:
      return name;
  }
  return name;
}

std::expected<Action, std::string> Action::parse(std::string_view text) {
  const std::vector<std::string_view> parts = split(text);
  const std::size_t n = parts.size();
  // Always there, since split returns at least one part even for an empty text.
  const std::string_view p0 = parts[0];
  // The sentence is a format string known only at run time, with one `{}` for the whole text.
  // Messages that need other values, such as the mix's name, call fmt::format themselves.
  const auto fail = [&](std::string_view sentence) {
    return std::unexpected(fmt::format(fmt::runtime(sentence), text));
  };
  // True when no part from `first` to the end is empty.
  const auto from = [&](std::size_t first) {
    for (std::size_t i = first; i < n; ++i)
      if (parts[i].empty()) return false;
    return true;
  };

  // The whole shape has to match here: "mix/main/gain" has three parts and goes on to the tests
  // below.
  if (n == 5 && p0 == "mix" && parts[2] == "channel") {
    const std::optional<MixId> mix = MixId::parse(parts[1]);
    if (!mix) return std::unexpected(fmt::format("{}: {} is not a mix's name", text, quoted(parts[1])));
    const std::optional<MixParam> param = parse_param(parts[4]);
    // Solo exists only in main, so "mix/replays/channel/#1/solo" is refused although parse_param
    // knows the word.
    if (!param || (*param == MixParam::solo && !mix->is_main())) {
      if (mix->is_main()) return fail("{}: a channel's actions in main are gain, pan, mute and solo");
      return std::unexpected(fmt::format(
          "{}: a channel's actions in {} are gain, pan and mute (its solo is main's)", text, mix->name()));
    }
    auto input = Pick::parse(parts[3]);
    if (!input) return std::unexpected(std::move(input.error()));
    return Mix{*mix, std::move(*input), *param};
  }
  if (p0 == "osc") {
    // Every part of the address must be non-empty, so "osc/td//a" and "osc/td/a/" are refused. An
    // empty output is left for Pick::parse to report.
    if (n <= 2 || !from(2))
      return fail("{}: a send names its output and an address, `osc/<output>/<address>`");
    auto output = Pick::parse(parts[1]);
    if (!output) return std::unexpected(std::move(output.error()));
    std::string address;
    // Puts the slashes back that split took away, one before each part: "osc/td/a/b" gives output
    // "td" and address "/a/b".
    for (std::size_t i = 2; i < n; ++i) {
      address += '/';
      address += parts[i];
    }
    return Osc{std::move(*output), std::move(address)};
  }
  if (p0 == "out") {
    if (n != 3 || parts[2] != "mute") return fail("{}: an output's action is `out/<output>/mute`");
    auto output = Pick::parse(parts[1]);
    if (!output) return std::unexpected(std::move(output.error()));
    return Out{std::move(*output)};
  }
  if (p0 == "plugin") {
    if (n != 3 || parts[1].empty())
      return fail("{}: a plugin action names its slot and a parameter, `plugin/<slot>/<param>`");
    const std::optional<std::uint32_t> param = read_unsigned<std::uint32_t>(parts[2]);
    if (!param)
      return fail(
          "{}: a plugin parameter is its number (`plugin_params` lists them), `plugin/<slot>/<param>`");
    return Plugin{std::string(parts[1]), *param};
  }
  if (p0 == "video") {
    // The count of parts tells the two uses apart: three name a look's amount, four a shader's
    // parameter.
    if (n == 3 && from(1)) return Video{std::string(parts[1]), std::string(parts[2]), std::nullopt};
    if (n == 4 && from(1)) return Video{std::string(parts[1]), std::string(parts[2]), std::string(parts[3])};
    return fail(
        "{}: a look's amount is `video/<mix>/<look>`, a shader parameter `video/<mix>/<shader>/<param>`");
  }
  // Stands ahead of the layer test, so this word gets its own sentence whatever parse_layer makes
  // of it.
  if (p0 == "scene")
    return fail("{}: a scene action is a vibe action now: `vibe/next`, `vibe/prev` or `vibe/<name>`");
  if (const std::optional<ly::Layer> layer = ly::parse_layer(p0)) {
    if (n != 2 || parts[1].empty())
      return std::unexpected(
          fmt::format("{0}: a layer's action is `{1}/next`, `{1}/prev` or `{1}/<name>`", text, p0));
    // "next" and "prev" are taken as directions first, so a document with either name can't be
    // reached by name through this text.
    const std::string_view to = parts[1];
    return LayerSwitch{*layer, to == "next"   ? Toward::next()
                               : to == "prev" ? Toward::prev()
                                              : Toward::to(std::string(to))};
  }
  if (p0 == "knob") {
    if (n != 2 || parts[1].empty()) return fail("{}: a knob is `knob/<name>`");
    return Knob{std::string(parts[1])};
  }
  if (p0 == "swap") {
    // Swap::parse gets the parts after "swap"; its error is put behind the full text, like the
    // other sentences.
    const std::vector<std::string_view> rest(parts.begin() + 1, parts.end());
    auto swap = zelmor_api::swap::Swap::parse(rest);
    if (!swap) return std::unexpected(fmt::format("{}: {}", text, swap.error()));
    return std::move(*swap);
  }
  if (n == 1 && p0 == "latch") return Latch{};
  return fail(kNotAnAction);
}

// An OSC address brings its own leading slash, so none stands between output and address.
// "plugin/eq/+7" comes back as "plugin/eq/7", since only the number was kept.
std::string Action::text() const {
  return std::visit(Overloaded{
                        [](const Mix& a) {
                          return fmt::format("mix/{}/channel/{}/{}", a.mix.name(), a.input.text(),
                                             word(a.param));
                        },
                        [](const Osc& a) { return fmt::format("osc/{}{}", a.output.text(), a.address); },
                        [](const Out& a) { return fmt::format("out/{}/mute", a.output.text()); },
                        [](const Plugin& a) { return fmt::format("plugin/{}/{}", a.slot, a.param); },
                        [](const Video& a) {
                          return a.param ? fmt::format("video/{}/{}/{}", a.mix, a.look, *a.param)
                                         : fmt::format("video/{}/{}", a.mix, a.look);
                        },
                        [](const LayerSwitch& a) {
                          return fmt::format("{}/{}", zelmor_api::layers::word(a.layer), a.target.word());
                        },
                        [](const Knob& a) { return fmt::format("knob/{}", a.name); },
                        [](const zelmor_api::swap::Swap& a) { return a.action(); },
                        [](const Latch&) { return std::string("latch"); },
                    },
                    static_cast<const variant&>(*this));
}

ActionKind Action::kind() const {
  switch (index()) {
    case 0: {
      // The one form whose kind depends on its value: gain and pan move over a range, mute and
      // solo are on or off.
      const MixParam p = std::get<Mix>(*this).param;
      return p == MixParam::gain || p == MixParam::pan ? ActionKind::continuous : ActionKind::switch_;
    }
    case 1:
      return ActionKind::send;
    case 2:
      return ActionKind::switch_;
    case 3:
    case 4:
      return ActionKind::continuous;
    case 5:
      return ActionKind::layer;
    case 6:
      return ActionKind::continuous;
    case 7:
      return ActionKind::swap;
    // Index 8, the latch, ends here.
    default:
      return ActionKind::switch_;
  }
}

Response Action::default_response() const {
  switch (index()) {
    case 0:
      // Gain and pan wait for pickup, mute and solo toggle.
      return kind() == ActionKind::continuous ? Response::pickup : Response::toggle;
    case 1:
      return Response::jump;
    case 2:
      return Response::toggle;
    case 3:
      return Response::pickup;
    case 4:
      return Response::jump;
    case 5:
      return Response::trigger;
    case 6:
      return Response::jump;
    case 7:
      return Response::trigger;
    default:
      return Response::momentary;
  }
}

std::vector<NamedMix> named_mixes(const std::vector<std::string>& actions) {
  std::vector<NamedMix> named;
  // The video flag is part of the comparison, so an audio and a video mix of the same name are two
  // entries. The linear search keeps the order first met.
  auto add = [&](bool video, const std::string& name) {
    NamedMix mix{video, name};
    if (std::find(named.begin(), named.end(), mix) == named.end()) named.push_back(std::move(mix));
  };
  for (const std::string& text : actions) {
    const auto parsed = Action::parse(text);
    if (!parsed) continue;
    if (const auto* mix = std::get_if<Mix>(&*parsed)) {
      // An id without a name is main, which is not listed.
      if (mix->mix.named) add(false, *mix->mix.named);
    } else if (const auto* video = std::get_if<Video>(&*parsed)) {
      add(true, video->mix);
    } else if (const auto* swap = std::get_if<zelmor_api::swap::Swap>(&*parsed)) {
      std::visit(
          [&](const auto& on) {
            // Checked at compile time for each kind of swap target: those with a `mix` member are
            // counted, the rest skipped.
            if constexpr (requires { on.mix; }) add(true, on.mix);
          },
          swap->on);
    }
  }
  return named;
}

}  // namespace zelmor::control::action
