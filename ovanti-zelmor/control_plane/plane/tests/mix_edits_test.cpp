// Live edits of the audio mixes on the store, started from a user's files as
// the hub starts from them: who crosses into which mix, mutes in one mix,
// limiters and timings, making and taking out mixes of the user's own, and
// what an output plays; the refusals in their words, and what the router and
// the mix worker's plans are handed.
#include <gtest/gtest.h>

#include "ovanti-zelmor/control_plane/plane/tests/setup_ops.hpp"
#include "ovanti-zelmor/live/router/plans/plans.hpp"

namespace zelmor::plane::mix_edits_test {
namespace {

using namespace setup_ops;
using zelmor_api::monitor::MixTiming;
using zelmor_api::monitor::OutputMix;
using zelmor_api::shaders::NamedInput;
using zelmor_api::shaders::VideoInputSpec;

const std::string kMic = "local\u00B7mic";
const std::string kLine = "local\u00B7line";

// Beside the mic: a line input, control pads and a camera.
constexpr const char* kEditInputs =
    "\n[[input.channel]]\nname = \"line\"\nkind = \"audio\"\nsource = \"Line In\"\n"
    "\n[[input.channel]]\nname = \"pads\"\nkind = \"osc\"\nport = 9100\n"
    "\n[[input.channel]]\nname = \"cam\"\nkind = \"video\"\nsource = \"camera:front\"\n";

// Headphones on a device, an RTP stream and a lighting desk on OSC.
constexpr const char* kEditOutputs =
    "format = 1\n\n"
    "[[dest]]\nname = \"phones\"\naudio_out = \"Headphones\"\n\n"
    "[[dest]]\nname = \"stream\"\nhost = \"127.0.0.1\"\nrtp_port = 5004\n\n"
    "[[dest]]\nname = \"lights\"\nhost = \"10.0.0.9\"\nport = 7700\n";

// A mix of the user's, "booth", with the mic at 0.8, and a video mix "screen".
constexpr const char* kEditRouting =
    "format = 1\n\n"
    "# the booth, by hand\n"
    "[[mix]]\nname = \"booth\"\ngains = { \"local\u00B7mic\" = 0.8 }\n\n"
    "[[mix]]\nname = \"screen\"\nkind = \"video\"\ninputs = [\"local\u00B7cam\"]\n";

struct MixHome : Home {
  ovanti_rt::Receiver<router::RouterCmd> rx;
  std::unique_ptr<Store> s;

  MixHome() : Home(kEditInputs) {
    write(outputs_path(), kEditOutputs);
    write(routing_path(), kEditRouting);
    auto [tx, r] = ovanti_rt::locked_queue<router::RouterCmd>(4096, nullptr);
    rx = std::move(r);
    s = store_with_routing(std::move(tx));
  }

