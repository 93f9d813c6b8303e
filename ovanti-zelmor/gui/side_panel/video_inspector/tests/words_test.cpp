/*
 * Checks the words and edits that the video inspector cuts from plain data, with no window drawn.
 * Small builders make a video row or a mix, the function under test turns it into text, a choice
 * or a slot list, and the result is compared whole, so wording and order count as much as the
 * numbers. Expected strings hold the separator dots and plural endings letter for letter; a change
 * of wording in words.cpp has to be made here too. The cases share no state and can run in any
 * order.
 */
#include "ovanti-zelmor/gui/side_panel/video_inspector/words.hpp"

#include <gtest/gtest.h>

namespace vi = zelmor::gui::video_inspector;
namespace view = zelmor::gui::view;
namespace shaders = zelmor_api::shaders;
namespace video = zelmor_api::video;

namespace {

// The defaults give a row that is open, 8 s long, at 120 BPM and without a start beat, so a case
// changes just the part it is about.
view::VideoRow clip_row(std::optional<std::uint32_t> bars, double length_s = 8) {
  view::VideoRow row;
  row.clip = video::VideoClip{120, bars, std::nullopt};
  row.length_s = length_s;
  return row;
}

// The slots are taken by value and keep the order given, which the move and remove cases rely on.
shaders::VideoMix stage(std::vector<std::pair<std::string, std::string>> slots) {
  shaders::VideoMix mix;
  mix.name = "Stage";
  for (auto& [name, channel] : slots) mix.inputs.push_back({name, channel});
  return mix;
}

// std::get throws if a spec holds another kind than NamedInput, so this also checks that whole
// slots are sent by name.
std::vector<std::string> names(const std::vector<shaders::VideoInputSpec>& specs) {
  std::vector<std::string> out;
  for (const auto& s : specs) out.push_back(std::get<shaders::NamedInput>(s).name);
  return out;
}

}  // namespace

