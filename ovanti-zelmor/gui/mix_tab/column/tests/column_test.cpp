/*
 * Checks drag bracketing, label forming and row landing as plain calls, with no window or pointer.
 * Drags are played as lists of frames whose ops gather in one vector, so the expected text shows
 * the whole gesture in order; landings are checked against three fixed rows.
 */
#include "ovanti-zelmor/gui/mix_tab/column/column.hpp"

#include <gtest/gtest.h>

namespace zelmor::gui::column {
namespace {

// Each frame pairs what the drag did with the gain it set, if any. An empty Drag stands for a
// frame in mid-drag or for a click, as gestured treats the two alike.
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
  const std::string begin = R"(GestureBegin("gain local·mic"))";
  const std::string end = "GestureEnd(true)";
  struct Case {
    const char* what;
    std::vector<std::pair<Drag, std::optional<float>>> frames;
    std::vector<std::string> expected;
  };
  // The begin and the end depend on the drag alone, so they appear even when no gain changed. When
  // all come in one frame, the edit must still lie between them.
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
  for (const auto& c : cases) EXPECT_EQ(run(c.frames), c.expected) << c.what;
}

TEST(Gestured, LabelsAreFormedFromTheirParts) {
  EXPECT_EQ((Label{"gain {} in {}", {"local·mic", "Monitor"}}.text()), "gain local·mic in Monitor");
  // The second part is left empty and goes unused, as the form has one placeholder.
  EXPECT_EQ((Label{"{} amount", {"blur"}}.text()), "blur amount");
}

TEST(Landing, BeforeTheFirstRowWhoseCentreIsBelowThePointerOrAtTheEnd) {
  // The centres are 20, 70 and 120. A pointer at 60 is past the first and above the second, so it
  // lands before "b"; at 80 it lands before "c", and at 130 or 200 at the end.
  const std::vector<Candidate> rows{{"a", 0, 40}, {"b", 50, 90}, {"c", 100, 140}};
  // "a" is at index 0, so landing at 0 or 1 leaves it in place, while 2 or 3 moves it. "gone" is
  // not among the rows: it gets a place but never a move.
  const struct {
    const char* held;
    float y;
    std::optional<std::string> before;
    bool moves;
  } cases[] = {
      {"a", 200, std::nullopt, true},  // the first of three dropped last
      {"a", 10, "a", false},           // on its own place
      {"a", 60, "b", false},           // before the row that already follows it
      {"a", 80, "c", true},
      {"c", 130, std::nullopt, false},  // already last
      {"c", -5, "a", true},
      {"gone", 60, "b", false},
  };
  for (const auto& c : cases) {
    // Names the held row and the pointer's height when a case fails, since the cases carry no
    // description.
    SCOPED_TRACE(std::string(c.held) + " at " + std::to_string(c.y));
    const Landing l = landing(rows, c.held, c.y);
    EXPECT_EQ(l.before, c.before);
    EXPECT_EQ(l.moves, c.moves);
  }
}

}  // namespace
}  // namespace zelmor::gui::column
