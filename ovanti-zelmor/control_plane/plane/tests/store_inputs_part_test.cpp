// The inputs' part on its own: what a device reading changed, the MIDI
// presence looked at once per change, the engine's live mutes and the
// backend the device operations ask.
#include <gtest/gtest.h>

#include "ovanti-zelmor/audio/audio_dev/devices.hpp"
#include "ovanti-zelmor/control_plane/plane/store_inputs.hpp"

namespace zelmor::plane {
namespace {

namespace st = zelmor_api::state;

// The listed capture devices default to none, so a case that leaves them out compares equal on
// that list.
DeviceReading reading(std::vector<AudioDevice> audio, std::vector<st::InputDevice> inputs,
                      std::vector<inputs::checks::ListedDevice> listed = {}) {
  DeviceReading r;
  r.devices = std::move(listed);
  r.audio = std::move(audio);
  r.input_devices = std::move(inputs);
  return r;
}

TEST(InputsPart, AReadingSaysWhichOfItsListsChangedAndKeepsTheRest) {
  const AudioDevice speakers{"Speakers", "spk-1", true};
  const st::InputDevice mic{"Mic", true, false, 1, "mic-1"};
  // The two flags are what `take` must report for this reading: whether the outputs and whether
  // the input devices differ from those kept.
  struct Case {
    const char* what;
    DeviceReading reading;
    bool audio;
    bool input_devices;
  };
  // Each case reads over the one before it.
  std::vector<Case> cases;
  cases.push_back({"the first reading: both lists", reading({speakers}, {mic}), true, true});
  cases.push_back({"the same devices again", reading({speakers}, {mic}), false, false});
  // The listed devices go from none to one and both flags stay down, as `Taken` is checked for the
  // other two lists only; the loop still finds the new list kept.
  cases.push_back({"only the listed capture devices differ", reading({speakers}, {mic}, {{"Mic", 1}}), false,
                   false});
  // The id stays spk-1 and only the name differs, so a comparison by id alone would miss this
  // change.
  cases.push_back({"a renamed output", reading({{"Desk", "spk-1", true}}, {mic}), true, false});
  // The output keeps the name Desk from the case before; with Speakers here the audio flag would
  // rise too.
  cases.push_back({"the microphone unplugged", reading({{"Desk", "spk-1", true}}, {}), false, true});
  parts::Inputs part;
  EXPECT_FALSE(part.listed());
  EXPECT_FALSE(part.audio());
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The lists are copied before `take`, because the reading is moved into it and can't be
    // compared against afterwards.
    const std::vector<AudioDevice> audio = c.reading.audio;
    const std::vector<st::InputDevice> inputs = c.reading.input_devices;
    const std::vector<inputs::checks::ListedDevice> listed = c.reading.devices;
    const parts::Inputs::Taken taken = part.take(std::move(c.reading));
    EXPECT_EQ(taken.audio, c.audio);
    EXPECT_EQ(taken.input_devices, c.input_devices);
    EXPECT_EQ(part.audio(), audio);
    EXPECT_EQ(part.input_devices(), inputs);
    EXPECT_EQ(part.listed(), listed);
  }
}

TEST(InputsPart, TheDeviceFlagIsRaisedByANewListerAndLoweredByItsTaking) {
  parts::Inputs part;
  EXPECT_FALSE(part.take_changed());
  int read = 0;
  part.list_with(
      [&] {
        ++read;
        return DeviceReading{};
      },
      nullptr);
  // Giving a lister raises the flag, and taking it lowers it, so the second call answers false.
  EXPECT_TRUE(part.take_changed());
  EXPECT_FALSE(part.take_changed());
  // The watch raises the flag the part handed out.
  part.changed()->store(true);
  EXPECT_TRUE(part.take_changed());
  ASSERT_TRUE(part.lister());
  (void)part.lister()();
  // One call by hand gives a count of one, so neither `list_with` nor `take_changed` ran the
  // lister itself.
  EXPECT_EQ(read, 1);
}

TEST(InputsPart, MidiPresenceAndLiveMutesReportOnlyChange) {
  parts::Inputs part;
  EXPECT_TRUE(part.see_midi({0, 0, 0}));  // the first look always looks
  EXPECT_FALSE(part.see_midi({0, 0, 0}));
  EXPECT_TRUE(part.see_midi({1, 0, 0}));
  // Only the third number moved, from 0 to 2, and that is enough to count as a change.
  EXPECT_TRUE(part.see_midi({1, 0, 2}));

  // A new part holds no live mutes, so an empty set is no change, unlike the first MIDI look
  // above.
  EXPECT_FALSE(part.set_live({}));
  EXPECT_EQ(part.live_mute("local·mic"), std::nullopt);
  EXPECT_TRUE(part.set_live({{"local·mic", true}}));
  EXPECT_FALSE(part.set_live({{"local·mic", true}}));
  EXPECT_EQ(part.live_mute("local·mic"), true);
  // A channel the engine did not name has no value, which is not the same as being unmuted.
  EXPECT_EQ(part.live_mute("local·pad"), std::nullopt);
}

TEST(InputsPart, TheRatesBackendIsTheOneGivenElseTheSystemOnlyWhileOutputsPlayOnIt) {
  parts::Inputs part;
  EXPECT_NE(part.input_backend(), nullptr);
  EXPECT_TRUE(part.rates_backend(true));
  const auto none = part.rates_backend(false);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "this hub plays nothing (no audio sender): it uses no audio device");

  // A separate object, so the pointer comparisons below prove that this very backend is handed
  // back.
  auto given = std::make_shared<audio_dev::Real>(audio_dev::Real::process());
  part.set_backend(given);
  EXPECT_EQ(part.input_backend(), given);
  // The same argument was refused above; a backend that was given is used whether or not outputs
  // play.
  ASSERT_TRUE(part.rates_backend(false));
  EXPECT_EQ(*part.rates_backend(false), given);
}

}  // namespace
}  // namespace zelmor::plane
