/*
 * Tests the layouts, the two surfaces and the drawing's rules on small hand-made inputs. Many
 * checks pick controls by index, so they depend on the order in which lcxl() and twister() append
 * them. The drawing tests use a surface with fixed answers per label, which lets them set times
 * exactly, and the last one draws a headless frame and reads back the texts it recorded.
 */
#include <gtest/gtest.h>

#include "ovanti-base/json.hpp"

#include "ovanti-zelmor/gui/control/picture/draw.hpp"
#include "ovanti-zelmor/gui/control/picture/model.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tests/headless.hpp"

namespace zelmor::gui::picture {
namespace {

using zelmor_api::control::ControlLive;
using K = midi::Message::Kind;

// Defaults describe a control at rest: nothing mapped, not moving, no value known.
ControlLive live(std::string path, std::string kind, std::vector<std::string> actions = {}, bool moving = false,
                 std::optional<float> value = std::nullopt) {
  ControlLive c;
  c.control = std::move(path);
  c.kind = std::move(kind);
  c.actions = std::move(actions);
  c.moving = moving;
  c.value = value;
  return c;
}

TEST(Known, ByTheDeviceNameWhateverItsCase) {
  const struct {
    const char* name;
    const char* model;
  } cases[] = {{"Launch Control XL", "launch-control-xl"}, {"my LCXL port", "launch-control-xl"},
               {"Launch Control XL3", nullptr},            {"launch control xl 3", nullptr},
               {"Midi Fighter Twister", "midi-fighter-twister"}, {"twister (mft)", "midi-fighter-twister"},
               {"Twister", nullptr},                       {"keys", nullptr}};
  for (const auto& c : cases) {
    const auto l = known(c.name);
    // A null model stands for "not recognised"; both sides then become the empty string.
    EXPECT_EQ(l ? l->model : "", c.model ? c.model : "") << c.name;
  }
  const Layout xl = lcxl();
  // 24 knobs, 8 faders, 16 buttons and 2 arrows.
  EXPECT_EQ(xl.controls.size(), 50u);
  EXPECT_EQ(xl.controls[24].path, "fader/1");
  EXPECT_EQ(xl.controls[24].midi, (Midi{Midi::Kind::cc, 77}));
  // 24 knobs and 8 faders come first, so 36 is the fifth mute, the first after the jump in note
  // numbers from 44 to 57.
  EXPECT_EQ(xl.controls[36].label, "Mute 5");
  EXPECT_EQ(xl.controls[36].midi, (Midi{Midi::Kind::note, 57}));
  const Layout mft = twister();
  // 64 encoders, 64 pushes and 6 side buttons.
  EXPECT_EQ(mft.controls.size(), 134u);
  EXPECT_EQ(mft.controls[17].label, "Encoder 2 \u00b7 bank 2");
  EXPECT_EQ(mft.controls[17].path, "encoder/2/1/2");
}

TEST(Generic, PlacesWhatItCanAndNoHugeNumber) {
  ControllerInfo c;
  c.model = "osc-desk";
  // The ten entries also set the column limit to 10; with fewer than eight, "button/5/8" would no
  // longer be placed.
  c.controls = {live("fader/1", "fader"),          live("fader/4", "fader"),      live("knob/2/3", "knob"),
                live("button/5/8", "button"),      live("knob/0/1", "knob"),      live("knob/+2/2", "knob"),
                live("fader/4000000000", "fader"), live("fader/up", "fader"),     live("pad/page-up", "button"),
                live("x/down", "fader")};
  const auto l = of_controller(c);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->columns, 8u);
  // "2" and "+2" parse to the same number and share one row; "knob/0/1" is refused, since rows
  // count from 1.
  EXPECT_EQ(l->knob_rows, (std::vector<std::string>{"Row 2"}));
  EXPECT_EQ(l->button_rows, (std::vector<std::string>{"Row 5"}));
  std::vector<std::string> labels;
  for (const auto& control : l->controls) labels.push_back(control.label);
  // Record order, not grid order: "Knob 2·2" follows the button because its path comes later.
  // "fader/up" is absent, while "x/down" counts as an arrow.
  EXPECT_EQ(labels, (std::vector<std::string>{"F1", "F4", "Knob 2\u00b73", "Button 5\u00b78", "Knob 2\u00b72", "Up",
                                              "Down"}));

