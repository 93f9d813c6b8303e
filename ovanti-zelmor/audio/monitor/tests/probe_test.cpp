/*
 * Checks Meter's arithmetic and Probes' lifecycle against fake sources, so no audio hardware is
 * touched. ProbeRig supplies the callbacks Probes calls and counts the handles still held, which
 * lets a test tell a closed capture from one that merely vanished from the readings. Probes does
 * its work after start() returns, so the tests poll with eventually() before they assert on
 * states. A rig must be declared before the Probes that uses it, because its callbacks hold a
 * pointer to the rig.
 */
#include "ovanti-zelmor/audio/monitor/probe.hpp"
#include "tests/support/eventually.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>

#include <fmt/format.h>

namespace zelmor::monitor {
namespace {

using namespace std::chrono_literals;
using zelmor_api::probe::ProbeKind;
using zelmor_api::probe::ProbeLevels;
using zelmor_api::probe::ProbeState;

using zelmor_testing::eventually;

TEST(Meter, PeakAndRmsOfTheLastHundredMilliseconds) {
  struct Case {
    float value;
    float peak;
    float rms;
  };
  // 3.0 must come out as 1.0 in both figures, so levels are capped at full scale, and -0.5 must
  // give a peak of 0.5, so the sign is dropped.
  for (const Case& c :
       {Case{1.0f, 1.0f, 1.0f}, Case{0.0f, 0.0f, 0.0f}, Case{3.0f, 1.0f, 1.0f}, Case{-0.5f, 0.5f, 0.5f}}) {
    auto level = std::make_shared<Level>();
    Meter meter(level, 48000, 2);
    // A square wave of that height, 100 ms of it.
    std::vector<float> block(960);
    // i / 2 is the frame number, so both channels of a frame share a sign: frame 0 gets +value,
    // frame 1 -value.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = (i / 2) % 2 ? -c.value : c.value;
    // 960 samples over 2 channels are 480 frames, 10 ms at 48000 Hz; ten pushes fill the 100 ms.
    for (int i = 0; i < 10; ++i) meter.push(block);
    EXPECT_FLOAT_EQ(level->peak.load(), c.peak) << c.value;
    EXPECT_FLOAT_EQ(level->rms.load(), c.rms) << c.value;
  }
  // Below 200 Hz a block is one sample a channel: each sample refreshes it.
  auto level = std::make_shared<Level>();
  Meter slow(level, 150, 1);
  slow.push(std::vector<float>{0.25f});
  EXPECT_FLOAT_EQ(level->peak.load(), 0.25f);
}

// Ten devices with inputs (two granted only when the test says) and one
// output-only device; opening counts what is open.
struct ProbeRig {
  std::atomic<int> open{0};
  std::atomic<bool> granted{true};
  ProbeSources sources() {
    ProbeSources s;
    s.devices = [] {
      std::vector<audio_dev::Device> d;
      // The output-only device is listed first, so finding it last in the readings shows that
      // Probes reorders the list.
      d.push_back({"Out", false, true, true});
      for (int i = 1; i <= 10; ++i) d.push_back({fmt::format("In {}", i), true, false, false});
      return d;
    };
    s.granted = [this](bool) { return granted.load(); };
    // The sink is called before the handle is returned, so levels may arrive while the source
    // still counts as opening. Its 9600 samples are 100 ms of stereo at 48000 Hz.
    s.open_device = [this](const audio_dev::Source& source, std::uint32_t, std::uint16_t,
                           audio_dev::Sink sink) -> ovanti_base::Result<ProbeSources::Handle> {
      // Refused before the count goes up, so a failed open never shows in `open`.
      if (source.name == "In 3") return ovanti_base::fail("busy");
      ++open;
      // A device that plays a constant half scale.
      sink(std::vector<float>(9600, 0.5f), 0);
      // The deleter lowers the count, so `open` falls when the last reference to the handle goes,
      // whichever thread drops it.
      return ProbeSources::Handle(std::shared_ptr<int>(new int(0), [this](int* p) {
        --open;
        delete p;
      }));
    };
    s.apps = [] { return std::vector<std::string>{"app:org.music"}; };
    s.ndi_senders = [] { return std::vector<std::string>{"Stage"}; };
    return s;
  }
};

TEST(Probes, TheFirstEightOpenTheRestAreSkipped) {
  ProbeRig rig;
  Probes probes(rig.sources(), 48000, 2);
  ProbeLevels first = probes.start(ProbeKind::device, std::nullopt);
  EXPECT_EQ(first.kind, ProbeKind::device);
  // Index 7 is the last of the eight that may open; the readings after it are skipped and need no
  // wait.
  ASSERT_TRUE(eventually([&] {
    auto l = probes.levels();
    return l.probes.size() == 11 && l.probes[7].state != ProbeState::opening;
  }));
  ProbeLevels l = probes.levels();
  // Inputs first, then the output-only device.
  EXPECT_EQ(l.probes[0].source, "In 1");
  EXPECT_EQ(l.probes[0].state, ProbeState::open);
  EXPECT_FLOAT_EQ(l.probes[0].peak, 0.5f);
  EXPECT_FLOAT_EQ(l.probes[0].rms, 0.5f);
  // "In 3" fails but still uses up one of the eight places: "In 9" at index 8 is skipped, not
  // opened in its stead.
  EXPECT_EQ(l.probes[2].state, ProbeState::failed);
  EXPECT_EQ(l.probes[2].error, "busy");
  EXPECT_EQ(l.probes[8].state, ProbeState::skipped);
  EXPECT_EQ(l.probes[8].peak, 0.0f);
  EXPECT_EQ(l.probes[10].source, "Out");
  EXPECT_EQ(l.probes[10].state, ProbeState::skipped);
  // Eight tries less the refused "In 3" leave seven handles.
  EXPECT_EQ(rig.open.load(), 7);

  ProbeLevels stopped = probes.stop();
  EXPECT_FALSE(stopped.kind);
  EXPECT_TRUE(stopped.probes.empty());
  // Polled, because stop() may return before the handles are released.
  EXPECT_TRUE(eventually([&] { return rig.open.load() == 0; }));
  EXPECT_FALSE(probes.levels().kind);  // and asking does not start it again
}

TEST(Probes, MissingPermissionsAndUnknownNamesAreSaid) {
  ProbeRig rig;
  rig.granted = false;
  Probes probes(rig.sources(), 48000, 2);
  // A known name without permission and an unknown name get different states, and neither reaches
  // open_device.
  probes.start(ProbeKind::device, std::vector<std::string>{"In 1", "Nope"});
  ASSERT_TRUE(eventually([&] { return probes.levels().probes.size() == 2; }));
  ProbeLevels l = probes.levels();
  EXPECT_EQ(l.probes[0].state, ProbeState::needs_permission);
  ASSERT_TRUE(l.probes[0].permission);
  EXPECT_EQ(l.probes[0].permission->name, "Microphone");
  EXPECT_EQ(l.probes[1].state, ProbeState::failed);
  EXPECT_EQ(l.probes[1].error, "no audio device \"Nope\"");
  EXPECT_EQ(rig.open.load(), 0);

  probes.start(ProbeKind::app, std::nullopt);
  ASSERT_TRUE(eventually([&] { return probes.levels().probes.size() == 2; }));
  l = probes.levels();
  // The rig lists one app, so this first reading is added by Probes itself.
  EXPECT_EQ(l.probes[0].source, "all-except:this");
  EXPECT_EQ(l.probes[1].source, "app:org.music");

  rig.granted = true;
  // "Stage" is a sender the rig lists, yet the bare name is refused: the ndi: prefix is required.
  probes.start(ProbeKind::ndi, std::vector<std::string>{"ndi:Stage", "Stage"});
  ASSERT_TRUE(eventually([&] {
    auto r = probes.levels();
    return r.probes.size() == 2 && r.probes[0].state != ProbeState::opening;
  }));
  l = probes.levels();
  EXPECT_EQ(l.probes[0].state, ProbeState::failed);  // no NDI here
  EXPECT_EQ(l.probes[1].error, "\"Stage\" is not an NDI sender (ndi:<sender>)");
}

// A source named twice is probed twice: each reading opens on its own, none
// is left opening.
TEST(Probes, ASourceNamedTwiceOpensBothReadings) {
  ProbeRig rig;
  Probes probes(rig.sources(), 48000, 2);
  probes.start(ProbeKind::device, std::vector<std::string>{"In 1", "In 1"});
  ASSERT_TRUE(eventually([&] { return rig.open.load() == 2; }));
  // A second wait is needed: the rig counts an open before open_device returns, so the count can
  // reach 2 while a reading is still opening.
  ASSERT_TRUE(eventually([&] {
    auto l = probes.levels();
    return l.probes.size() == 2 && l.probes[0].state == ProbeState::open && l.probes[1].state == ProbeState::open;
  }));
  for (const auto& r : probes.levels().probes) EXPECT_FLOAT_EQ(r.peak, 0.5f) << r.source;
  probes.stop();
  EXPECT_TRUE(eventually([&] { return rig.open.load() == 0; }));
}

TEST(Probes, NobodyAskingClosesIt) {
  ProbeRig rig;
  Probes probes(rig.sources(), 48000, 2, 50ms);
  probes.start(ProbeKind::device, std::vector<std::string>{"In 1"});
  ASSERT_TRUE(eventually([&] { return rig.open.load() == 1; }));
  // Polled through readings(), not levels(): a poll that counted as asking could keep the probe
  // alive past its 50 ms.
  ASSERT_TRUE(eventually([&] { return !probes.readings().kind; }));
  EXPECT_TRUE(probes.readings().probes.empty());
  EXPECT_TRUE(eventually([&] { return rig.open.load() == 0; }));
  // A new start runs again.
  probes.start(ProbeKind::device, std::vector<std::string>{"In 2"});
  EXPECT_TRUE(eventually([&] { return rig.open.load() == 1; }));
}

TEST(Probes, ARenamedDeviceKeepsItsProbeUnderItsNewName) {
  ProbeRig rig;
  ProbeSources sources = rig.sources();
  auto renamed = std::make_shared<std::atomic<bool>>(false);
  auto name = [renamed] { return std::string(renamed->load() ? "Stage Mic" : "In 1"); };
  std::mutex news_mutex;
  std::function<void()> news;
  sources.devices = [name] { return std::vector<audio_dev::Device>{{name(), true, false, false}}; };
  // The uid stays the same while the name changes, which is what lets the renamed device be
  // matched to its running probe.
  sources.identities = [name] {
    audio_dev::DeviceInfo d;
    d.name = name();
    d.uid = "usb-1";
    d.inputs = 2;
    return std::vector<audio_dev::DeviceInfo>{d};
  };
  // Dropping the returned handle clears `news`, so an empty `news` means the watch was released.
  // The handle refers to this test's locals, which are declared before `probes` and so outlive it.
  sources.watch = [&](std::function<void()> changed) -> std::shared_ptr<void> {
    std::lock_guard lock(news_mutex);
    news = std::move(changed);
    return std::shared_ptr<int>(new int(0), [&](int* p) {
      std::lock_guard lock(news_mutex);
      news = nullptr;
      delete p;
    });
  };
  Probes probes(sources, 48000, 2);
  probes.start(ProbeKind::device, std::nullopt);
  ASSERT_TRUE(eventually([&] {
    auto l = probes.levels();
    return l.probes.size() == 1 && l.probes[0].state == ProbeState::open;
  }));
  *renamed = true;
  {
    // The name is switched before the news goes out, so a listing made in answer sees "Stage Mic".
    // The callback runs under news_mutex, so it must not drop the watch on this thread: the
    // deleter takes the same mutex.
    std::lock_guard lock(news_mutex);
    ASSERT_TRUE(news);
    news();
  }
  ASSERT_TRUE(eventually([&] { return probes.levels().probes[0].source == "Stage Mic"; }));
  EXPECT_EQ(probes.levels().probes[0].state, ProbeState::open);
  EXPECT_EQ(rig.open.load(), 1);  // the same capture, not a new one
  probes.stop();
  // The thread lets go of its watch when it ends.
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(news_mutex);
    return !news;
  }));
}

}  // namespace
}  // namespace zelmor::monitor
