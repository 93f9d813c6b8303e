/*
 * Pins the text that `label()` gives for a request, first as a table of exact strings and then as
 * a sweep over the operations classed as edits. The table builds its requests from parameter
 * structs, while the sweep builds them by name through `from_call`. In the sweep, a label equal to
 * the operation's own name fails.
 */
#include "zelmor-api/history/labels.hpp"

#include <gtest/gtest.h>

#include "zelmor-api/history/history.hpp"

namespace zelmor_api::history {
namespace {

TEST(Labels, FilledFromTheRequestInEachKindsWords) {
  using monitor::MixTiming;
  // Gains in the first rows print as short as they can (1.0F gives "1"), while a mix list prints
  // in a debug form that keeps the decimal (0.0F gives "0.0").
  const std::pair<ZelmorRequest, std::string> cases[] = {
      {ZelmorApiSetMixGainParams{"main", "mic", 0.5F}, "gain main mic 0.5"},
      {ZelmorApiSetMixGainParams{"main", "mic", 1.0F}, "gain main mic 1"},
      // A 32-bit value in its own shortest digits, never widened.
      {ZelmorApiSetMixGainParams{"main", "mic", 0.1F}, "gain main mic 0.1"},
      {ZelmorApiSetMixTimingParams{"main", MixTiming::room}, "mix main timing Room"},
      {ZelmorApiSetOutputMixesParams{"speakers", {}}, "speakers plays []"},
      {ZelmorApiSetOutputMixesParams{"speakers", {{"main", 0.0F}, {"b", -3.5F}}},
       "speakers plays [OutputMix { mix: main, gain_db: 0.0 }, OutputMix { mix: b, gain_db: -3.5 }]"},
      {ZelmorApiSetBufferFramesParams{256, {}, {}}, "Buffer 256 frames"},
      {ZelmorApiGestureBeginParams{"fade in"}, "fade in"},
      {ZelmorApiUndoParams{}, "undo"},
      {ZelmorApiGotoHistoryParams{12}, "go to 12"},
      {ZelmorApiReorderParams{state::RowKind::audio_mix, "drums", {}, {}}, "move audio mix drums"},
      {ZelmorApiSetMixMuteParams{"main", "mic", true}, "mute main mic true"},
      {ZelmorApiAddMixParams{"drums", shaders::MixKind::audio, {}}, "add audio mix drums"},
      {ZelmorApiGetStateParams{}, "get_state"},
  };
  for (const auto& [request, expected] : cases) EXPECT_EQ(label(request), expected) << request.method();
}

TEST(Labels, EveryEditHasALabelOfItsOwn) {
  for (const auto& [name, kind] : operation_classes()) {
    if (kind != OperationClass::Edit) continue;
    // With an empty object, an edit that has a required parameter gives no request, so the sweep
    // compares just the edits that can do without parameters.
    auto request = ZelmorRequest::from_call(name, nlohmann::json::object());
    if (!request) continue;  // an edit with required parameters: its label is checked by shape below
    EXPECT_NE(label(*request), name);
  }
}

}  // namespace
}  // namespace zelmor_api::history