  // The newest sync settings the router was sent.
  std::shared_ptr<const router::SyncState> last_sync() {
    std::shared_ptr<const router::SyncState> last;
    while (auto cmd = rx.try_recv())
      if (auto* sync = std::get_if<router::command::Sync>(&*cmd)) last = sync->sync;
    return last;
  }
  const mixes::Crossings& crossings() const { return s->core().sync().crossings; }
  const st::Mix& mix(std::string_view name) const {
    for (const st::Mix& m : s->state().mixes)
      if (m.name == name) return m;
    ADD_FAILURE() << "no mix " << name;
    static const st::Mix none;
    return none;
  }
  // The row of `id` in a mix of the state; none when the mix holds it not.
  std::optional<st::MixGain> in(std::string_view mix_name, std::string_view id) const {
    for (const st::MixGain& g : mix(mix_name).gains)
      if (g.channel == id) return g;
    return std::nullopt;
  }
  const config::DestConfig& dest(std::string_view name) const {
    for (const config::DestConfig& d : s->core().setup().dests)
      if (d.name == name) return d;
    ADD_FAILURE() << "no destination " << name;
    static const config::DestConfig none;
    return none;
  }
};

template <class T>
Refusal refusal(std::expected<T, ApiError> r, K kind, std::string message) {
  return {refused(std::move(r)), kind, std::move(message)};
}

TEST(MixEdits, RefusalsAreInTheirWordsAndChangeNothing) {
  MixHome h;
  Store& s = *h.s;
  const Sync before = s.core().sync();
  const std::vector<config::DestConfig> dests = s.core().setup().dests;
  const std::string cam = "local\u00B7cam", pads = "local\u00B7pads";
  const auto out = [](std::vector<OutputMix> list) { return list; };
  expect_all({
      refusal(s.add_to_mix("nowhere", "mic", std::nullopt), K::invalid_params,
              "no mix \"nowhere\": there are main, replays, booth"),
      refusal(s.add_to_mix("main", "ghost", std::nullopt), K::invalid_params, "no channel \"ghost\""),
      refusal(s.add_to_mix("booth", "pads", std::nullopt), K::invalid_params,
              pads + " is not an audio channel: it is in no mix"),
      refusal(s.add_to_mix("main", "mic", 4.5F), K::invalid_params, "gain 4.5 is not in 0..=4"),
      // The mix is looked at before the channel.
      refusal(s.add_to_mix("nowhere", "ghost", 9.0F), K::invalid_params,
              "no mix \"nowhere\": there are main, replays, booth"),
      // Audio and video mixes of one name are told apart by the channel.
      refusal(s.add_to_mix("booth", "cam", std::nullopt), K::invalid_params,
              "booth is an audio mix: video channel " + cam + " goes into a video mix"),
      refusal(s.add_to_mix("screen", "mic", std::nullopt), K::invalid_params,
              "screen is a video mix: sound goes into a video mix through its audio slots, which are not built "
              "yet; " + kMic + " goes into main or replays"),
      refusal(s.remove_from_mix("screen", "pads"), K::invalid_params,
              "screen is a video mix: only a video channel goes into it, and " + pads + " is no picture"),
      refusal(s.add_to_mix("wall", "cam", std::nullopt), K::invalid_params,
              "no video mix \"wall\" in the routing (there is: screen)"),
      refusal(s.add_to_mix("screen", "cam", 0.5F), K::invalid_params, "a video mix's input has no gain"),
      refusal(s.set_mix_mute("side", "mic", true), K::invalid_params,
              "no mix \"side\": there are main, replays, booth"),
      refusal(s.set_mix_timing("main", MixTiming::live), K::failed,
              "main is the program, in time with the room: make a mix of your own to set live"),
      refusal(s.set_mix_limiter("booth", true, -20.5F), K::invalid_params, "ceiling -20.5 dB is not in -20..=0 dBFS"),
      refusal(s.add_audio_mix("main", {}), K::invalid_params, "\"main\" is a mix every hub has"),
      refusal(s.add_audio_mix("a/b", {}), K::invalid_params,
              "\"a/b\" is not a mix name (1–32 characters, no '·', '/' or control characters, not '.' or '..')"),
      refusal(s.add_audio_mix(" booth ", {}), K::invalid_params, "there is a mix \"booth\" already"),
      refusal(s.add_audio_mix("band", {VideoInputSpec(NamedInput{"front", "cam"})}), K::invalid_params,
              "an audio mix's inputs are its channels' names: no slot names"),
      refusal(s.add_audio_mix("band", {VideoInputSpec(std::string("pads"))}), K::invalid_params,
              pads + " is not an audio channel: it is in no mix"),
      refusal(s.remove_audio_mix("replays"), K::failed, "replays is a mix every hub has: it stays as it is"),
      refusal(s.remove_audio_mix(" main"), K::failed, "main is a mix every hub has: it stays as it is"),
      refusal(s.remove_audio_mix("band"), K::invalid_params, "no mix \"band\": there are main, replays, booth"),
      refusal(s.set_output_mixes("ghost", out({{"main", 0}})), K::invalid_params,
              "no destination \"ghost\"; destinations: phones, stream, lights"),
      refusal(s.set_output_mixes("phones", out({{"main", 0}, {" main ", -6}})), K::invalid_params,
              "phones:  main  is listed twice"),
      refusal(s.set_output_mixes("phones", out({{"main", 12.5F}})), K::invalid_params,
              "phones: main's level 12.5 dB is outside -60..=12 dB"),
      refusal(s.set_output_mixes("phones", out({})), K::invalid_params, "phones: an output plays at least one mix"),
      refusal(s.set_output_mixes("phones", out({{"side", 0}})), K::invalid_params,
              "no mix \"side\": there are main, replays, booth"),
      refusal(s.set_output_mixes("lights", out({{"booth", 0}})), K::invalid_params,
              "lights is sent no audio: it has no mix to pick"),
      refusal(s.set_output_mixes("stream", out({{"main", 0}, {"booth", 0}})), K::invalid_params,
              "stream plays on no output device here (no audio_out): it plays one mix at 0 dB"),
      refusal(s.set_output_mixes("stream", out({{"booth", -3}})), K::invalid_params,
              "stream plays on no output device here (no audio_out): it plays one mix at 0 dB"),
  });
  EXPECT_EQ(s.core().sync(), before);
  EXPECT_EQ(s.core().setup().dests, dests);
}

TEST(MixEdits, MainIsPinnedByItsFirstEditAndKeepsAChannelsMuteAndGainForItsReturn) {
  MixHome h;
  Store& s = *h.s;
  ASSERT_FALSE(h.crossings().pinned);
  ok(s.set_mix_mute("main", "mic", true));
  ok(s.set_mix_gain("main", "mic", 0.5F));
  ok(s.remove_from_mix("main", "mic"));
  // Pinned with what `main` held: the line stays, the mic is out.
  ASSERT_TRUE(h.crossings().pinned);
  EXPECT_EQ(*h.crossings().pinned, std::set<std::string>{kLine});
  EXPECT_FALSE(h.in("main", kMic));
  EXPECT_TRUE(h.in("main", kLine));
  auto sync = h.last_sync();
  ASSERT_TRUE(sync);
  EXPECT_FALSE(sync->crossings.in_main(kMic));

  ok(s.add_to_mix("main", "mic", std::nullopt));
  const auto back = h.in("main", kMic);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->mute);
  EXPECT_EQ(back->gain, 0.5F);
  // Already in: without a gain nothing changes, with one the gain is set.
  EXPECT_TRUE(ok(s.add_to_mix("main", "mic", std::nullopt)).changes.empty());
  ok(s.add_to_mix("main", kMic, 0.25F));
  EXPECT_EQ(h.in("main", kMic)->gain, 0.25F);
}

TEST(MixEdits, ReplaysTakesAChannelAtUnityKeepsItsGainAndLetsGoAtZero) {
  MixHome h;
  Store& s = *h.s;
  // This machine's instruments are silent in `replays` until put there.
  EXPECT_EQ(h.in("replays", kMic)->gain, 0.0F);
  ok(s.add_to_mix("replays", "mic", std::nullopt));
  EXPECT_EQ(s.core().sync().replays_gains.at(kMic), 1.0F);
  ok(s.add_to_mix("replays", "mic", 0.5F));
  ok(s.add_to_mix("replays", "mic", std::nullopt));
  EXPECT_EQ(s.core().sync().replays_gains.at(kMic), 0.5F);
  ok(s.add_to_mix("replays", "mic", 0.0F));
  EXPECT_FALSE(s.core().sync().replays_gains.contains(kMic));
  ok(s.add_to_mix("replays", "line", std::nullopt));
  ok(s.remove_from_mix("replays", "line"));
  EXPECT_FALSE(s.core().sync().replays_gains.contains(kLine));
}

TEST(MixEdits, ANetworkInputShowsTheReplaysGainItIsMixedAt) {
  MixHome h;
  Store& s = *h.s;
  const std::string net = "local\u00B7net";
  ok(s.add_input(input_with("net", st::InputKind::audio, [](auto& p) { p.source = "rtp:5010"; })));
  // Heard in `replays` at unity without a gain of its own, and shown so.
  const auto& router = s.core().sync().router;
  EXPECT_EQ(router.replays_gain(net, router.replays_gains), 1.0F);
  ASSERT_TRUE(h.in("replays", net));
  EXPECT_EQ(h.in("replays", net)->gain, 1.0F);
  ok(s.add_to_mix("replays", "net", 0.0F));
  EXPECT_EQ(s.core().sync().replays_gains.at(net), 0.0F);
  EXPECT_EQ(h.in("replays", net)->gain, 0.0F);
}

TEST(MixEdits, AUserMixHoldsItsChannelsAndForgetsTheMuteOfOneTakenOut) {
  MixHome h;
  Store& s = *h.s;
  EXPECT_TRUE(ok(s.add_to_mix("booth", "mic", std::nullopt)).changes.empty());
  EXPECT_EQ(h.in("booth", kMic)->gain, 0.8F);
  ok(s.add_to_mix("booth", "line", std::nullopt));
  EXPECT_EQ(h.in("booth", kLine)->gain, 1.0F);
  ok(s.set_mix_mute("booth", "mic", true));
  EXPECT_TRUE(h.in("booth", kMic)->mute);
  // Muted in the booth only: `main` plays it on.
  EXPECT_FALSE(h.in("main", kMic)->mute);
  ok(s.remove_from_mix("booth", "mic"));
  EXPECT_FALSE(h.in("booth", kMic));
  EXPECT_FALSE(h.crossings().muted("booth", kMic));
  ok(s.add_to_mix("booth", "mic", std::nullopt));
  EXPECT_FALSE(h.in("booth", kMic)->mute);
  EXPECT_EQ(h.in("booth", kMic)->gain, 1.0F);
}

TEST(MixEdits, LimitersStoreOnlyWhatDiffersFromTheDefault) {
  MixHome h;
  Store& s = *h.s;
  ok(s.set_mix_limiter("main", true, 0.0F));
  EXPECT_FALSE(h.crossings().limits.contains("main"));
  ok(s.set_mix_limiter("booth", std::nullopt, -6.0F));
  EXPECT_EQ(h.crossings().limits.at("booth"), (mixes::Limit{false, -6.0F}));
  ok(s.set_mix_limiter("booth", true, std::nullopt));
  EXPECT_EQ(h.crossings().limits.at("booth"), (mixes::Limit{true, -6.0F}));
  ok(s.set_mix_limiter("booth", false, 0.0F));
  EXPECT_FALSE(h.crossings().limits.contains("booth"));
  ok(s.set_mix_limiter("main", std::nullopt, -20.0F));
  EXPECT_TRUE(h.mix("main").limiter.on);
  EXPECT_EQ(h.mix("main").limiter.ceiling_db, -20.0F);

  ok(s.set_mix_timing("booth", MixTiming::live));
  EXPECT_EQ(h.mix("booth").timing, MixTiming::live);
  EXPECT_TRUE(ok(s.set_mix_timing("main", MixTiming::room)).changes.empty());
}

// A mix made, played by the headphones under `main` and sent alone on the
// stream, then taken out: what played it plays no mix, nothing falls back
// to `main`.
TEST(MixEdits, AMixMadeIsPlayedUntilTakenOutAndThenSilent) {
  MixHome h;
  Store& s = *h.s;
  ok(s.add_audio_mix("  band ", {VideoInputSpec(std::string("mic")), VideoInputSpec(kMic)}));
  const mixes::UserMix* band = h.crossings().user_mix("band");
  ASSERT_NE(band, nullptr);
  EXPECT_EQ(band->slot, 2u);
  EXPECT_EQ(band->gains, (std::map<std::string, float>{{kMic, 1.0F}}));

  ok(s.set_output_mixes("phones", {{"main", -12}, {" band ", 0}}));
  EXPECT_EQ(h.dest("phones").mixes_of(), (std::vector<config::OutputMix>{{"main", -12}, {"band", 0}}));
  ok(s.set_output_mixes("stream", {{"band", 0}}));
  EXPECT_EQ(h.dest("stream").mix, "band");
  ok(s.set_output_mixes("lights", {{"main", 0}}));

  // The monitor sums the mix the destinations play, from the mic's stream.
  auto sync = h.last_sync();
  ASSERT_TRUE(sync);
  EXPECT_EQ(sync->dest_mixes, std::vector<std::string>{"band"});
  const ovanti_mix::MonitorPlan plan = router::monitor_plan_with(*sync, *sync);
  ASSERT_EQ(plan.entries.size(), 2u);
  EXPECT_EQ(plan.entries[1].mix, "band");
  ASSERT_TRUE(plan.entries[1].sum);
  EXPECT_EQ(plan.entries[1].sum->mix_slot, 2u);
  EXPECT_EQ(plan.entries[1].sum->gains.size(), 1u);
  // Muted in the band, the mic leaves its sum.
  ok(s.set_mix_mute("band", "mic", true));
  sync = h.last_sync();
  ASSERT_TRUE(sync);
  EXPECT_TRUE(router::monitor_plan_with(*sync, *sync).entries[1].sum->gains.empty());

  ok(s.remove_audio_mix("band"));
  EXPECT_FALSE(h.crossings().user_mix("band"));
  EXPECT_FALSE(h.crossings().mutes.contains("band"));
  EXPECT_EQ(h.dest("phones").mixes_of(), (std::vector<config::OutputMix>{{"main", -12}}));
  EXPECT_EQ(h.dest("stream").mix, "");
  EXPECT_TRUE(h.last_sync()->dest_mixes.empty());
}

}  // namespace
}  // namespace zelmor::plane::mix_edits_test
