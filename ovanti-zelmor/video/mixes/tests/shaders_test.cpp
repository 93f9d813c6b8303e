// The video-mix service against a recording engine: the setups it hands
// over, the rings it keeps, the engine's start, stop and restarts, and the
// NDI outputs it starts, points, tunes and stops.
#include <gtest/gtest.h>

#include "ovanti-zelmor/video/mixes/shaders.hpp"
#include "ovanti-zelmor/video/mixes/tests/recording.hpp"

namespace zelmor::video_mixes {
namespace {

using namespace std::chrono_literals;
using test_support::Logged;
using test_support::Record;
using test_support::RecordingEngines;

// Sets the name and the input slots only. Sound and looks keep their defaults, so a test that
// needs them fills them in afterwards.
sh::VideoMix mix(std::string name, std::vector<sh::VideoSlot> inputs = {}) {
  sh::VideoMix m;
  m.name = std::move(name);
  m.inputs = std::move(inputs);
  return m;
}

// `name` is the output's key, as in `ndi_outs()`, and `sender` is the name given for NDI. An empty
// `of` makes an output of no mix.
sh::VideoOutput ndi(std::string name, std::optional<std::string> of, std::string sender) {
  sh::VideoOutput o;
  o.name = std::move(name);
  o.mix = std::move(of);
  o.ndi = std::move(sender);
  return o;
}

// Leaves `ndi` at its default, so the output is marked as a window and names no sender.
sh::VideoOutput window(std::string name, std::optional<std::string> of) {
  sh::VideoOutput o;
  o.name = std::move(name);
  o.mix = std::move(of);
  o.window = true;
  return o;
}

// A sink that sends nowhere.
struct NoSink final : driver::Sink {
  std::expected<void, std::string> send(std::span<const std::uint8_t>, std::uint32_t, std::uint32_t,
                                        engine::HostTime) override {
    return {};
  }
  // Zero receivers, not an empty optional: the sink can tell its count, and the count is none.
  std::optional<std::uint32_t> receivers() override { return 0; }
  void tuned(const driver::Tune&) override {}
};

// Everything a test needs around one `Shaders`. The order of the members matters, since each is
// built from those above it: the engines write to `record`, the factory in `outs` counts in
// `made`, and `shaders` takes both `outs` and `engines`.
struct Service {
  std::shared_ptr<Record> record = std::make_shared<Record>();
  std::shared_ptr<RecordingEngines> engines = std::make_shared<RecordingEngines>(record);
  // Shared, because the factory holds its own pointer to the count and so does not depend on the
  // address of the `Service`.
  std::shared_ptr<int> made = std::make_shared<int>(0);
  Outs outs = [this] {
    Outs o;
    o.named = std::make_shared<SinkFactory>(
        [made = made](std::string_view) -> std::expected<std::unique_ptr<driver::Sink>, std::string> {
          ++*made;
          return std::make_unique<NoSink>();
        });
    return o;
  }();
  Shaders shaders{zelmor_video::live::Live::make(), outs, nullptr, engines};

