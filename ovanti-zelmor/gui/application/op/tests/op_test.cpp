/*
 * Checks `Op` against the one list it is declared from, through gtest. `listed()` expands
 * ZELMOR_GUI_OPS into one default edit per kind with its name, shape and field names, so the first
 * test covers a new kind as soon as the list has it. The other tests use hand-picked edits for
 * lookup by kind, moving, the exact debug texts, and what counts as equal. Failed comparisons
 * print edits through `debug`, so a wrong debug text also shows up in the messages of the other
 * tests.
 */
#include "ovanti-zelmor/gui/application/op/op.hpp"

#include <gtest/gtest.h>

#include <set>

namespace zelmor::gui::op {

// gtest finds this by argument-dependent lookup on `Op`, which does not look into the unnamed
// namespace, so it has to stand out here.
void PrintTo(const Op& op, std::ostream* os) { *os << debug(op); }

namespace {

// Sets one field only, so the debug text must show `None` for the other eight.
DestEdit muted() {
  DestEdit edit;
  edit.mute = true;
  return edit;
}

// Each variant of the one list as the test sees it: a default value, its
// name, its shape and its field names.
struct Listed {
  Op value;
  std::string_view name;
  std::string_view shape;
  // Empty for a kind of shape UNIT, exactly one name for ONE, in declared order for NAMED.
  std::vector<std::string_view> fields;
};

std::vector<Listed> listed() {
  std::vector<Listed> out;
// The list's fields are a run of F(...) with no commas between, so the comma comes from here. The
// last one trails, which a braced list allows, and no fields at all gives `{}`.
#define F(type, field) #field,
#define X(Name, shape, field_list) out.push_back(Listed{Name{}, #Name, #shape, {field_list}});
  ZELMOR_GUI_OPS(X)
#undef X
#undef F
  return out;
}

TEST(Op, EveryVariantOfTheListIsEqualToItsCopyAndShowsItsShape) {
  const auto all = listed();
  // An assert, since a wrong count would make the checks by position below meaningless.
  ASSERT_EQ(all.size(), kCount);
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto& l = all[i];
    SCOPED_TRACE(std::string(l.name));
    EXPECT_TRUE(names.insert(l.name).second) << "named twice";
    // With groups of 16, the kind at place 20 sits in group 1 at place 4, and 1 * 16 + 4 must give
    // 20 again.
    EXPECT_EQ(l.value.index(), i) << "declared in the list's order";
    const Op copy = l.value;
    EXPECT_EQ(copy, l.value);
    EXPECT_EQ(name(copy), l.name);
    // Both neighbours hold defaults, so the kind itself has to take part in the comparison.
    if (i > 0) {
      EXPECT_NE(l.value, all[i - 1].value);
    }
    const std::string text = debug(l.value);
    if (l.shape == "UNIT") {
      EXPECT_EQ(text, l.name);
      EXPECT_TRUE(l.fields.empty());
    } else if (l.shape == "ONE") {
      ASSERT_EQ(l.fields.size(), 1u);
      EXPECT_EQ(text.substr(0, l.name.size() + 1), std::string(l.name) + "(");
      EXPECT_EQ(text.back(), ')');
    } else {
      ASSERT_EQ(l.shape, "NAMED");
      ASSERT_FALSE(l.fields.empty());
      EXPECT_EQ(text.substr(0, l.name.size() + 3), std::string(l.name) + " { ");
      EXPECT_TRUE(text.ends_with(" }")) << text;
      // Moves past each name found, so the fields must appear in declared order and not merely
      // somewhere in the text.
      std::size_t at = 0;
      for (const auto field : l.fields) {
        const auto found = text.find(std::string(field) + ": ", at);
        ASSERT_NE(found, std::string::npos) << field << " in " << text;
        at = found + field.size();
      }
    }
  }
}

// The kinds sit in groups; asking across a group's edge must still answer.
TEST(Op, KindsAreFoundInEveryGroupAndAMovedFromEditStaysUsable) {
  Op first = SetInputOffset{"mic", 12};
  const Op last = GestureEnd{};
  ASSERT_NE(get_if<SetInputOffset>(&first), nullptr);
  EXPECT_EQ(get_if<SetInputOffset>(&first)->ms, 12);
  EXPECT_EQ(get_if<GestureEnd>(&first), nullptr);
  EXPECT_TRUE(holds<GestureEnd>(last));
  EXPECT_FALSE(holds<SetInputOffset>(last));
  // The cast picks the const overload; a bare nullptr would fit both pointer overloads and be
  // ambiguous.
  EXPECT_EQ(get_if<SetInputOffset>(static_cast<const Op*>(nullptr)), nullptr);
  EXPECT_THROW((void)get<DeleteTake>(last), std::bad_variant_access);
  get<SetInputOffset>(first).ms = 40;
  EXPECT_EQ(first, Op(SetInputOffset{"mic", 40}));

  Op moved = std::move(first);
  EXPECT_EQ(moved, Op(SetInputOffset{"mic", 40}));
  // The move leaves a fresh first kind behind, not an empty edit, so the index is 0 and assigning
  // to it afterwards works.
  EXPECT_EQ(first.index(), 0u);
  first = last;
  EXPECT_EQ(first, last);
}

TEST(Op, DiagnosticForms) {
  const struct {
    Op op;
    const char* text;
  } cases[] = {
      {ReplayStop{"replay-2"}, "ReplayStop(\"replay-2\")"},
      {RecordStart{}, "RecordStart"},
      {SetGain{"local\u00b7mic", 0.5f}, "SetGain { input: \"local\u00b7mic\", gain: 0.5 }"},
      {SetPanelWidth{std::nullopt}, "SetPanelWidth(None)"},
      {SetPanelWidth{240.0f}, "SetPanelWidth(Some(240.0))"},
      {ReplayStart{"take", AudioRoute::swap}, "ReplayStart { take: \"take\", route: swap }"},
      {SetShaderLevel{"m", "s", "p", std::array{0.0f, 1.0f}, 50},
       "SetShaderLevel { mix: \"m\", slot: \"s\", param: \"p\", range: Some((0.0, 1.0)), smooth_ms: Some(50) }"},
      {Rename{rename::target::Shader{"main", "blur"}, "soft"},
       "Rename { target: Shader { mix: \"main\", slot: \"blur\" }, to: \"soft\" }"},
      {AddVideoOutput{"wall", OutMix{OutMix::Existing{"main"}}, std::nullopt, true, std::nullopt},
       "AddVideoOutput { name: \"wall\", mix: Existing(\"main\"), ndi: None, window: true, display: None }"},
      {OpenGuide{guide::Ask::camera}, "OpenGuide(camera)"},
      {SetList{{"a", "b"}}, "SetList([\"a\", \"b\"])"},
      {UpdateDestination{"td", muted()},
       "UpdateDestination { name: \"td\", edit: DestEdit { target: None, mix: None, send: None, filter: None, "
       "timing: None, modes: None, offset_ms: None, channels: None, mute: Some(true) } }"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug(c.op), c.text);
}

TEST(Op, AbsentIsNotEmptyAndFieldsCount) {
  EXPECT_NE(Op{SetPanelWidth{std::nullopt}}, Op{SetPanelWidth{0.0f}});
  EXPECT_NE((Op{PickVideoMix{"wall", std::nullopt}}), (Op{PickVideoMix{"wall", ""}}));
  EXPECT_NE((Op{SetGain{"a", 0.5f}}), (Op{SetMixGain{"main", "a", 0.5f}}));
  // The field values are the same on both sides; only the kind tells them apart.
  EXPECT_NE((Op{MeshRepublish{"a", "p", 1, "b"}}), (Op{MeshUnpublish{"a", "p", 1, "b"}}));
  DestEdit edit;
  edit.mix = zelmor_api::monitor::MonitorMix::make("cue");
  const Op one = UpdateDestination{"td", edit};
  // `one` took its own copy of the edit, so it still says "cue" after this.
  edit.mix = zelmor_api::monitor::MonitorMix::make("main");
  EXPECT_NE(one, (Op{UpdateDestination{"td", edit}}));
  const Op deep = SetControllerMapping{"pad", {zelmor_api::control::MappingRow{}}, false};
  Op copy = deep;
  // Changes the copy in place; had the two shared one list, the row of `deep` would be gone too.
  op::get<SetControllerMapping>(copy).rows.clear();
  EXPECT_NE(copy, deep) << "a copy owns its lists";
  EXPECT_EQ(op::get<SetControllerMapping>(deep).rows.size(), 1u);
}

}  // namespace
}  // namespace zelmor::gui::op
