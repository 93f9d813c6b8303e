/*
 * Feeds `gestured` scripted frames and compares the edits it appends, written out by `op::debug`,
 * with the expected texts. `run` keeps one list across the frames, so order and bracketing over a
 * whole drag are checked, not just a single call. Labels get a test of their own.
 */
#include "ovanti-zelmor/gui/column/column.hpp"

#include <gtest/gtest.h>

namespace zelmor::gui::column {
namespace {

// Each pair is one frame: what the drag did, and the new gain if the control changed. No gain
// means no edit for that frame, though the drag may still open or close a gesture.
std::vector<std::string> run(const std::vector<std::pair<Drag, std::optional<float>>>& frames) {
  std::vector<op::Op> ops;
  for (const auto& [drag, gain] : frames) {
    std::optional<op::Op> edit;
    if (gain) edit = op::SetGain{"local·mic", *gain};
    gestured(drag, {"gain {}", {"local·mic"}}, edit, ops);
  }
  std::vector<std::string> out;
  for (const auto& op : ops) out.push_back(op::debug(op));
  return out;
}

TEST(Gestured, BracketsADragAndLeavesAClickAlone) {
  // Raw strings, because the debug text carries quotes of its own.
  const std::string begin = R"(GestureBegin("gain local·mic"))";
  const std::string end = "GestureEnd(true)";
  struct Case {
    const char* what;
    std::vector<std::pair<Drag, std::optional<float>>> frames;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases{
      {"three frames, a change in each, the last with the end",
       {{{true, false}, 0.5F}, {{}, 0.6F}, {{false, true}, 0.7F}},
       {begin, R"(SetGain { input: "local·mic", gain: 0.5 })", R"(SetGain { input: "local·mic", gain: 0.6 })",
        R"(SetGain { input: "local·mic", gain: 0.7 })", end}},
      {"a first frame that changes nothing still opens it",
       {{{true, false}, std::nullopt}, {{}, 0.6F}, {{false, true}, std::nullopt}},
       {begin, R"(SetGain { input: "local·mic", gain: 0.6 })", end}},
      {"a drag without any change", {{{true, false}, std::nullopt}, {{false, true}, std::nullopt}}, {begin, end}},
      {"begin and end in one frame", {{{true, true}, 0.25F}}, {begin, R"(SetGain { input: "local·mic", gain: 0.25 })", end}},
      {"a click sets a value alone", {{{}, 0.5F}}, {R"(SetGain { input: "local·mic", gain: 0.5 })"}},
      {"nothing at all", {{{}, std::nullopt}}, {}},
  };
  // `what` names the failing case, since the lists alone do not say which one it is.
  for (const auto& c : cases) EXPECT_EQ(run(c.frames), c.expected) << c.what;
}

TEST(Gestured, LabelsAreFormedFromTheirParts) {
  EXPECT_EQ((Label{"gain {} in {}", {"local·mic", "Monitor"}}.text()), "gain local·mic in Monitor");
  // The second part stays an empty view here and the form never asks for it.
  EXPECT_EQ((Label{"{} amount", {"blur"}}.text()), "blur amount");
}

}  // namespace
}  // namespace zelmor::gui::column