  // A column past the record's own count of controls, or past 64, is not placed.
  ControllerInfo wide;
  wide.controls = {live("fader/1", "fader"), live("fader/64", "fader")};
  // 64 itself passes as a number, but two controls allow only two columns, so "fader/1" alone
  // remains.
  EXPECT_EQ(of_controller(wide)->columns, 1u);
  ControllerInfo arrows;
  arrows.controls = {live("button/up", "button"), live("button/down", "button")};
  EXPECT_FALSE(of_controller(arrows));
}

TEST(Plane, SaysWhatEachControlDrives) {
  const std::vector<ActionInfo> catalogue{{"mix/main/channel/keys/gain", {}, "Keys gain"}};
  EXPECT_EQ(mapping_of({"mix/main/channel/keys/gain"}, catalogue), (Mapping{"Keys gain", "keys", "Gain"}));
  EXPECT_EQ(mapping_of({"mix/main/channel/keys"}, {}), (Mapping{"mix/main/channel/keys", "keys", "Keys"}));
  // The first action gives label and word; the two after it only add "+2".
  EXPECT_EQ(mapping_of({"osc/td/a", "vibe/x", "vibe/y"}, {}), (Mapping{"osc/td/a +2", std::nullopt, "Send"}));

  ControllerInfo c;
  c.controls = {live("fader/3", "fader", {"vibe/night"}, true, 1.0f), live("fader/4", "fader", {}, false, 0.5f)};
  const FromPlane plane = FromPlane::of(c, {}, 77);
  const Layout xl = lcxl();
  // Index 26 is F3, whose path "fader/3" equals the record's, and that is what the plane looks up.
  const Control& f3 = xl.controls[26];
  const Control& f4 = xl.controls[27];
  EXPECT_EQ(plane.changed_us(f3), 77u);
  // At rest: the value is known, but there is no change time.
  EXPECT_EQ(plane.changed_us(f4), std::nullopt);
  EXPECT_EQ(plane.value(f4), 0.5f);
  ASSERT_NE(plane.mapping(f3), nullptr);
  EXPECT_EQ(plane.mapping(f3)->label, "vibe/night");
  EXPECT_EQ(plane.mapping(f4), nullptr);
}

TEST(History, NotesAndControllersAnswerFromTheInputsHistory) {
  midi::History h;
  const std::map<std::string, Mapping, std::less<>> none;
  // s keeps references to h and to the empty map, so both are named objects, and the pushes below
  // show through without building s again.
  const FromHistory s(h, none);
  const Layout xl = lcxl();
  const Control& mute1 = xl.controls[32];  // note 41
  const Control& f1 = xl.controls[24];     // cc 77
  EXPECT_EQ(s.value(mute1), std::nullopt);
  h.push({8, K::note_on, 41, 0.75f}, 10);
  EXPECT_EQ(s.value(mute1), 0.75f);
  EXPECT_EQ(s.changed_us(mute1), 10u);
  h.push({8, K::note_off, 41, 0}, 20);
  // Released reads as 0, whereas before the first press the same control had no value.
  EXPECT_EQ(s.value(mute1), 0.0f);
  EXPECT_EQ(s.changed_us(mute1), 20u);
  h.push({8, K::cc, 77, 0.5f}, 30);
  EXPECT_EQ(s.value(f1), 0.5f);
  EXPECT_EQ(s.changed_us(f1), 30u);
}

// A surface of fixed answers by label.
struct Fixed final : Surface {
  // Position and change time by label; a label missing here answers none to both.
  std::map<std::string, std::pair<float, std::uint64_t>> at;
  std::map<std::string, Mapping> maps;
  std::optional<float> value(const Control& c) const override {
    const auto it = at.find(c.label);
    return it == at.end() ? std::nullopt : std::optional(it->second.first);
  }
  std::optional<std::uint64_t> changed_us(const Control& c) const override {
    const auto it = at.find(c.label);
    return it == at.end() ? std::nullopt : std::optional(it->second.second);
  }
  const Mapping* mapping(const Control& c) const override {
    const auto it = maps.find(c.label);
    return it == maps.end() ? nullptr : &it->second;
  }
};

TEST(Drawing, RecencyBanksAndTheFooter) {
  EXPECT_TRUE(recent(400'001, 1'000'000));
  // Exactly 0.6 s old is already too old, one microsecond less is not; a change later than now
  // does not count either.
  EXPECT_FALSE(recent(400'000, 1'000'000));
  EXPECT_FALSE(recent(1'000'001, 1'000'000));
  EXPECT_EQ(footer_value(1.0f), 127);
  // 0.5 · 127 is 63.5, which rounds up to 64.
  EXPECT_EQ(footer_value(0.5f), 64);

  const Layout mft = twister();
  Fixed s;
  EXPECT_EQ(active_bank(mft, s, 100), 0u);
  s.at["Encoder 3 \u00b7 bank 3"] = {0.5f, 50};
  s.at["Left 1"] = {1.0f, 90};
  s.at["Encoder 1"] = {0.5f, 200};  // in the future
  // "Left 1" moved later, at 90, but is a side button, and "Encoder 1" lies after now, so the
  // change at 50 decides: bank 3, index 2.
  EXPECT_EQ(active_bank(mft, s, 100), 2u);

  // Two controls moved together: the earlier in the layout leads.
  const Layout xl = lcxl();
  Fixed f;
  f.at["F3"] = {1.0f, 1'000};
  f.at["Send A 1"] = {0.5f, 1'000};
  f.maps["F3"] = {"Keys gain", "keys", "Gain"};
  const auto order = footer_order(xl, f, 1'000);
  ASSERT_EQ(order.size(), 2u);
  // "Send A 1" is at index 0 of the layout, F3 at 26.
  EXPECT_EQ(order[0]->label, "Send A 1");

  // Now the newer of the two, so F3 leads the footer with its mapping and value, and "Send A 1",
  // which has no mapping, comes after it.
  f.at["F3"] = {1.0f, 2'000};
  kit::testing::Headless ui(ImVec2(800, 600));
  std::vector<std::string> texts;
  ui.frame(ImVec2(-1, -1), false, [&] {
    // now_us equals F3's change time, so F3 counts as just moved; its position of 1.0 is the "127"
    // expected below.
    surface(ImGui::GetWindowDrawList(), {{0, 0}, {700, 430}}, xl, f, 2'000, {0, 700, 430}, kit::Palette{});
    const auto marks = nlohmann::json::parse(kit::marks::line());
    for (const auto& t : marks["texts"]) texts.push_back(t["text"]);
  });
  for (const char* want : {"F3", "\u2192", "Keys gain", "127", "Send A 1 \u2192 not mapped", "keys", "Select"})
    EXPECT_NE(std::find(texts.begin(), texts.end(), want), texts.end()) << want;
}

}  // namespace
}  // namespace zelmor::gui::picture
