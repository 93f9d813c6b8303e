#include "ovanti-zelmor/gui/control/control_tab/control_tab.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tests/headless.hpp"

namespace zelmor::gui::control_tab {
namespace {

ControllerInfo controller(std::string name, bool connected, std::size_t actions = 0) {
  ControllerInfo c;
  c.name = std::move(name);
  c.model = "launch-control-xl";
  c.connected = connected;
  zelmor_api::control::ControlLive knob;
  knob.control = "knob/1/1";
  knob.actions.assign(actions, "mix/main/channel/#1/gain");
  c.controls.push_back(knob);
  return c;
}

ControllerMapping mapping_of(std::string name, std::size_t rows) {
  ControllerMapping m;
  m.controller = std::move(name);
  m.rows.resize(rows);
  return m;
}

template <class T>
std::vector<std::string> asked(const std::vector<op::Op>& ops) {
  std::vector<std::string> out;
  for (const auto& o : ops)
    if (const auto* v = op::get_if<T>(&o)) out.push_back(v->value);
  return out;
}

TEST(Chosen, FallsBackToTheFirstAndStaysThroughAReplug) {
  MappingUi m;
  std::vector<ControllerInfo> list{controller("a", true), controller("b", true)};
  EXPECT_EQ(chosen({}, m), nullptr);
  EXPECT_EQ(chosen(list, m)->name, "a");
  m.show("b");
  EXPECT_EQ(chosen(list, m)->name, "b");
  list[1].connected = false;  // unplugged, same name
  EXPECT_EQ(chosen(list, m)->name, "b");
  list.pop_back();  // gone
  EXPECT_EQ(chosen(list, m)->name, "a");
  list.push_back(controller("b", true));  // back again
  EXPECT_EQ(chosen(list, m)->name, "b");
}

TEST(Poll, AsksForTheMappingEveryTenthUntilItCameThenEverySecond) {
  Control c;
  const std::vector<ControllerInfo> list{controller("xl", true)};
  std::vector<op::Op> ops;
  std::optional<ControllerMapping> none;
  const std::optional<ControllerMapping> own = mapping_of("xl", 3);
  poll(c, list, none, 1'000'000, ops);
  EXPECT_EQ(asked<op::GetControllerMapping>(ops), std::vector<std::string>{"xl"});
  EXPECT_EQ(std::count_if(ops.begin(), ops.end(), [](const auto& o) { return op::holds<op::ListPads>(o); }),
            1);
  ops.clear();
  poll(c, list, none, 1'099'999, ops);
  EXPECT_TRUE(asked<op::GetControllerMapping>(ops).empty());
  poll(c, list, none, 1'100'000, ops);
  EXPECT_EQ(asked<op::GetControllerMapping>(ops).size(), 1u);
  ops.clear();
  poll(c, list, own, 1'200'000, ops);
  poll(c, list, own, 2'099'999, ops);
  EXPECT_TRUE(asked<op::GetControllerMapping>(ops).empty());
  poll(c, list, own, 2'100'000, ops);
  EXPECT_EQ(asked<op::GetControllerMapping>(ops).size(), 1u);
  // The three lists go together, every two seconds.
  const auto lists = std::count_if(ops.begin(), ops.end(), [](const auto& o) {
    return op::holds<op::ListActions>(o) || op::holds<op::ListMidiInputs>(o);
  });
  EXPECT_EQ(lists, 0);
  poll(c, list, own, 3'000'000, ops);
  EXPECT_EQ(std::count_if(ops.begin(), ops.end(),
                          [](const auto& o) { return op::holds<op::ListMidiInputs>(o); }),
            1);
}

TEST(Status, CountsProblemsAndUnplugged) {
  const std::optional<ControllerMapping> none;
  const std::optional<ControllerMapping> three = mapping_of("c", 3);
  ControllerInfo broken = controller("c", true, 2);
  broken.problem = "two controls share knob-1";
  const struct {
    ControllerInfo c;
    const std::optional<ControllerMapping>& m;
    std::string words;
    bool problem;
  } cases[] = {
      {controller("c", true, 1), none, "1 mapping", false},
      {controller("c", true, 0), none, "0 mappings", false},
      {controller("c", true, 1), three, "3 mappings", false},
      {controller("c", false, 1), three, "unplugged · 3 mappings", false},
      {controller("c", false, 1), none, "unplugged", false},
      {broken, three, "two controls share knob-1", true},
  };
  for (const auto& c : cases) {
    const Status s = status(c.c, c.m);
    EXPECT_EQ(s.words, c.words);
    EXPECT_EQ(s.problem, c.problem);
  }
}

TEST(Available, PortsNotAddedAreOffered) {
  zelmor_api::state::MidiInputs midi{{{"Keys", "Keys MIDI 1", false, false}, {"XL", "XL", true, true}}};
  zelmor_api::state::PadList pads{{{"Pad", "pad0", false, false}}};
  const auto found = candidates(midi, pads);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].key, "midi:Keys MIDI 1");
  EXPECT_EQ(found[1].kind, AddKind::gamepad);
  // A row adds by the name the hub keeps the port or pad by.
  EXPECT_EQ(found[0].id, "Keys");
  EXPECT_EQ(found[1].id, "Pad");
}

class TabFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    view::ChannelRow midi;
    midi.id = "fake-midi";
    view_.channels.push_back(midi);
    view::ChannelRow osc;
    osc.id = "drums";
    view_.channels.push_back(osc);
  }
  Clicked frame(ImVec2 mouse, bool down) {
    Clicked c;
    headless_.frame(mouse, down, [&] {
      kit::Tips tips;
      const frame::Frame f{{{0, 0}, {1200, 700}}, view_, {}, live_, now_ += 16'000, pending_, tips};
      const Heard heard{controllers_, mapping_, midi_, pads_, actions_, problem_, refusal_};
      c = body(control_, f, heard, tab_);
    });
    return c;
  }
  Clicked click(kit::Rect r) {
    const kit::Point at = r.centre();
    frame({at.x, at.y}, false);
    frame({at.x, at.y}, true);
    return frame({at.x, at.y}, false);
  }
  view::View view_;
  reading::Readings live_;
  std::uint64_t now_ = 1'000'000;
  std::vector<op::Op> pending_;
  std::vector<ControllerInfo> controllers_;
  std::optional<ControllerMapping> mapping_;
  zelmor_api::state::MidiInputs midi_;
  zelmor_api::state::PadList pads_;
  zelmor_api::control::ActionList actions_;
  std::optional<std::string> problem_;
  std::optional<std::string> refusal_;
  Control control_;
  frame::Tab tab_ = frame::Tab::control;
  kit::testing::Headless headless_{ImVec2(1200, 700)};
};

TEST_F(TabFrame, AnInputRowLeadsToTheMixTabWithItSelected) {
  frame({0, 0}, false);
  ASSERT_EQ(control_.input_rows.size(), 1u);
  EXPECT_EQ(control_.input_rows[0].first, "fake-midi");
  EXPECT_FLOAT_EQ(control_.input_rows[0].second.min.y, 48 + 12 + 22);
  const Clicked c = click(control_.input_rows[0].second);
  EXPECT_EQ(tab_, frame::Tab::mix);
  EXPECT_EQ(c.input, "fake-midi");
}

TEST_F(TabFrame, ClickingAControllerChoosesItAndAddLeadsToTheAddSheet) {
  controllers_ = {controller("a", true), controller("b", false)};
  frame({0, 0}, false);
  ASSERT_EQ(control_.controller_rows.size(), 2u);
  EXPECT_FLOAT_EQ(control_.controller_rows[1].second.min.y, 48 + 58);
  click(control_.controller_rows[1].second);
  EXPECT_EQ(control_.mapping.controller, "b");
  EXPECT_EQ(tab_, frame::Tab::control);
  const Clicked c = click(control_.add_controller_rect);
  EXPECT_TRUE(c.open_add);
  EXPECT_EQ(tab_, frame::Tab::mix);
}

}  // namespace
}  // namespace zelmor::gui::control_tab
