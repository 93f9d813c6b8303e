/*
 * Checks the editor's model from both ends: from a controller's model name or live controls to
 * sets and folded lines, and from those lines back to the rows an edit writes. The tests share no
 * state; each builds its input with the helpers `controller`, `row`, `fader_gains` and
 * `names_with`. Most feed rows through `sections`, take a `Line` out of the result and hand it to
 * `choices` or to the row edits. The parsing tests also hold the window's reading of an action
 * against the hub's own parser.
 */
#include "ovanti-zelmor/gui/control/mapping/model.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "ovanti-zelmor/setup/control/action.hpp"

namespace zelmor::gui::mapping {
namespace {

namespace sw = zelmor_api::swap;

// Takes (path, kind) pairs as the live controls. With none given, only a model with a fixed layout
// yields sets. The braces fill `ControlLive` by position, so reordering its fields changes what
// lands where.
ControllerInfo controller(std::string model, std::vector<std::pair<std::string, std::string>> controls = {}) {
  ControllerInfo c;
  c.name = "desk";
  c.model = std::move(model);
  c.connected = true;
  for (auto& [path, kind] : controls) c.controls.push_back({path, kind, std::nullopt, {}, false, false, {}});
  return c;
}

// Leaves the four optional fields empty. The edit tests compare whole rows, so a row built here
// also asserts that an edit set none of them.
MappingRow row(std::string control, std::string action) {
  return {std::move(control), std::move(action), std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

// Sends fader n to channel #n, so each action names its control's own position and all eight read
// as the same "#k" pattern.
Rows fader_gains() {
  Rows rows;
  for (int n = 1; n <= 8; ++n) rows.push_back(row(fmt::format("fader/{}", n), fmt::format("mix/main/channel/#{}/gain", n)));
  return rows;
}

// The pointers lead into `sections`, so the caller must keep that vector alive and unchanged while
// using them.
std::vector<const Line*> lines_of(const std::vector<Section>& sections) {
  std::vector<const Line*> out;
  for (const auto& s : sections)
    for (const auto& l : s.lines) out.push_back(&l);
  return out;
}

// Returns a reference into `sections`; pass a named vector, since a temporary would be gone before
// the line is read.
const Line& line_titled(const std::vector<Section>& sections, std::string_view title) {
  for (const Line* l : lines_of(sections))
    if (l->title == title) return *l;
  // A missing title throws, which GoogleTest reports as a failure of the running test, so callers
  // can bind the reference without a check.
  throw std::runtime_error(fmt::format("no line {}", title));
}

TEST(Sets, FixedLayoutsAndGenericGrouping) {
  const auto xl = sets(controller("launch-control-xl"));
  ASSERT_EQ(xl.size(), 8u);
  EXPECT_EQ(xl[0].title, "Faders 1\u20138");
  EXPECT_EQ(xl[1].title, "Row 1 \u00B7 Send A");
  EXPECT_EQ(xl[6].title, "Up \u00B7 Down \u00B7 Left \u00B7 Right");
  // A name that merely begins like a fixed model's does not get its layout, and with no live
  // controls there is nothing to group either.
  EXPECT_TRUE(sets(controller("launch-control-xl-3")).empty());
  const auto twister = sets(controller("midi-fighter-twister"));
  ASSERT_EQ(twister.size(), 17u);
  EXPECT_EQ(twister[1].title, "Encoders 9\u201316");
  // Encoders count along rows of four: row 3, column 2 is 2 * 4 + 2 = 10.
  EXPECT_EQ(control_name(controller("midi-fighter-twister"), "encoder/1/3/2"), "Encoder 10");
  EXPECT_EQ(control_name(controller("launch-control-xl"), "button/arm"), "Record arm");
  EXPECT_EQ(control_name(controller("launch-control-xl"), "nothing/here"), "nothing/here");
  // Dashes and underscores both separate words, and a doubled one adds no empty word.
  EXPECT_EQ(model_name("my--drum_pad"), "My Drum Pad");
  EXPECT_EQ(model_name("midi-fighter-twister"), "Midi Fighter Twister");

  // The paths skip number 5. The title counts the controls, five of them, while each label keeps
  // the number from its path, so the fifth control is "Fader 6" and the set is not `numbered`.
  const auto gaps = sets_of(controller("x", {{"fader/1", "fader"}, {"fader/2", "fader"}, {"fader/3", "fader"},
                                             {"fader/4", "fader"}, {"fader/6", "fader"}})
                                .controls);
  ASSERT_EQ(gaps.size(), 1u);
  EXPECT_EQ(gaps[0].title, "Faders 1\u20135");
  EXPECT_FALSE(gaps[0].numbered);
  EXPECT_EQ(gaps[0].controls[4].second, "Fader 6");

  // Sets do not follow the input order: buttons come before pads although a pad is listed first. A
  // pressure path forms its own set even though it starts like a pad's.
  const auto mixed = sets_of(controller("x", {{"pad/1/1", "pad"}, {"button/1/1", "button"}, {"knob/2/1", "fader"},
                                              {"pad/1/3/pressure", "pad"}, {"/td/slider/1", "address"},
                                              {"rec-arm", "button"}})
                                 .controls);
  std::vector<std::string> titles;
  for (const auto& s : mixed) titles.push_back(s.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Row 1 buttons 1\u20131", "Row 1 pads 1\u20131",
                                              "Row 1 pressure 1\u20131", "2 1", "Slider 1", "Rec arm"}));
  // The set holds one control, hence "1–1" in its title, but the label takes 3 from the path.
  EXPECT_EQ(mixed[2].controls[0].second, "Row 1 pressure 3");
  EXPECT_EQ(mixed[3].section, "Side");
}

TEST(Act, ParsesTheHubsGrammarAndNothingTheHubRefuses) {
  // Many cases differ in one point only: solo parses on main but not on band, where mute does; a
  // plugin number may carry a plus but not a minus; an empty segment is refused wherever it
  // stands.
  const struct {
    std::string_view text;
    bool parses;
  } cases[] = {
      {"mix/main/channel/audio/solo", true},   {"mix/band/channel/audio/solo", false},
      {"mix/band/channel/audio/mute", true},   {"mix/main/channel//gain", false},
      {"mix/local\u00B7main/channel/a/gain", false}, {"mix/main/channels/a/gain", false},
      {"mix/main/channel/#3/gain", true},      {"osc/td", false},
      {"osc/td/a//b", false},                  {"osc/td/a/b", true},
      {"plugin/eq/7", true},                   {"plugin/eq/+7", true},
      {"plugin/eq/-7", false},                 {"plugin/eq/x", false},
      {"plugin//7", false},                    {"vibe/", false},
      {"vibe/night", true},                    {"knob/warmth", true},
      {"latch", true},                         {"latch/x", false},
      {"video/main/glow/amount", true},        {"swap/mix/main/a/b/next/bar", true},
      {"foo/bar", false},
  };
  for (const auto& c : cases) {
    const auto ours = Act::parse(c.text);
    EXPECT_EQ(ours.has_value(), c.parses) << c.text;
    // The check runs one way. Whatever the window reads, the hub must accept too, or the editor
    // could offer an action the hub turns down; texts that only the hub accepts are not looked at.
    if (ours) {
      EXPECT_TRUE(control::action::Action::parse(c.text).has_value()) << c.text << ": the hub refuses it";
    }
  }
  const auto osc = Act::parse("osc/td/a/b");
  // The output is the first segment after "osc", and the rest becomes the address with a leading
  // slash.
  EXPECT_EQ(std::get<Act::Osc>(osc->form).address, "/a/b");
  EXPECT_EQ(std::get<Act::Plugin>(Act::parse("plugin/eq/+7")->form).param, 7u);
}

TEST(Act, KindsResponsesAndWords) {
  EXPECT_EQ(kind_of("mix/main/channel/#k/mute"), ActionKind::switch_);
  using R = Response;
  // The answer depends on the pattern and the control together: the same gain offers five
  // responses on a knob and none on an encoder. An unknown action offers none.
  const struct {
    std::string_view pattern;
    ControlKind kind;
    std::vector<R> want;
  } cases[] = {
      {"mix/main/channel/#k/gain", ControlKind::Knob, {R::jump, R::pickup, R::scale, R::trigger, R::reset}},
      {"mix/main/channel/#k/gain", ControlKind::Encoder, {}},
      {"mix/main/channel/#k/mute", ControlKind::Button, {R::momentary, R::toggle, R::trigger, R::reset}},
      {"osc/td/x", ControlKind::Knob, {R::jump, R::trigger}},
      {"vibe/next", ControlKind::Button, {R::trigger}},
      {"latch", ControlKind::Button, {R::momentary, R::toggle}},
      {"nothing", ControlKind::Knob, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(responses(c.pattern, c.kind), c.want) << c.pattern;

  // Gain positions are not linear in decibels: 0.35 is −20 dB, 0.75 is 0 dB and 1 is +6 dB. Pan is
  // centred on 0.5, so 0.25 lies halfway to the left and reads L50.
  const struct {
    std::string_view pattern;
    float at;
    std::string_view words;
  } words[] = {
      {"mix/main/channel/#k/gain", 0, "\u2212\u221E"}, {"mix/main/channel/#k/gain", 0.35F, "\u221220 dB"},
      {"mix/main/channel/#k/gain", 0.75F, "0 dB"},     {"mix/main/channel/#k/gain", 1, "+6 dB"},
      {"mix/main/channel/a/pan", 0.25F, "L50"},        {"mix/main/channel/a/pan", 0.5F, "C"},
      {"mix/main/channel/a/pan", 1, "R100"},           {"osc/td/x", 0.5F, "0.50"},
  };
  for (const auto& w : words) EXPECT_EQ(range_words(w.pattern, {w.at, w.at}).first, w.words) << w.pattern << " " << w.at;
}

TEST(Act, SwapsAndAddressesRewritten) {
  const std::string swap = *reswapped("swap/mix/main/a/b/c/next/bar", std::nullopt, std::nullopt, std::nullopt);
  const auto s = Swap::of(swap);
  ASSERT_TRUE(s);
  // A step holding a string goes to that item, here b, instead of to the next one.
  const auto to_b = reswapped(swap, std::nullopt, sw::Step{std::string("b")}, std::nullopt);
  ASSERT_TRUE(to_b);
  // The new list no longer contains b, so the step that pointed at it falls back to `Next` rather
  // than naming an absent item.
  const auto dropped = reswapped(*to_b, std::vector<std::string>{"a", "c"}, std::nullopt, std::nullopt);
  ASSERT_TRUE(dropped);
  EXPECT_TRUE(std::holds_alternative<sw::Next>(Swap::of(*dropped)->step));
  EXPECT_FALSE(reswapped(swap, std::vector<std::string>{"a"}, std::nullopt, std::nullopt));
  EXPECT_FALSE(reswapped("vibe/next", std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(reswapped(swap, std::nullopt, std::nullopt, sw::Quantum::beat), "swap/mix/main/a/b/c/next/beat");

  // Surrounding spaces and outer slashes are trimmed before the address is joined on. " / " below
  // leaves nothing after that, so it is no address.
  EXPECT_EQ(readdressed("osc/td/old", "  /fader/1/ "), "osc/td/fader/1");
  EXPECT_FALSE(readdressed("osc/td/old", "a//b"));
  EXPECT_FALSE(readdressed("osc/td/old", " / "));
  EXPECT_FALSE(readdressed("vibe/next", "a"));
}

TEST(Folding, AlikeControlsFoldIntoOneLine) {
  const auto xl = controller("launch-control-xl");
  auto rows = fader_gains();
  const auto folded = sections(xl, rows, {});
  const Line& faders = folded[0].lines.at(0);
  EXPECT_EQ(folded[0].lines.size(), 1u);
  EXPECT_EQ(faders.title, "Faders 1\u20138");
  EXPECT_EQ(faders.address, "fader/1..fader/8");
  EXPECT_EQ(faders.positions, (Positions{1, 8}));
  ASSERT_EQ(faders.targets.size(), 1u);
  EXPECT_EQ(faders.targets[0].action, "mix/main/channel/#k/gain");
  EXPECT_TRUE(faders.folded);

  // Fader 3 now names channel 5, not its own position, so its pattern stays "#5" and differs from
  // its neighbours' "#k". That breaks the run into 1–2, 3 and 4–8.
  rows[2].action = "mix/main/channel/#5/gain";
  const auto split = sections(xl, rows, {});
  std::vector<std::string> titles;
  for (const auto& l : split[0].lines) titles.push_back(l.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Faders 1\u20132", "Fader 3", "Faders 4\u20138"}));
  EXPECT_EQ(split[0].lines[1].targets[0].action, "mix/main/channel/#5/gain");
  EXPECT_FALSE(split[0].lines[1].folded);

  // A curve is no part of a target; a range is.
  rows = fader_gains();
  rows[1].curve = zelmor_api::control::Curve::exp;
  EXPECT_EQ(sections(xl, rows, {})[0].lines.size(), 1u);
  rows[1].range = Range{0, 1};
  EXPECT_EQ(sections(xl, rows, {})[0].lines.size(), 3u);

  // Naming the set's first control unfolds the whole set, not just that control; each line then
  // has equal first and last positions.
  const auto one_by_one = sections(xl, fader_gains(), {"fader/1"});
  EXPECT_EQ(one_by_one[0].lines.size(), 8u);
  EXPECT_EQ(one_by_one[0].lines[2].positions, (Positions{3, 3}));
  std::vector<std::string_view> names;
  for (const auto& s : folded) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string_view>{"Faders", "Knobs", "Buttons", "Nav"}));
  EXPECT_EQ(folded[3].lines[0].title, "Up \u00B7 Down \u00B7 Left \u00B7 Right");
  EXPECT_FALSE(folded[3].lines[0].positions);

  // OSC rows fold only at the last segment.
  Rows osc;
  for (int n = 1; n <= 8; ++n) osc.push_back(row(fmt::format("fader/{}", n), fmt::format("osc/td/fader/{}", n)));
  EXPECT_EQ(sections(xl, osc, {})[0].lines.at(0).targets[0].action, "osc/td/fader/{k}");
  // The number now sits in a middle segment, where it is not replaced by "{k}", so no two faders
  // share a pattern.
  for (int n = 1; n <= 8; ++n) osc[static_cast<std::size_t>(n - 1)].action = fmt::format("osc/td/{}/fader", n);
  EXPECT_EQ(sections(xl, osc, {})[0].lines.size(), 8u);

  // Twister encoder 9 is the first of its set: "#9" stays.
  const auto twister = sections(controller("midi-fighter-twister"),
                                Rows{row("encoder/1/3/1", "mix/main/channel/#9/gain")}, {});
  // Index 1 relies on the unmapped encoders 1–8 folding into a single line ahead of it.
  const Line& nine = twister[0].lines.at(1);
  EXPECT_EQ(nine.title, "Encoder 9");
  EXPECT_EQ(nine.targets.at(0).action, "mix/main/channel/#9/gain");

  for (const auto& [pattern, k, action] : {std::tuple{"mix/main/channel/#k/gain", 3, "mix/main/channel/#3/gain"},
                                           std::tuple{"osc/td/fader/{k}", 3, "osc/td/fader/3"}}) {
    EXPECT_EQ(action_at(pattern, k), action);
    EXPECT_EQ(pattern_of(action, k), pattern);
  }
  EXPECT_EQ(pattern_of("mix/main/channel/#4/gain", 3), "mix/main/channel/#4/gain");
  // "03" must not become "{k}": `action_at` would write it back as "3" and so change the address.
  EXPECT_EQ(pattern_of("osc/td/03", 3), "osc/td/03");
}

// Every action gets the same label; the plugin assertions rely on it, reading "Mix" as the
// parameter and "Reverb" as the plugin.
Names names_with(std::vector<std::string> actions) {
  ActionList list;
  for (auto& a : actions) list.actions.push_back({std::move(a), ActionKind::continuous, "Mix of Reverb (reverb)"});
  return Names::of(list, view::View{});
}

TEST(Names, WordsOfActions) {
  const Names n = names_with({"mix/main/channel/audio/gain", "mix/main/channel/audio/pan", "mix/main/channel/keys/gain",
                              "osc/td", "osc/td/fader", "plugin/reverb/3", "vibe/prev", "knob/warmth"});
  // The channel audio occurs in two actions and is kept once; the output td is likewise.
  EXPECT_EQ(n.channels.size(), 2u);
  EXPECT_EQ(n.outputs, std::vector<std::string>{"td"});
  EXPECT_EQ(n.plugins.at(0).second, "Reverb");
  EXPECT_EQ(std::get<2>(n.params.at(0)), "Mix");
  // Equal positions read as one channel, a span as "1–8". A plugin absent from the list falls back
  // to its slot and number, and an action that cannot be read is shown as it stands.
  const struct {
    std::string_view pattern;
    std::optional<Positions> at;
    std::vector<std::string> words;
  } cases[] = {
      {"mix/main/channel/#k/gain", Positions{1, 8}, {"Main", "channel 1\u20138", "gain"}},
      {"mix/main/channel/#k/gain", Positions{3, 3}, {"Main", "channel 3", "gain"}},
      {"mix/main/channel/keys/mute", std::nullopt, {"Main", "keys", "mute"}},
      {"osc/#2/x", std::nullopt, {"OSC output 2", "/x"}},
      {"osc/td/zelmor/local/surface/desk/fader/{k}", Positions{1, 8}, {"td", "\u2026/fader/1\u20138"}},
      {"plugin/reverb/3", std::nullopt, {"Reverb (reverb)", "Mix"}},
      {"plugin/eq/9", std::nullopt, {"Plugin eq", "parameter 9"}},
      {"vibe/prev", std::nullopt, {"Vibe", "Previous"}},
      {"foo/bar", std::nullopt, {"foo/bar"}},
  };
  for (const auto& c : cases) EXPECT_EQ(n.words(c.pattern, c.at), c.words) << c.pattern;
  // A range with equal ends can only ever give one value, so it is worded as a reset to that
  // value.
  const Target reset{"mix/main/channel/#k/gain", Range{0.75F, 0.75F}, std::nullopt};
  EXPECT_EQ(target_words(n, reset, Positions{1, 8}).back(), "reset to 0 dB");
}

TEST(Choices, OfferTargetsByFamilyAndSearch) {
  const Names n = names_with({"mix/main/channel/audio/gain", "mix/main/channel/keys/gain", "osc/td"});
  const auto xl = controller("launch-control-xl");
  auto sec = sections(xl, {}, {});
  const Line& faders = sec[0].lines[0];
  const auto all = choices("desk", faders, n, "");
  // Four choices for the line's own channel come first, then four for each of the two named
  // channels, so the first output is at 4 + 2 * 4 = 12.
  ASSERT_GE(all.size(), 13u);
  EXPECT_EQ(all[0].action, "mix/main/channel/#k/gain");
  EXPECT_EQ(all[4].action, "mix/main/channel/audio/gain");
  EXPECT_EQ(all[12].action, "osc/td/zelmor/local/surface/desk/fader/{k}");
  const auto mapped = sections(xl, fader_gains(), {});
  // The line already has the gain target, so it is not offered again and pan moves to the front.
  EXPECT_EQ(choices("desk", mapped[0].lines[0], n, "")[0].action, "mix/main/channel/#k/pan");

  const auto nav = sections(xl, {}, {"button/up"});
  const Line& up = line_titled(nav, "Up");
  std::vector<std::string> mix;
  for (const auto& c : choices("desk", up, n, ""))
    if (c.family == Family::Mix) mix.push_back(c.action);
  // A nav button stands for no channel, so the numbers are written out, "#1" and "#2" for the two
  // known channels, grouped by parameter.
  EXPECT_EQ(mix, (std::vector<std::string>{"mix/main/channel/#1/gain", "mix/main/channel/#2/gain",
                                           "mix/main/channel/#1/pan", "mix/main/channel/#2/pan",
                                           "mix/main/channel/#1/mute", "mix/main/channel/#2/mute",
                                           "mix/main/channel/#1/solo", "mix/main/channel/#2/solo"}));
  const auto apart = sections(xl, {}, {"fader/1"});
  const Line& three = line_titled(apart, "Fader 3");
  const auto outputs = choices("desk", three, n, "output");
  ASSERT_EQ(outputs.size(), 1u);
  // A line of one control gets its number in the address, where the folded line gets "{k}".
  EXPECT_EQ(outputs[0].action, "osc/td/zelmor/local/surface/desk/fader/3");

  // The search splits at spaces, ignores case and needs each word to match: gain on "#k", on audio
  // and on keys.
  std::vector<Family> gain;
  for (const auto& c : choices("desk", faders, n, "main  GAIN")) gain.push_back(c.family);
  EXPECT_EQ(gain, (std::vector<Family>{Family::Mix, Family::Channel, Family::Channel}));
  // The search looks at the words shown, not at the action text, which does contain "osc".
  EXPECT_TRUE(choices("desk", faders, n, "osc").empty());
  EXPECT_EQ(detail(Family::Output, n), "send the value to td");
  EXPECT_EQ(detail(Family::Plugin, n), "no plugin on a channel yet");
}

TEST(Edits, AddSetRetargetAndRemoveTouchOnlyTheirRows) {
  const auto xl = controller("launch-control-xl");
  // One row of another control, one of a control in the line, and one for a fader beyond the
  // line's eight.
  Rows rows{row("knob/1/1", "osc/td/a"), row("fader/2", "vibe/next"), row("fader/9", "kept/as/written")};
  // Copied, not bound by reference, because the sections it comes from are a temporary.
  const Line faders = sections(xl, {}, {})[0].lines[0];
  const Rows added = add(rows, faders, "mix/main/channel/#k/gain");
  ASSERT_EQ(added.size(), 11u);
  EXPECT_EQ(added[0], rows[0]);
  EXPECT_EQ(added[1].control, "fader/2");
  // A control that already has a row gets the new one right after it. Those without are appended
  // at the end in order, so fader/1 is at 4 and fader/8 at 10.
  EXPECT_EQ(added[2], row("fader/2", "mix/main/channel/#2/gain"));
  EXPECT_EQ(added[3], rows[2]);
  EXPECT_EQ(added[4], row("fader/1", "mix/main/channel/#1/gain"));
  EXPECT_EQ(added[10], row("fader/8", "mix/main/channel/#8/gain"));

  const Line encoders = sections(controller("midi-fighter-twister"), {}, {})[0].lines[0];
  for (const auto& r : add({}, encoders, "mix/main/channel/#k/gain")) EXPECT_FALSE(r.response);
  const Line mute = sections(xl, {}, {})[2].lines[0];
  for (const auto& r : add({}, mute, "vibe/night")) EXPECT_FALSE(r.response);

  const Line mapped = sections(xl, added, {"fader/1"})[0].lines[1];
  EXPECT_EQ(mapped.title, "Fader 2");
  // `Keep` leaves the response alone, whereas an empty optional would be a value to set. The
  // pattern stays "#k" although the line holds one control.
  const Rows ranged = set(added, mapped, "mix/main/channel/#k/gain", Keep{}, std::optional(Range{0.75F, 0.75F}));
  for (std::size_t i = 0; i < ranged.size(); ++i) {
    if (i == 2) {
      EXPECT_EQ(ranged[i].range, (Range{0.75F, 0.75F}));
      EXPECT_FALSE(ranged[i].response);
    } else {
      EXPECT_EQ(ranged[i], added[i]);
    }
  }
  const Rows panned = retarget(added, faders, "mix/main/channel/#k/gain", "mix/main/channel/#k/pan");
  EXPECT_EQ(panned[4].action, "mix/main/channel/#1/pan");
  EXPECT_EQ(panned[10].action, "mix/main/channel/#8/pan");
  EXPECT_EQ(panned[1], added[1]);
  // Removing the added target gives back the starting rows, in their old order.
  EXPECT_EQ(without(added, faders, "mix/main/channel/#k/gain"), rows);
}

}  // namespace
}  // namespace zelmor::gui::mapping