TEST(ClipPosition, CountsBarsAndBeatsFromBeatZeroAndHoldsWhenStopped) {
  // 120 BPM: a beat is 500 ms; beat 0 falls at 1 s on the frame's clock.
  const vi::Clock clock{120, 1'000'000, true};
  // Turns a beat into the frame's time: beat 9.5 is 1,000,000 + 9.5 * 500,000 = 5,750,000 µs.
  const auto at = [&](double beat) { return static_cast<std::uint64_t>(1'000'000 + beat * 500'000); };
  // Two bars of 4 loop every 8 beats, so 9.5 wraps to 1.5: the first bar, and the second beat
  // counted from 1.
  EXPECT_EQ(vi::clip_position(clip_row(2), clock, 4, at(9.5)), "bar 1 of 2 \u00b7 beat 2 of 4");
  EXPECT_EQ(vi::clip_position(clip_row(2), clock, 4, at(6.2)), "bar 2 of 2 \u00b7 beat 3 of 4");
  // Before beat 0 the loop runs backwards into its last bar.
  EXPECT_EQ(vi::clip_position(clip_row(2), clock, 4, 500'000), "bar 2 of 2 \u00b7 beat 4 of 4");
  // Without bars the clip's own length at its BPM: 8 s at 120 is 16 beats.
  EXPECT_EQ(vi::clip_position(clip_row(std::nullopt), clock, 4, at(13)), "bar 4 of 4 \u00b7 beat 2 of 4");
  // A start beat of 1 shifts the loop: 9.5 becomes 8.5, which wraps to 0.5 and is still the first
  // beat.
  auto started = clip_row(2);
  started.clip->start_beat = 1;
  EXPECT_EQ(vi::clip_position(started, clock, 4, at(9.5)), "bar 1 of 2 \u00b7 beat 1 of 4");
  EXPECT_EQ(vi::clip_position(clip_row(2), vi::Clock{120, 0, false}, 4, at(3)), "held: the transport is stopped");
  EXPECT_EQ(vi::clip_position(clip_row(2), std::nullopt, 4, at(3)), std::nullopt);
  // A row without a length gives no position, even though its two bars alone would be enough to
  // work out the loop.
  auto unopened = clip_row(2);
  unopened.length_s.reset();
  EXPECT_EQ(vi::clip_position(unopened, clock, 4, at(3)), std::nullopt);
}

// The clip starts with 2 bars and start beat 4, so a field left alone shows up in the result if it
// gets lost on the way.
TEST(ClipFields, RefuseWhatIsNoNumberOrOutOfRangeAndKeepTheBars) {
  const video::VideoClip clip{120, 2, 4.0};
  struct Case {
    std::optional<std::string> bpm, start;
    vi::ClipEdit want;
  };
  // What an accepted edit looks like: a whole clip to send, the 2 bars untouched, no notice, and
  // the old notice cleared.
  const auto sent = [&](double bpm, std::optional<double> start) {
    return vi::ClipEdit{video::VideoClip{bpm, 2, start}, std::nullopt, true};
  };
  // "1000" is a good number that the clip's own check refuses, while "abc" and "nan" fail earlier,
  // when read. Retyping "120" or "4" changes nothing, so nothing is sent but the notice goes.
  // Start "0" and an emptied start field both remove the start beat. With neither field committed
  // the result is all defaults, and a notice on show stays.
  const Case cases[] = {
      {"1000", {}, {std::nullopt, "a clip's bpm is between 20 and 999, not 1000", false}},
      {"abc", {}, {std::nullopt, "a BPM is a number", false}},
      {"nan", {}, {std::nullopt, "a BPM is a number", false}},
      {"inf", {}, {std::nullopt, "a BPM is a number", false}},
      {"", {}, {std::nullopt, "a BPM is a number", false}},
      {" 128 ", {}, sent(128, 4.0)},
      {"120", {}, {std::nullopt, std::nullopt, true}},
      {{}, "0", sent(120, std::nullopt)},
      {{}, "", sent(120, std::nullopt)},
      {{}, "-inf", {std::nullopt, "a start beat is a number", false}},
      {{}, "2.5", sent(120, 2.5)},
      {{}, "4", {std::nullopt, std::nullopt, true}},
      {{}, {}, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vi::clip_edit(clip, c.bpm, c.start), c.want) << c.bpm.value_or("-") << " " << c.start.value_or("-");
  EXPECT_EQ(vi::plain(120), "120");
  EXPECT_EQ(vi::plain(92.5), "92.5");
  EXPECT_EQ(vi::bpm_label({120, 1, {}}), "BPM \u00b7 loops every 1 bar");
  EXPECT_EQ(vi::bpm_label({120, 4, {}}), "BPM \u00b7 loops every 4 bars");
  EXPECT_EQ(vi::bpm_label({120, {}, {}}), "BPM \u00b7 loops at its end");
}

TEST(FormatChoices, OneLabelPerHeightAndRateFourAtMostFollowingTheWant) {
  const auto labels = [](const std::vector<vi::FormatChoice>& c) {
    std::vector<std::string> out;
    for (const auto& x : c) out.push_back(x.label);
    return out;
  };
  // 29.97 rounds to 30, so both formats would read 720p30 and the second is dropped.
  EXPECT_EQ(labels(vi::format_choices({{1280, 720, 29.97f}, {1280, 720, 30}})),
            (std::vector<std::string>{"Own", "720p30"}));
  // "Own" counts towards the four, so three of the five formats get in, in the order the source
  // lists them.
  const auto five = vi::format_choices({{1920, 1080, 30}, {1280, 720, 60}, {1280, 720, 30}, {640, 480, 30}, {320, 240, 15}});
  EXPECT_EQ(labels(five), (std::vector<std::string>{"Own", "1080p30", "720p60", "720p30"}));
  EXPECT_EQ(vi::chosen_format(five, {}), 0u);
  // Index 2 counts "Own" as 0 and 1080p30 as 1. The rate has to match exactly: 59.94 picks
  // nothing, although it would round to the same label, and neither does a want with just a width.
  EXPECT_EQ(vi::chosen_format(five, {1280, 720, 60.0f}), 2u);
  EXPECT_EQ(vi::chosen_format(five, {1280, 720, 59.94f}), std::nullopt);
  EXPECT_EQ(vi::chosen_format(five, {1280, std::nullopt, std::nullopt}), std::nullopt);
  EXPECT_EQ(vi::format_words({1280, 720, 29.97f}), "1280\u00d7720 \u00b7 30 fps");
}

TEST(VideoMixWords, DetailAudioChoicesAndTheClipboard) {
  auto mix = stage({{"cam", "local\u00b7cam"}, {"desk", "local\u00b7desk"}});
  mix.shaders.resize(3);
  mix.audio = "main";
  EXPECT_EQ(vi::detail(mix), "Video mix \u00b7 2 inputs \u00b7 3 shaders \u00b7 hears main");
  EXPECT_EQ(vi::detail(stage({})), "Video mix \u00b7 0 inputs");
  // An audio name that is set but empty reads "hears nothing"; the mix above with no audio set
  // says nothing about hearing.
  auto deaf = stage({{"cam", "local\u00b7cam"}});
  deaf.audio = "";
  EXPECT_EQ(vi::detail(deaf), "Video mix \u00b7 1 input \u00b7 hears nothing");

  view::View v;
  v.mix_rows = {{"main", {}, 0, {}}, {"band", {}, 0, {}}, {"replays", {}, 0, {}}};
  using Choices = std::vector<std::pair<std::string, std::string>>;
  // "main" is in the rows too but is listed once, and "replays" is not offered. The mix's own
  // choice is added at the end when the rows lack it, as for "Nothing" and "choir", so the current
  // value can be shown.
  EXPECT_EQ(vi::audio_choices(stage({}), v), (Choices{{"main", "Main"}, {"band", "band"}}));
  EXPECT_EQ(vi::audio_choices(deaf, v), (Choices{{"main", "Main"}, {"band", "band"}, {"", "Nothing"}}));
  auto gone = stage({});
  gone.audio = "choir";
  EXPECT_EQ(vi::audio_choices(gone, v).back(), (std::pair<std::string, std::string>{"choir", "choir"}));

  EXPECT_EQ(vi::clipboard_note(std::nullopt),
            "Its shaders, drives and controls, to paste on any mix (Ctrl+C, Ctrl+V).");
  shaders::Clipboard board{shaders::CopiedStack{"slow", "wall", 1, 0, 2, {"xl", "pads"}}};
  EXPECT_EQ(vi::clipboard_note(board), "On the clipboard: 1 shader from wall in slow \u00b7 a paste takes 2 controls "
                                       "on xl, pads. Paste stack replaces this mix\u2019s shaders.");
}

TEST(VideoMixSlots, MoveRemoveAndRenameSendTheWholeList) {
  const auto mix = stage({{"a", "local\u00b7a"}, {"b", "local\u00b7b"}, {"cam", "local\u00b7cam"}});
  using Names = std::vector<std::string>;
  // Slot 0 moved down lands at 1. The third and fourth calls push past either end and leave the
  // order as it was.
  EXPECT_EQ(names(vi::moved(mix, 0, +1)), (Names{"b", "a", "cam"}));
  EXPECT_EQ(names(vi::moved(mix, 2, -1)), (Names{"a", "cam", "b"}));
  EXPECT_EQ(names(vi::moved(mix, 0, -1)), (Names{"a", "b", "cam"}));
  EXPECT_EQ(names(vi::moved(mix, 2, +1)), (Names{"a", "b", "cam"}));
  EXPECT_EQ(names(vi::without(mix, 1)), (Names{"a", "cam"}));
  // The channel has to travel with its name, or the input would end up showing another source.
  EXPECT_EQ(std::get<shaders::NamedInput>(vi::moved(mix, 0, 1)[1]).channel, "local\u00b7a");
  EXPECT_EQ(names(*vi::renamed(mix, 1, "  wide ")), (Names{"a", "wide", "cam"}));
  EXPECT_EQ(vi::renamed(mix, 0, "cam").error(), "Stage has an input cam already");
  EXPECT_EQ(vi::renamed(mix, 0, "   ").error(), "an input needs a name");
  // A slot may be given the name it already has; the clash is looked for among the other slots.
  EXPECT_EQ(names(*vi::renamed(mix, 2, "cam")), (Names{"a", "b", "cam"}));
}

TEST(VideoMixCard, HeightsAndRenderTimes) {
  // Three slots give 48 + 34 + 6 + 3 * 26 = 166. No slots count as one row, 88 + 26 = 114, and a
  // folded card ignores the count.
  EXPECT_EQ(vi::card_height(false, 3), 166);
  EXPECT_EQ(vi::card_height(false, 0), 114);
  EXPECT_EQ(vi::card_height(true, 3), 48);
  EXPECT_EQ(vi::render_words({16.7f, true}), (std::pair<std::string, bool>{"16.70 ms", true}));
  EXPECT_EQ(vi::render_words({16.6f, false}), (std::pair<std::string, bool>{"16.60 ms CPU", false}));
}
