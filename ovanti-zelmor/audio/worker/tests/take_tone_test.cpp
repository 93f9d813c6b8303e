// A take of the mix worker's program while a simulated input plays a tone
// into `main`, read back by an outside tool (sox).
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <thread>

#include "ovanti-mix/program.hpp"
#include "ovanti-time/host_time.hpp"
#include "ovanti-zelmor/takes/record/control.hpp"
#include "ovanti-zelmor/takes/record/events.hpp"
#include "ovanti-zelmor/takes/record/tests/support.hpp"
#include "ovanti-zelmor/audio/worker/worker.hpp"
#include "platform/audio/simulated.hpp"

namespace zelmor::takes {
namespace {

using namespace std::chrono_literals;
namespace pa = ovanti_platform::audio;

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe)) out += buf;
    ::pclose(pipe);
  }
  return out;
}

double figure(const std::string& text, const std::string& label) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(label + R"(:\s*(-?[\d.]+))"))) return -1;
  return std::stod(m[1]);
}

TEST(TakeOfTheMix, ASimulatedInputsToneIsInTheTakesWav) {
  worker::Worker::Options options;
  options.settings = {48000, 2, 256};
  auto started = worker::Worker::start(options);
  ASSERT_TRUE(started) << started.error().to_string();
  worker::Worker& engine = **started;

  // A microphone that hears a 1 kHz tone at 0.5, captured into a tape that
  // `main` mixes.
  pa::SimulatedSystem system;
  pa::SimDevice mic = pa::sim_device("mic", "Mic", 2, 0);
  mic.input = pa::sine(1000, 0.5f);
  system.plug(mic);
  auto [writer, ring] = ovanti_tape::audio::ring(48000, 2);
  ovanti_mix::MixPlan plan;
  ovanti_mix::MixInput clock;
  clock.slot = ovanti_mix::kDefaultClockSlot;
  plan.inputs.push_back(clock);
  ovanti_mix::MixInput in;
  in.source = ovanti_mix::MixSource::tape("mic");
  in.slot = 0;
  plan.inputs.push_back(in);
  plan.delay = ovanti_base::Duration::from_millis(40);
  EXPECT_FALSE(engine.link().mix_with(plan, true));
  ovanti_mix::NamedTapes tapes;
  tapes.emplace_back("mic", ovanti_tape::audio::AudioTape(std::move(ring), 2, 48000, 6 * 48000));
  engine.link().add_tapes(std::move(tapes));
  auto into_tape = std::make_shared<ovanti_tape::audio::AudioWriter>(std::move(writer));
  pa::StreamConfig config;
  config.device = "mic";
  config.rate = 48000;
  auto stream = system.open_input(
      config,
      [into_tape](std::span<const float> samples, pa::BlockTime t) {
        into_tape->push(samples, t.first_frame);
      },
      [](const std::string&) {});
  ASSERT_TRUE(stream) << stream.error().message;

  testing::TempDir dir;
  Meta templ;
  templ.sample_rate = 48000;
  templ.channels = 2;
  templ.packet_frames = 256;
  auto feed = std::make_shared<SlotFeed>();
  feed->attach(std::shared_ptr<ovanti_mix::AudioLink>(*started, &engine.link()));
  Control control(dir.path, templ, feed);
  auto take = control.start("tone");
  ASSERT_TRUE(take) << take.error().to_string();
  // Recording until the take holds 1.5 s of sound (a loaded machine may
  // take longer to get there).
  const Path folder = (*take)->folder();
  for (int i = 0; i < 300; ++i) {
    std::this_thread::sleep_for(50ms);
    auto opened = Take::open(folder);
    if (opened && opened->audio_frames >= 72000) break;
  }
  control.stop();
  stream->reset();
  engine.stop();

  const std::string wav = (folder / "audio.wav").string();
  const std::string info = run("sox --i '" + wav + "' 2>&1");
  EXPECT_NE(info.find("Channels       : 2"), std::string::npos) << info;
  EXPECT_NE(info.find("Precision      : 16-bit"), std::string::npos) << info;
  // The left channel (stat reads interleaved samples as one signal), past
  // the plan's landing.
  const std::string stat = run("sox '" + wav + "' -n remix 1 trim 0.5 stat 2>&1");
  EXPECT_NEAR(figure(stat, "Maximum amplitude"), 0.5, 0.05) << stat;
  EXPECT_NEAR(figure(stat, "Rough   frequency"), 1000, 50) << stat;
  EXPECT_NEAR(figure(stat, "RMS     amplitude"), 0.5 / std::sqrt(2.0), 0.05) << stat;
}

}  // namespace
}  // namespace zelmor::takes