  // Needs at least one setup on record, so a test must first apply with `picture` set. The
  // reference is to the newest setup at the time of the call; ask again after another apply.
  const engine::Setup& last() const { return record->setups.back(); }
  // Searches the newest setup only and gives the first output of that name, or null if there is
  // none. Where two mixes share a name, the second can be reached only by its index.
  const engine::OutputSetup* setup_of(std::string_view name) const {
    for (const auto& m : last().outputs)
      if (m.name == name) return &m;
    return nullptr;
  }
};

// Keeps the setup's order, so comparing the result also checks where black, replays and channel
// previews come after the mixes.
std::vector<std::string> names(const engine::Setup& setup) {
  std::vector<std::string> out;
  for (const auto& m : setup.outputs) out.push_back(m.name);
  return out;
}

// The engine's rate is what it drew over the last window, not what it aims at.
TEST(RateMeter, CountsOverWindowsOfASecond) {
  // The meter is handed its instants, so the test walks through six seconds without sleeping.
  const Instant t0{};
  RateMeter meter;
  // The count starts at 100, not 0: the figures below come from the difference to this count.
  meter.start(t0, 100);
  // 10 frames in 100 ms would make 100 a second, but so short a stretch gives no figure yet, and
  // there is no earlier one to repeat.
  EXPECT_EQ(meter.at(t0 + 100ms, 110), 0.0f) << "too soon to tell";
  // 115 - 100 = 15 frames in half a second make 30.
  EXPECT_EQ(meter.at(t0 + 500ms, 115), 30.0f);
  // 124 - 100 = 24 frames in one second. From here on frames are counted from 124.
  EXPECT_EQ(meter.at(t0 + 1000ms, 124), 24.0f) << "a second: the next window starts here";
  // 6 frames in 100 ms would make 60; the 24 stays because the new window has only begun.
  EXPECT_EQ(meter.at(t0 + 1100ms, 130), 24.0f) << "the last figure while the window is young";
  EXPECT_EQ(meter.at(t0 + 3000ms, 124), 0.0f) << "nothing drawn";
  // A new start drops the old count and time: 120 frames from 0 in two seconds make 60.
  meter.start(t0 + 4000ms, 0);
  EXPECT_EQ(meter.at(t0 + 6000ms, 120), 60.0f);
}

TEST(ShadersApply, EmptySetupHoldsOnlyBlackAtTheDefaultSize) {
  Service s;
  // While this is false no setup reaches an engine, and the record would stay empty.
  s.shaders.picture = true;
  // `apply()` answers with one entry for each channel, so no channels give an empty answer.
  EXPECT_TRUE(s.shaders.apply({}, {}, {}, std::nullopt).empty());
  ASSERT_EQ(s.record->setups.size(), 1U);
  ASSERT_EQ(names(s.last()), std::vector<std::string>{std::string(BLACK)});
  const auto& black = s.last().outputs[0];
  EXPECT_EQ(black.sizes, (std::vector<engine::SizeRule>{engine::Fit{1920, 1080}}));
  // No output shows black: only a preview could read it.
  EXPECT_TRUE(black.previewed);
  EXPECT_TRUE(black.lazy);
  EXPECT_TRUE(black.slots.empty());
  EXPECT_TRUE(black.nodes.empty());
}

// A ring belongs to a mix's name and not to its place in the list. Readers that hold a ring keep
// their picture across applies as long as the name stays.
TEST(ShadersApply, RingsFollowMixNames) {
  Service s;
  s.shaders.picture = true;
  s.shaders.apply({mix("a"), mix("keep")}, {}, {}, std::nullopt);
  const FrameRing a = s.shaders.rings().at("a");
  const FrameRing keep = s.shaders.rings().at("keep");
  const FrameRing black = s.shaders.rings().at(std::string(BLACK));
  // Applied three times, so that a ring made again on a later apply of the same setup would show
  // up as a difference.
  for (int i = 0; i < 3; ++i) s.shaders.apply({mix("b"), mix("keep")}, {}, {}, std::nullopt);
  EXPECT_FALSE(s.shaders.rings().contains("a"));
  // "b" stands where "a" stood, yet gets a ring of its own. Rings compare by identity here, not by
  // content.
  EXPECT_FALSE(s.shaders.rings().at("b") == a);
  EXPECT_TRUE(s.shaders.rings().at("keep") == keep);
  EXPECT_TRUE(s.shaders.rings().at(std::string(BLACK)) == black);
  // The engine draws into the very ring that readers get from the map.
  EXPECT_TRUE(s.setup_of("keep")->ring == keep);

  // Two mixes of one name: the first takes the old ring, the second a new one, which the map keeps.
  s.shaders.apply({mix("keep"), mix("keep")}, {}, {}, std::nullopt);
  EXPECT_TRUE(s.last().outputs[0].ring == keep);
  EXPECT_FALSE(s.last().outputs[1].ring == keep);
  EXPECT_TRUE(s.shaders.rings().at("keep") == s.last().outputs[1].ring);
}

// Each output that shows a picture adds one size rule to the mix it reads, in the order of the
// outputs: its own size as `Exact`, otherwise the default as `Fit`. Outputs without a usable mix
// count for black.
TEST(ShadersApply, SizesAndBlackFromTheOutputsThatShowAPicture) {
  Service s;
  s.shaders.picture = true;
  auto sized = ndi("big", "a", "Big");
  sized.size = std::array<std::uint32_t, 2>{1280, 720};
  s.shaders.apply({mix("a")}, {sized, ndi("plain", "a", "Plain"), ndi("lost", "gone", "Lost"),
                               ndi("none", std::nullopt, "None"), window("screen", "a")},
                  {}, std::nullopt);
  // "big" gives the first rule and "plain" the second. The window "screen" adds none, as no device
  // is shared.
  EXPECT_EQ(s.setup_of("a")->sizes,
            (std::vector<engine::SizeRule>{engine::Exact{1280, 720}, engine::Fit{1920, 1080}}));
  EXPECT_FALSE(s.setup_of("a")->previewed);
  EXPECT_FALSE(s.setup_of(BLACK)->previewed);
  // Without the window's device a window shows nothing: "a" stays lazy.
  EXPECT_TRUE(s.setup_of("a")->lazy);
  // One rule each for "lost" and "none". Equal rules are not merged.
  EXPECT_EQ(s.setup_of(BLACK)->sizes,
            (std::vector<engine::SizeRule>{engine::Fit{1920, 1080}, engine::Fit{1920, 1080}}));
  // A mix name that is not in the setup is treated like no mix at all.
  EXPECT_EQ(s.shaders.shows().at("lost"), std::string(BLACK));
  EXPECT_EQ(s.shaders.shows().at("none"), std::string(BLACK));
  EXPECT_EQ(s.shaders.shows().at("big"), "a");
  // The NDI outputs of no mix read black's ring.
  EXPECT_EQ(s.record->added, (std::vector<std::string>{"big", "lost", "none", "plain"}));
}

TEST(ShadersApply, PreviewsAndWindowsOnlyWithTheSharedDevice) {
  Service s;
  s.shaders.picture = true;
  // The keys 3 and 4 come back in the answers, which is how a caller tells which channel an entry
  // belongs to.
  const std::vector<Channel> channels{{"cam", {3}, FrameRing()}, {"desk", {4}, FrameRing()}};
  auto result = s.shaders.apply({mix("a", {{"in", "local\u00b7cam"}})}, {window("screen", "a")}, channels, {});
  ASSERT_EQ(result.size(), 2U);
  // Without a shared device the channels still get their entries, but no preview ring in them.
  EXPECT_FALSE(result[0].ring || result[1].ring);
  EXPECT_EQ(names(s.last()), (std::vector<std::string>{"a", std::string(BLACK)}));
  // The slot's source was given as "local·cam"; the engine gets the bare channel name.
  EXPECT_EQ(s.last().outputs[0].slots[0].source, "cam");

  s.shaders.share(Device{"window", std::nullopt, 7});
  // From here the window "screen" shows a replay in place of its mix, which takes a further mix
  // and a further source in the setup.
  s.shaders.replayed.emplace("screen", FrameRing());
  result = s.shaders.apply({mix("a")}, {window("screen", "a")}, channels, {});
  // The order is the mixes, black, the replays, then one preview for each channel.
  EXPECT_EQ(names(s.last()), (std::vector<std::string>{"a", std::string(BLACK), "\u00b7replay\u00b7screen",
                                                       "\u00b7in\u00b7cam", "\u00b7in\u00b7desk"}));
  ASSERT_EQ(result.size(), 2U);
  EXPECT_EQ(result[0].key.value, 3U);
  ASSERT_TRUE(result[0].ring && result[1].ring);
  EXPECT_TRUE(*result[0].ring == s.shaders.rings().at("\u00b7in\u00b7cam"));
  // The replayed window is no reader of its mix: its replay mix is.
  EXPECT_EQ(s.setup_of("a")->sizes, (std::vector<engine::SizeRule>{engine::Fit{1920, 1080}}));
  EXPECT_TRUE(s.setup_of("a")->previewed);
  // The window shows the replay mix, so it is drawn without waiting for a reader to ask.
  EXPECT_FALSE(s.setup_of("\u00b7replay\u00b7screen")->lazy);
  EXPECT_EQ(s.last().sources.back().name, "\u00b7take\u00b7screen");
  EXPECT_EQ(s.setup_of("\u00b7replay\u00b7screen")->slots[0].source, "\u00b7take\u00b7screen");

  s.shaders.replayed.clear();
  s.shaders.apply({mix("a")}, {window("screen", "a")}, channels, {});
  // With the replay gone the window reads "a" directly again: the mix is drawn all the time and no
  // longer counts as a mere preview.
  EXPECT_FALSE(s.setup_of("a")->lazy);
  EXPECT_FALSE(s.setup_of("a")->previewed);
  EXPECT_TRUE(s.setup_of("\u00b7in\u00b7cam")->lazy);
}

TEST(ShadersApply, AudioOfEachMix) {
  Service s;
  s.shaders.picture = true;
  // The sounds a mix can name. "drums" is the only one known here, so "nowhere" below has nothing
  // to find.
  s.shaders.hear.emplace("drums", AudioSource{"drums", Shaders::sound()});
  auto heard = mix("heard"), main = mix("main"), other = mix("other");
  heard.audio = "drums";
  main.audio = "main";
  other.audio = "nowhere";
  s.shaders.apply({heard, main, other, mix("none")}, {}, {}, std::nullopt);
  EXPECT_EQ(s.setup_of("heard")->audio_name(), "drums");
  // "main" sets no source of its own, just like a mix that names no audio. Only an unknown name
  // turns into "silence", so a wrong name does not fall back to the main sound.
  EXPECT_FALSE(s.setup_of("main")->audio);
  EXPECT_EQ(s.setup_of("other")->audio_name(), "silence");
  EXPECT_FALSE(s.setup_of("none")->audio);
}

TEST(ShadersEngine, RunsOnlyWhileSomethingShowsAPicture) {
  // Declared before the service, so it outlives it and is still there for lines logged while the
  // service is torn down.
  Logged log;
  Service s;
  // Set before the first start: the engine gets its listener when it starts, which is the one
  // counted below.
  s.shaders.on_receivers = [] {};
  s.shaders.apply({}, {ndi("stage", std::nullopt, "Stage")}, {}, std::nullopt);
  EXPECT_EQ(s.record->started, 0);
  EXPECT_TRUE(s.record->setups.empty());

  s.shaders.picture = true;
  s.shaders.apply({}, {ndi("stage", std::nullopt, "Stage")}, {}, std::nullopt);
  EXPECT_EQ(s.record->started, 1);
  EXPECT_EQ(s.record->listeners, 1);
  EXPECT_EQ(log.count("video: engine on recording"), 1U);
  EXPECT_EQ(s.shaders.ndi_outs().size(), 1U);

  s.shaders.picture = false;
  s.shaders.apply({}, {ndi("stage", std::nullopt, "Stage")}, {}, std::nullopt);
  // A second apply with nothing to show finds the engine gone: it is released once and the line is
  // logged once.
  s.shaders.apply({}, {ndi("stage", std::nullopt, "Stage")}, {}, std::nullopt);
  EXPECT_EQ(s.record->released, 1);
  EXPECT_EQ(log.count("video: the engine stops: nothing shows a picture"), 1U);
  // The NDI outputs live on the engine, so they go when it stops, although the setup still lists
  // "stage".
  EXPECT_TRUE(s.shaders.ndi_outs().empty());

  s.shaders.picture = true;
  s.shaders.apply({}, {ndi("stage", std::nullopt, "Stage")}, {}, std::nullopt);
  EXPECT_EQ(s.record->started, 2);
  // The same output is added a second time because the new engine knows nothing of the old one's
  // outputs.
  EXPECT_EQ(s.record->added, (std::vector<std::string>{"stage", "stage"}));
}

TEST(ShadersEngine, NoDeviceLeavesNoEngineAndAStatus) {
  Logged log;
  Service s;
  s.engines->refuse = "no GPU adapter: none here";
  s.shaders.picture = true;
  s.shaders.apply({mix("a")}, {}, {{"cam", {1}, FrameRing()}}, std::nullopt);
  // The second apply fails in the same way; the log line counted below must still appear only
  // once.
  s.shaders.apply({mix("a")}, {}, {{"cam", {1}, FrameRing()}}, std::nullopt);
  EXPECT_EQ(s.shaders.engine_error, "no GPU adapter: none here");
  EXPECT_EQ(log.count("video: no engine: no GPU adapter: none here"), 1U);
  // The rings are made even without an engine, so readers have something to hold until one starts.
  EXPECT_TRUE(s.shaders.rings().contains("a"));
  const auto list = s.shaders.status({mix("a")}, {}, std::nullopt, std::nullopt);
  // The status has no engine but still a row for each mix, so the mix does not vanish from view
  // with it.
  EXPECT_FALSE(list.engine);
  ASSERT_EQ(list.chains.size(), 1U);
  EXPECT_EQ(list.chains[0].mix, "a");
  // There is no engine that could have stopped, so polling asks for no new apply.
  EXPECT_FALSE(s.shaders.poll(Clock::now(), retry::Asks()));

  // The window's device clears it, and the next apply starts on that device.
  s.shaders.share(Device{"window", std::nullopt, 9});
  EXPECT_FALSE(s.shaders.engine_error);
  s.shaders.apply({mix("a")}, {}, {}, std::nullopt);
  EXPECT_EQ(s.record->devices, std::vector<std::string>{"window"});
  EXPECT_EQ(s.shaders.status({}, {}, std::nullopt, std::nullopt).engine->adapter, "window");
  // Sharing the device already in use leaves the engine running. Another device below stops it,
  // and the next apply may then start on the new one.
  s.shaders.share(Device{"window", std::nullopt, 9});
  EXPECT_TRUE(s.shaders.running());
  s.shaders.share(Device{"other", std::nullopt, 10});
  EXPECT_FALSE(s.shaders.running());
}

// Engines stop and start on one device; only a lost one is opened again,
// and one start-up handed over is opened never.
TEST(ShadersEngine, OneDeviceServesEveryEngineUntilItIsLost) {
  Service s;
  const std::vector<sh::VideoOutput> stage{ndi("stage", std::nullopt, "Stage")};
  s.shaders.apply({}, stage, {}, std::nullopt);
  EXPECT_EQ(s.engines->opened, 0);  // nothing shows a picture yet
  // Starts, stops and starts again: two engines by the end of the loop, both on the device opened
  // for the first.
  for (bool picture : {true, false, true}) {
    s.shaders.picture = picture;
    s.shaders.apply({}, stage, {}, std::nullopt);
  }
  // Plays an engine that ended by itself. `poll()` takes it down and answers true, which tells the
  // caller to apply again; `poll()` itself does not start the next one.
  s.record->stopped = "the render thread stopped: boom";
  EXPECT_TRUE(s.shaders.poll(Clock::now(), retry::Asks()));
  s.shaders.apply({}, stage, {}, std::nullopt);
  // Two starts from the loop and one after the stop, still with a single opening.
  EXPECT_EQ(s.record->started, 3);
  EXPECT_EQ(s.engines->opened, 1);

  // Set while `poll()` takes the stopped engine down, so that the device counts as lost and is not
  // kept for the next start.
  s.engines->losing = true;
  s.record->stopped = "the GPU device was lost: gone";
  // The first failure has set a wait of 1 s. This later reading of the clock plus 1 s is past it,
  // so the restart is due.
  EXPECT_TRUE(s.shaders.poll(Clock::now() + 1s, retry::Asks()));
  s.engines->losing = false;
  s.shaders.apply({}, stage, {}, std::nullopt);
  EXPECT_EQ(s.engines->opened, 2);
  EXPECT_TRUE(s.shaders.running());

  Service handed;
  // An adopted device is used for the first engine in place of opening one.
  handed.shaders.adopt(Device{"start-up", std::nullopt, 7});
  handed.shaders.picture = true;
  handed.shaders.apply({}, stage, {}, std::nullopt);
  EXPECT_EQ(handed.engines->opened, 0);
  EXPECT_EQ(handed.record->devices, std::vector<std::string>{"start-up"});

  // A device start-up could not open leaves the hub without an engine.
  Logged log;
  Service failed;
  // The adopted failure is kept as the engine's error, and an apply does not try to open a device
  // on its own.
  failed.shaders.adopt(std::unexpected("no GPU adapter: none here"));
  failed.shaders.picture = true;
  failed.shaders.apply({}, stage, {}, std::nullopt);
  EXPECT_EQ(failed.engines->opened, 0);
  EXPECT_FALSE(failed.shaders.running());
  EXPECT_EQ(failed.shaders.engine_error, "no GPU adapter: none here");
}

// A mix that does not run because the engine does not says why on each look,
// while a look's own error keeps its own words.
TEST(ShadersEngine, LooksSayWhyTheirMixDoesNotRun) {
  sh::VideoMix a = mix("a");
  for (const char* name : {"glow", "warp"}) {
    sh::ShaderSlot look;
    look.name = name;
    look.file = std::string(name) + ".wgsl";
    a.shaders.push_back(look);
  }
  // What the engine reports for mix "a": "glow" runs and "warp" has an error of its own.
  engine::OutputStatus row;
  row.name = "a";
  row.nodes.resize(2);
  row.nodes[0].name = "glow";
  row.nodes[1].name = "warp";
  // The engine's error has the text first and the number second; the status has them the other way
  // round, as in `own` below.
  row.nodes[1].error = zelmor_shader::shader::ShaderError{"bad", 3};
  const std::vector<sh::VideoOutput> stage{ndi("stage", "a", "Stage")};
  // Asks for a fresh status at each call, so a change to the record shows without another apply.
  // `at(0)` needs the status to hold a row for the mix.
  auto errors = [&](Service& s) {
    std::vector<std::optional<sh::ShaderErrorInfo>> out;
    const auto list = s.shaders.status({a}, stage, std::nullopt, std::nullopt);
    for (const auto& look : list.chains.at(0).shaders) out.push_back(look.error);
    return out;
  };
  const sh::ShaderErrorInfo own{3, "bad"};

  Service s;
  s.shaders.picture = true;
  s.shaders.apply({a}, stage, {}, std::nullopt);
  s.record->statuses = {row};
  EXPECT_EQ(errors(s), (std::vector<std::optional<sh::ShaderErrorInfo>>{std::nullopt, own}));
  // Nothing polls after this, so the engine still counts as running. The status has to read the
  // stop reason from the engine itself.
  s.record->stopped = "no render thread: Resource temporarily unavailable";
  EXPECT_EQ(errors(s), (std::vector<std::optional<sh::ShaderErrorInfo>>{
                           sh::ShaderErrorInfo{std::nullopt, "not running: no render thread: Resource temporarily unavailable"},
                           own}));

  Service none;
  // Here no engine ever starts, so no row exists and "warp" has no error of its own to keep: both
  // looks give the missing device as the reason.
  none.engines->refuse = "no GPU adapter: none here";
  none.shaders.picture = true;
  none.shaders.apply({a}, stage, {}, std::nullopt);
  const sh::ShaderErrorInfo no_device{std::nullopt, "not running: no GPU adapter: none here"};
  EXPECT_EQ(errors(none), (std::vector<std::optional<sh::ShaderErrorInfo>>{no_device, no_device}));
}

// A mix nothing shows is not drawn: its slots have no picture however live
// their channels are, and its status says why instead of blaming them.
TEST(ShadersEngine, AnUnreadMixSaysNothingShowsIt) {
  Service s;
  s.shaders.picture = true;
  const std::vector<sh::VideoMix> mixes{mix("a", {{"cam", "local·cam"}}), mix("red", {{"red", "local·red"}})};
  const std::vector<sh::VideoOutput> outputs{ndi("stage", "a", "Stage")};
  s.shaders.apply(mixes, outputs, {}, std::nullopt);
  // Rules out a stopped engine as the reason for the notes below.
  ASSERT_TRUE(s.shaders.running());
  // Both rows say the same: bound, but no picture. What tells the two mixes apart is that the
  // output "stage" reads "a" and nothing reads "red".
  engine::OutputStatus a{.name = "a"}, red{.name = "red"};
  a.slots = {{.name = "cam", .channel = "cam", .bound = true, .picture = false}};
  red.slots = {{.name = "red", .channel = "red", .bound = true, .picture = false}};
  s.record->statuses = {a, red};
  const auto list = s.shaders.status(mixes, outputs, std::nullopt, std::nullopt);
  ASSERT_EQ(list.chains.size(), 2U);
  EXPECT_EQ(list.chains[0].missing, std::vector<std::string>{"`cam`: no picture (channel `cam` has sent none yet)"});
  EXPECT_EQ(list.chains[1].missing,
            std::vector<std::string>{
                "no picture: nothing shows mix `red`: add a video output or open it in the window"});
  // The readers agree: only the shown mix's channel is read.
  EXPECT_EQ(s.shaders.readers(mixes, outputs, {}).read, std::set<std::string>{"cam"});
}

// An NDI output sends only to receivers: while its mix has none, the engine
// leaves the mix undrawn, and the note says so instead of blaming a live channel.
TEST(ShadersEngine, AMixNobodyReceivesSaysSoNotThatItsChannelIsSilent) {
  Service s;
  s.shaders.picture = true;
  const std::vector<sh::VideoMix> mixes{mix("a", {{"cam", "local·cam"}})};
  std::vector<sh::VideoOutput> outputs{ndi("stage", "a", "Stage")};
  s.shaders.apply(mixes, outputs, {}, std::nullopt);
  engine::OutputStatus a{.name = "a"};
  a.slots = {{.name = "cam", .channel = "cam", .bound = true, .picture = false}};
  s.record->statuses = {a};
  // Takes `outputs` by reference and asks anew each time, so the output added further down counts
  // in the next call.
  auto missing = [&] { return s.shaders.status(mixes, outputs, std::nullopt, std::nullopt).chains[0].missing; };
  s.record->outputs = {{.name = "stage", .receivers = 0U}};
  // The note quotes the NDI sender's name, "Stage", and not the output's key "stage": it is the
  // name a receiver would look for.
  EXPECT_EQ(missing(), std::vector<std::string>{
                           "no picture: nothing receives mix `a`: its NDI output \"Stage\" has no receivers yet"});
  // The output goes into both lists, the setup's and the engine's report. They are matched by the
  // key "side".
  outputs.push_back(ndi("side", "a", "Side"));
  s.record->outputs.push_back({.name = "side", .receivers = 0U});
  EXPECT_EQ(missing(), std::vector<std::string>{"no picture: nothing receives mix `a`: its NDI outputs \"Stage\", "
                                                "\"Side\" have no receivers yet"});
  // One receiver draws the mix: a channel without pictures is the cause again.
  s.record->outputs[1].receivers = 1U;
  EXPECT_EQ(missing(), std::vector<std::string>{"`cam`: no picture (channel `cam` has sent none yet)"});
}

// Without the window's device a window output shows nothing: the note
// names it rather than asking for an output the mix has.
TEST(ShadersEngine, AMixShownOnlyInAWindowSaysTheWindowIsClosed) {
  Service s;
  // `picture` stays false, so no engine runs here. The note comes from the setup alone and names
  // the windows by their keys, in the order given.
  const std::vector<sh::VideoMix> mixes{mix("a", {{"cam", "local·cam"}})};
  const std::vector<sh::VideoOutput> outputs{window("wall", "a"), window("side", "a")};
  s.shaders.apply(mixes, outputs, {}, std::nullopt);
  EXPECT_EQ(s.shaders.status(mixes, outputs, std::nullopt, std::nullopt).chains[0].missing,
            std::vector<std::string>{"no picture: nothing shows mix `a`: its window outputs `wall`, `side` show only "
                                     "while the window is open (ovanti-zelmor app)"});
}

TEST(ShadersEngine, RestartsOnItsBackOffAndForgetsIt) {
  Logged log;
  Service s;
  retry::Asks asks;
  s.shaders.picture = true;
  auto now = Clock::now();
  // One round of failure: start an engine, stop it, and check that `poll()` leaves it alone until
  // exactly `wait` after the last restart. Each round builds on the back-off and the `now` left by
  // the one before, so the calls cannot be reordered.
  auto restart_at = [&](Clock::duration wait) {
    s.shaders.apply({}, {}, {}, std::nullopt);
    s.record->stopped = "the render thread stopped: boom";
    // The first stop has no wait before it, so there is no earlier moment to test.
    if (wait > 0s) {
      EXPECT_FALSE(s.shaders.poll(now + wait - 1ms, asks));
      EXPECT_TRUE(s.shaders.running());
    }
    now += wait;
    EXPECT_TRUE(s.shaders.poll(now, asks));
    EXPECT_FALSE(s.shaders.running());
  };
  restart_at(0s);
  // The wait doubles from 1 s to 32 s and then stays at 60 s, where doubling again would give 64.
  // With the first round this makes the nine restarts counted below.
  for (int seconds : {1, 2, 4, 8, 16, 32, 60, 60}) restart_at(std::chrono::seconds(seconds));
  EXPECT_EQ(log.count("video: the render thread stopped: boom; the engine starts again"), 9U);

  // A retry ask for the engine restarts it at once.
  s.shaders.apply({}, {}, {}, std::nullopt);
  s.record->stopped = "again";
  // After nine failures the wait is 60 s, so one second in nothing happens without an ask.
  EXPECT_FALSE(s.shaders.poll(now + 1s, asks));
  asks.ask(std::vector<retry::Of>{retry::VideoEngine{}});
  EXPECT_TRUE(s.shaders.poll(now + 1s, asks));
  now += 1s;

  // Run 60 s past the next try: the failures are forgotten, the next stop restarts at once.
  s.shaders.apply({}, {}, {}, std::nullopt);
  // The moment is taken from the back-off itself, so it holds whatever wait is in force. The
  // answer is false because the engine is running well.
  EXPECT_FALSE(s.shaders.poll(s.shaders.backoff().next + 60s, asks));
  EXPECT_FALSE(s.shaders.backoff().failing());
  s.record->stopped = "once more";
  EXPECT_TRUE(s.shaders.poll(now + 61s, asks));
}

TEST(ShadersNdi, OutputsStartPointTuneAndStop) {
  Service s;
  s.shaders.picture = true;
  // One output with a limit of its own and one without, both on mix "a", to tell an output's own
  // rate from the shared one.
  auto fast = ndi("fast", "a", "Fast");
  fast.max_fps = 25;
  auto sized = ndi("sized", "a", "Sized");
  sized.size = std::array<std::uint32_t, 2>{640, 360};
  // A shared rate of 0 means no limit: "fast" keeps its 25 and "sized" gets no limit at all.
  s.shaders.fps = 0;
  s.shaders.apply({mix("a")}, {fast, sized}, {}, std::nullopt);
  ASSERT_EQ(s.record->tuned.size(), 2U);
  EXPECT_EQ(s.record->tuned[0].second.max_fps, 25.0F);
  EXPECT_FALSE(s.record->tuned[1].second.max_fps);
  EXPECT_EQ(s.record->tuned[1].second.size, (driver::Size{engine::Exact{640, 360}}));
  // Cleared so that the entries 0 and 1 below come from the next apply.
  s.record->tuned.clear();
  s.shaders.fps = 30;
  s.shaders.apply({mix("a")}, {fast, sized}, {}, std::nullopt);
  EXPECT_EQ(s.record->tuned[0].second.max_fps, 25.0F);
  // With a shared rate of 30, "sized" takes it, while "fast" stays at its own 25.
  EXPECT_EQ(s.record->tuned[1].second.max_fps, 30.0F);
  // Running outputs are pointed at their mix's ring, not started again.
  EXPECT_EQ(s.record->added.size(), 2U);
  // The two entries come from the second apply alone: an output that has just started already has
  // its ring and is not pointed at it again.
  ASSERT_EQ(s.record->pointed.size(), 2U);
  EXPECT_TRUE(s.record->pointed[0].second == s.shaders.rings().at("a"));

  // A new sender name: removed and started again in the same call.
  sized.ndi = "Renamed";
  // The key "sized" stays the same, so only the changed sender name tells that the old sender must
  // go.
  s.shaders.apply({mix("a")}, {fast, sized}, {}, std::nullopt);
  EXPECT_EQ(s.record->removed.back(), std::vector<std::string>{"sized"});
  EXPECT_EQ(s.record->added.back(), "sized");
  EXPECT_EQ(s.shaders.ndi_outs().at("sized").name, "Renamed");

  // Gone from the outputs: removed.
  s.shaders.apply({mix("a")}, {fast}, {}, std::nullopt);
  EXPECT_EQ(s.record->removed.back(), std::vector<std::string>{"sized"});
  EXPECT_FALSE(s.shaders.ndi_outs().contains("sized"));
}

TEST(ShadersNdi, ProblemsRetryOnTheirBackOffAndShowInTheStatus) {
  Logged log;
  Service s;
  // Shared with the factory so the test can change its answer later: a text makes it fail with
  // that text, an empty string makes it succeed.
  auto fails = std::make_shared<std::string>("the runtime is missing");
  s.outs.named = std::make_shared<SinkFactory>(
      [fails](std::string_view) -> std::expected<std::unique_ptr<driver::Sink>, std::string> {
        if (fails->empty()) return std::make_unique<NoSink>();
        return std::unexpected(*fails);
      });
  // A second `Shaders`, built after the factory was swapped; the one in `Service` was made with
  // the factory that succeeds.
  Shaders shaders{zelmor_video::live::Live::make(), s.outs, nullptr, s.engines};
  shaders.picture = true;
  const std::vector<sh::VideoOutput> outputs{ndi("stage", "a", "Stage")};
  retry::Asks asks;
  shaders.apply({mix("a")}, outputs, {}, std::nullopt);
  // A problem starts again at every apply, logged once for one text.
  shaders.apply({mix("a")}, outputs, {}, std::nullopt);
  EXPECT_EQ(shaders.ndi_outs().at("stage").problem, "the runtime is missing; trying again");
  EXPECT_EQ(log.count("video: NDI output \"Stage\" (stage): the runtime is missing; trying again"), 1U);
  auto list = shaders.status({mix("a")}, outputs, std::nullopt, std::nullopt);
  ASSERT_EQ(list.outputs.size(), 1U);
  EXPECT_EQ(list.outputs[0].error, "the runtime is missing; trying again");
  EXPECT_EQ(list.outputs[0].name, "Stage");

  const auto next = shaders.ndi_outs().at("stage").backoff.next;
  *fails = "refused";
  // One millisecond early no new try is made, so the old text stays although the factory would now
  // say "refused".
  shaders.poll(next - 1ms, asks);
  EXPECT_EQ(shaders.ndi_outs().at("stage").problem, "the runtime is missing; trying again");
  shaders.poll(next, asks);
  EXPECT_EQ(shaders.ndi_outs().at("stage").problem, "refused; trying again");
  // A new text is logged again; only a repeat of the same one is held back.
  EXPECT_EQ(log.count("refused; trying again"), 1U);

  fails->clear();
  // A start that succeeds clears the problem and the back-off together, so a later failure begins
  // with a short wait again.
  shaders.poll(shaders.ndi_outs().at("stage").backoff.next, asks);
  EXPECT_FALSE(shaders.ndi_outs().at("stage").problem);
  EXPECT_FALSE(shaders.ndi_outs().at("stage").backoff.failing());

  // A send thread that stopped becomes a problem with its reason.
  s.record->outputs = {{"stage", std::nullopt, 0U, 5, true}};
  shaders.poll(Clock::now(), asks);
  EXPECT_EQ(shaders.ndi_outs().at("stage").problem, "stopped; trying again");
  list = shaders.status({mix("a")}, outputs, std::nullopt, "a");
  // The counts still come from the engine's report, although the output now has a problem.
  EXPECT_EQ(list.outputs[0].sent, 5U);
  EXPECT_EQ(list.outputs[0].receivers, 0U);
  // The last argument limits the status to one mix. "stage" shows "a", so asking for "b" leaves no
  // row.
  EXPECT_TRUE(shaders.status({mix("a")}, outputs, std::nullopt, "b").outputs.empty());
}

TEST(ShadersNdi, ANameHeldByAStuckSenderWaitsThenStartsBeside) {
  Logged log;
  Service s;
  auto now = Clock::now();
  // `NdiOut::start()` is called straight on an engine here, without a `Shaders`, so each try gets
  // its own instant.
  auto owned = s.engines->start(Device{}, Launch{});
  Running& engine = *owned;
  auto first = NdiOut::start(engine, s.outs, "stage", "Stage", FrameRing(), std::nullopt, now);
  ASSERT_FALSE(first.problem);
  // The old sink is still alive (stuck): the name is held.
  auto held = s.record->sinks.back().second;
  // Drops the record's reference, so that `held` is the one the test has to let go of to free the
  // name.
  s.record->sinks.clear();

  auto wait = NdiOut::start(engine, s.outs, "stage", "Stage", FrameRing(), std::nullopt, now);
  EXPECT_EQ(wait.problem, "waiting for its last sender to stop; trying again");
  EXPECT_EQ(wait.wait_until, now + 500ms);
  // The earlier back-off and text are handed on, so this try goes on with the same wait and does
  // not begin a new one.
  wait = NdiOut::start(engine, s.outs, "stage", "Stage", FrameRing(), NdiOut::Previous{wait.backoff, wait.problem},
                       now + 4s);
  EXPECT_TRUE(wait.wait_until);
  EXPECT_EQ(log.count("its last sender is stuck in a send; waiting for it to let go of the name"), 1U);
  // Five seconds after the first try that had to wait, the wait ends and a second sender starts
  // under the same name.
  auto beside = NdiOut::start(engine, s.outs, "stage", "Stage", FrameRing(),
                              NdiOut::Previous{wait.backoff, wait.problem}, now + 5s);
  EXPECT_FALSE(beside.problem);
  EXPECT_EQ(log.count("video: NDI sender \"Stage\" is still stuck in its send; its replacement starts beside it"), 1U);

  // Once the stuck sink lets go the name is free at once.
  held.reset();
  // The sender started beside the stuck one was recorded too, and would hold the name just as
  // well.
  s.record->sinks.clear();
  EXPECT_FALSE(NdiOut::start(engine, s.outs, "stage", "Stage", FrameRing(), std::nullopt, now + 6s).problem);
}

TEST(ShadersNdi, WithoutRealDevicesNoSenderIsMade) {
  Service s;
  // Only `senders` is set and no `named` factory, so the start has to go through the check for
  // real devices.
  Outs outs;
  int asked = 0;
  outs.senders = [&](std::string_view) -> std::expected<std::unique_ptr<NdiSender>, std::string> {
    ++asked;
    return std::unexpected(std::string("no"));
  };
  auto engine = s.engines->start(Device{}, Launch{});
  auto out = NdiOut::start(*engine, outs, "stage", "Stage", FrameRing(), std::nullopt, Clock::now());
  // The refusal comes before the maker of senders is asked at all, not after it has failed.
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(out.problem, "this hub runs without real devices: NDI output \"Stage\" refused (a test process: give "
                         "the hub a fake); trying again");
  // A factory is asked with no check.
  EXPECT_FALSE(NdiOut::start(*engine, s.outs, "stage", "Stage", FrameRing(), std::nullopt, Clock::now()).problem);
  // The factory counts sinks. The service's own `Shaders` has applied nothing, so the one sink is
  // from the start just above.
  EXPECT_EQ(*s.made, 1);
}

// A sender that counts what it is given.
struct CountingSender final : NdiSender {
  std::vector<std::optional<float>> rates;
  std::expected<void, std::string> send_rgba_async(std::span<const std::uint8_t>, std::uint32_t,
                                                   std::uint32_t) override {
    return {};
  }
  void set_fps(std::optional<float> fps) override { rates.push_back(fps); }
  std::uint32_t connections() override { return 0; }
};

TEST(ShadersNdi, AnNdiSinkCountsItsReceiversAndTakesItsRate) {
  auto sender = std::make_unique<CountingSender>();
  // Taken before the sender is moved away. Moving the owner leaves the object in place, so the
  // pointer is good for as long as `sink` lives.
  auto* seen = sender.get();
  Named sink(std::make_unique<Ndi>(std::move(sender)), std::make_shared<char>(0));
  EXPECT_EQ(sink.receivers(), 0U);
  sink.tuned(driver::Tune{24.0F, driver::Native{}});
  // One tune gives exactly one call with its rate; the list would show an extra one.
  EXPECT_EQ(seen->rates, std::vector<std::optional<float>>{24.0F});
}

TEST(ShadersCells, RenameMovesTheLookAndItsParameters) {
  Service s;
  auto live = s.shaders.live();
  // A look's cell is "video/", the mix, "/" and the look; a parameter adds its own name behind
  // that. A rename therefore has to move every path that begins with the look.
  const std::vector<std::pair<zelmor_video::live::Family, std::string>> cells{
      {zelmor_video::live::Family::controller, "video/a/glow"},
      {zelmor_video::live::Family::controller, "video/a/glow/gain"}};
  auto registered = live->register_cells(cells);
  auto m = mix("a");
  sh::ShaderSlot look;
  look.name = "glow";
  sh::ShaderParam gain;
  gain.name = "gain";
  look.params.push_back(gain);
  m.shaders.push_back(look);
  // The mix still has the look under its old name "glow", with its parameters, and from it the
  // rename can tell which paths to move.
  s.shaders.rename_cells("a", &m, "glow", "shine");
  EXPECT_TRUE(live->controller("video/a/shine", 0.5F));
  EXPECT_TRUE(live->controller("video/a/shine/gain", 0.5F));
  // The old path must be gone, or a controller could go on moving a cell that no look has.
  EXPECT_FALSE(live->controller("video/a/glow/gain", 0.5F));
}

}  // namespace
}  // namespace zelmor::video_mixes
