/*
 * Checks the device helpers on a simulated system: nominal rates, lists, following a renamed
 * device, choosing and playing an output, sharing a device's buffer size, and the sinks. Most
 * expectations are exact texts or numbers, so a change of wording or rounding shows here.
 * `FakeSetter` stands in for the device in the buffer tests, so they can count how often a size is
 * really set. The playing test does use a running stream, and waits for its callback with a time
 * limit.
 */
#include "ovanti-zelmor/audio/audio_dev/devices.hpp"

#include <gtest/gtest.h>

#include <map>

#include "ovanti-zelmor/audio/audio_dev/io_buffers.hpp"
#include "ovanti-zelmor/audio/audio_dev/outputs.hpp"
#include "ovanti-zelmor/audio/audio_dev/sinks.hpp"
#include "platform/audio/simulated.hpp"

namespace zelmor::audio_dev {
namespace {

using namespace std::chrono_literals;
namespace pa = ovanti_platform::audio;

TEST(Devices, RateTextsAndNominalRates) {
  EXPECT_EQ(khz(48000), "48 kHz");
  EXPECT_EQ(khz(44100), "44.1 kHz");
  EXPECT_EQ(khz(22050), "22.05 kHz");

  pa::SimulatedSystem sys;
  sys.plug(pa::sim_device("a", "Interface"));
  pa::SimDevice stuck = pa::sim_device("b", "Stuck");
  // This device keeps its rate when asked to change, so the call has to notice by itself that
  // nothing happened.
  stuck.rate_stuck = true;
  sys.plug(stuck);
  EXPECT_EQ(set_nominal_rate(sys, "Interface", 88200).error(), "it runs at 44.1 kHz–48 kHz, 96 kHz only");
  EXPECT_TRUE(set_nominal_rate(sys, "Interface", 44100));
  EXPECT_EQ(pa::find(sys.devices(), "a")->rate, 44100u);
  // The 60 ms is the time allowed for the new rate to show; the error then names both the asked
  // and the running rate.
  EXPECT_EQ(set_nominal_rate(sys, "Stuck", 44100, 60ms).error(),
            "asked for 44.1 kHz, it still runs at 48 kHz");
  EXPECT_EQ(set_nominal_rate(sys, "Gone", 48000).error(), "not plugged in");
}

TEST(Devices, ListsMergeAndOrderInputsFirst) {
  pa::SimulatedSystem sys;
  sys.plug(pa::sim_device("out-1", "Speakers", 0, 2));
  sys.plug(pa::sim_device("mic-1", "Mic", 1, 0));
  sys.set_default(pa::Direction::Output, "out-1");
  // `list` keeps the order of plugging, speakers first, while `input_devices` puts the microphone
  // ahead of the output.
  const auto devices = list(sys);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0], (DeviceInfo{"Speakers", "out-1", 48000, 0, 2, true}));
  EXPECT_EQ(input_devices(devices), (std::vector<InputDevice>{{"Mic", true, false, 1, "mic-1"},
                                                              {"Speakers", false, true, 2, "out-1"}}));
  // One buffer of 512 frames at 48 kHz, 10,666,666 ns after the integer division.
  EXPECT_EQ(latency(sys, "Speakers"), std::chrono::nanoseconds(512ull * 1'000'000'000 / 48000));
  EXPECT_EQ(latency(sys, "Nope"), std::nullopt);

  sys.change("mic-1", [](pa::SimDevice& d) { d.info.holder_pid = 42, d.info.holder_name = "arecord"; });
  EXPECT_EQ(held_by(sys, "Mic", 7), "arecord (pid 42)");
  // The holder is not reported when its pid is the one passed in, so a process does not see itself
  // as a stranger.
  EXPECT_EQ(held_by(sys, "Mic", 42), std::nullopt);
}

TEST(Devices, FollowingAcrossRenames) {
  const std::vector<DeviceInfo> devices{{"New Name", "uid-1", {}, 2, 0, false},
                                        {"Plain", "", {}, 2, 0, false},
                                        {"Known", "uid-2", {}, 0, 2, false}};
  using K = Followed::Kind;
  // The saved id is found under another name, so the new name is the answer.
  EXPECT_EQ(follow("Old Name", "uid-1", devices), (Followed{K::Renamed, "New Name"}));
  // An id that no listed device has changes nothing, and neither does one whose device still has
  // the saved name.
  EXPECT_EQ(follow("Old Name", "uid-9", devices), Followed{});
  EXPECT_EQ(follow("Known", "uid-2", devices), Followed{});
  // Without a saved id the name is looked up to learn one; this device's id is empty, so there is
  // nothing to learn.
  EXPECT_EQ(follow("Plain", std::nullopt, devices), Followed{});
  EXPECT_EQ(follow("Known", std::nullopt, devices), (Followed{K::Identified, "uid-2"}));
  EXPECT_EQ(follow_output("   ", std::nullopt, devices), Followed{});
  // An output name is trimmed and may be a part in another case: " know " finds "Known" and yields
  // its id.
  EXPECT_EQ(follow_output(" know ", std::nullopt, devices), (Followed{K::Identified, "uid-2"}));
}

TEST(Outputs, PickChannelsAndLoopbacks) {
  const std::vector<std::string> names{"MacBook Pro Speakers", "External Headphones", "Speakers"};
  // A part of a name is enough, in any case, as long as one output alone contains it.
  EXPECT_EQ(pick({"MacBook Pro Speakers", "External Headphones"}, "speakers").value(),
            std::optional<std::string>("MacBook Pro Speakers"));
  // An exact name wins although "MacBook Pro Speakers" contains it too; in lower case neither is
  // exact, and the two matches are an error.
  EXPECT_EQ(pick(names, "Speakers").value(), std::optional<std::string>("Speakers"));
  EXPECT_EQ(pick(names, "speakers").error(),
            "\"speakers\" matches several audio outputs: MacBook Pro Speakers, Speakers");
  EXPECT_EQ(pick(names, "  Desk  ").error(), "Desk isn't plugged in");
  // Blanks alone count as empty, which gives no name: the default output.
  EXPECT_EQ(pick(names, " ").value(), std::optional<std::string>());

  EXPECT_EQ(check_channels({}, 2), "name one channel or two");
  EXPECT_EQ(check_channels({1, 2, 3}, 8),
            "[1, 2, 3] is more than two: an output plays a mix's left and right, or the two summed on one");
  EXPECT_EQ(check_channels({0, 0}, 2), "[0, 0] names channel 0 twice");
  EXPECT_EQ(check_channels({0}, 2), "channel 0: channels count from 1");
  EXPECT_EQ(check_channels({3}, 2), "channel 3: the device has 2");
  // With the device's channel count unknown, the upper limit can't be checked and channel 3
  // passes.
  EXPECT_EQ(check_channels({3}, std::nullopt), std::nullopt);

  EXPECT_TRUE(is_loopback("My VIRTUAL cable", {}));
  // A name counts as a loopback when the given list holds it, even if the name itself gives no
  // hint.
  EXPECT_TRUE(is_loopback("Agg", {"Agg"}));
  EXPECT_FALSE(is_loopback("Speakers", {"Agg"}));

  const std::vector<Device> devices{{"Mic", true, false, false}, {"Speakers", false, true, true}};
  EXPECT_EQ(resolve_output(devices, "  "), "Speakers");
  EXPECT_EQ(resolve_output({}, "").error(), "there is no default output device");
}

TEST(Outputs, FirstRunOutputAndPlayingAMix) {
  pa::SimulatedSystem sys;
  pa::SimDevice zelmor = pa::sim_device("z", "Zelmor Out", 0, 2);
  pa::SimDevice built_in = pa::sim_device("b", "Built-in Output", 0, 2);
  built_in.info.transport = pa::Transport::BuiltIn;
  sys.plug(zelmor);
  sys.plug(built_in);
  sys.set_default(pa::Direction::Output, "z");
  // With "Zelmor Out" as the default the built-in output is named instead; once the built-in one
  // is the default, the empty name is enough.
  EXPECT_EQ(first_run_output(sys), "Built-in Output");
  sys.set_default(pa::Direction::Output, "b");
  EXPECT_EQ(first_run_output(sys), "");

  std::atomic<int> calls{0};
  // `play_mix` gets a pointer to this value, so it is declared before `playing` and outlives it.
  std::atomic<std::uint32_t> wished{2048};
  auto playing = play_mix(
      sys, "built-in", [&](std::span<float>, pa::BlockTime) { ++calls; }, &wished);
  ASSERT_TRUE(playing) << playing.error();
  EXPECT_EQ(playing->name(), "Built-in Output");
  EXPECT_EQ(playing->rate(), 48000u);
  EXPECT_EQ(playing->channels(), 2);
  // The callback runs on another thread; this waits up to 200 times 10 ms, two seconds, for its
  // first call.
  for (int i = 0; i < 200 && calls.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_GT(calls.load(), 0);
  // The device goes before its player is released, so the release has to end without it and leave
  // no open stream.
  sys.unplug("b");
  { PlayingDevice gone = std::move(*playing); }  // ends even with its device gone
  EXPECT_EQ(sys.open_streams(), 0);
  EXPECT_EQ(play_mix(sys, "Desk", {}).error(), "Desk isn't plugged in");
  // The default was the device just unplugged, and no other has taken its place.
  EXPECT_EQ(select(sys, pa::Direction::Output, std::nullopt).error(), "no default audio output device");
  EXPECT_EQ(select(sys, pa::Direction::Output, "Desk").error(), "output device \"Desk\" not found");
  sys.plug(pa::sim_device("t1", "Twin", 0, 2));
  sys.plug(pa::sim_device("t2", "Twin", 0, 2));
  EXPECT_EQ(output_device_names(sys), (std::vector<std::string>{"Zelmor Out", "Twin", "Twin"}));
  EXPECT_EQ(select(sys, pa::Direction::Output, "Twin")->id, "t1");
}

// Keeps each size asked for, refused ones too, and otherwise answers with the size clamped to 15
// to 4096, as a device with limits would.
class FakeSetter : public SetBuffer {
 public:
  std::optional<std::uint32_t> set(const std::string&, std::uint32_t frames) override {
    sets.push_back(frames);
    if (refuse) return std::nullopt;
    return std::clamp(frames, 15u, 4096u);
  }
  std::vector<std::uint32_t> sets;
  bool refuse = false;
};

TEST(IoBuffers, TheSmallestHeldWishRunsAndRefusalsAreNotApplied) {
  auto setter = std::make_shared<FakeSetter>();
  auto buffers = std::make_shared<IoBuffers>(setter);
  std::optional<IoBuffers::Asked> a = buffers->ask("dev", 256);
  std::optional<IoBuffers::Asked> b = buffers->ask("dev", 128);
  // Wishes for one device share the applied value, so the first holder sees the size the second
  // one brought down to 128.
  EXPECT_EQ(a->applied()->load(), 128u);
  { auto c = buffers->ask("dev", 512); }
  // The wish for 512 came and went while 128 was held, so the smallest wish never changed and the
  // device was not asked again.
  EXPECT_EQ(setter->sets, (std::vector<std::uint32_t>{256, 128}));
  b.reset();
  EXPECT_EQ(a->applied()->load(), 256u);
  // Kept past the last wish, to show that the value stays readable and still says 256.
  const auto applied = a->applied();
  a.reset();
  EXPECT_EQ(applied->load(), 256u);

  auto small = buffers->ask("other", 8);
  // The applied value is what the setter answered, 15, not the 8 asked for.
  EXPECT_EQ(small.applied()->load(), 15u);
  setter->refuse = true;
  auto refused = buffers->ask("third", 64);
  EXPECT_EQ(refused.applied()->load(), 0u) << "a size the device did not take is not applied";

  // With no input settings the caller's own size comes back; once they are set, a device's own
  // entry goes first and the common 256 serves the others.
  EXPECT_EQ(buffers->input_frames("mic", 512), 512u);
  buffers->set_inputs({{{"mic", 64}}, 256});
  const auto gen = buffers->generation();
  buffers->set_inputs({{{"mic", 64}}, 256});
  // Setting equal inputs again leaves the generation alone, so whoever compares it sees no change.
  EXPECT_EQ(buffers->generation(), gen);
  EXPECT_EQ(buffers->input_frames("mic", 512), 64u);
  EXPECT_EQ(buffers->input_frames("other", 512), 256u);

  pa::SimulatedSystem sys;
  pa::SimDevice fixed = pa::sim_device("f", "Fixed");
  fixed.buffer_stuck = true;
  sys.plug(fixed);
  // `sys` lives on the stack, so the shared pointer gets a deleter that does nothing. The stuck
  // device stays at 512 frames, and that is reported as applied rather than 64.
  auto real = std::make_shared<IoBuffers>(
      std::make_shared<SystemBuffers>(std::shared_ptr<pa::System>(&sys, [](auto*) {})));
  EXPECT_EQ(real->ask("Fixed", 64).applied()->load(), 512u);
}

TEST(Sinks, RingSinkAndRestamp) {
  auto [writer, ring] = ovanti_tape::audio::ring(100, 2);
  auto flags = std::make_shared<ovanti_tape::audio::CaptureFlags>();
  Sink sink = ring_sink(std::move(writer), flags);
  sink(std::vector<float>(512, 0.1f), 1000);
  // The ring holds 100 frames of two channels, 200 samples, so 312 of the 512 are dropped.
  EXPECT_EQ(flags->dropped.load(), 312u);
  flags->moved = true;
  sink(std::vector<float>(2, 0.1f), 0);
  EXPECT_TRUE(flags->moved.load()) << "an unstamped block keeps the flag";

  auto applied = std::make_shared<std::atomic<std::uint32_t>>(0);
  auto rate = std::make_shared<std::atomic<std::uint32_t>>(48000);
  std::vector<std::uint64_t> stamps;
  Sink re = restamped(
      applied, rate, [&](auto, std::uint64_t t) { stamps.push_back(t); }, 256);
  re({}, 10'000'000);
  applied->store(512);
  re({}, 10'000'000);
  re({}, 0);
  re({}, 3);
  // Before a size is applied the stamp passes unchanged. Growing from 256 to 512 frames at 48 kHz
  // moves it 5,333,333 ns earlier; 0 stays 0, and 3 stops at 1.
  EXPECT_EQ(stamps, (std::vector<std::uint64_t>{10'000'000, 10'000'000 - 5'333'333, 0, 1}));
}

}  // namespace
}  // namespace zelmor::audio_dev
