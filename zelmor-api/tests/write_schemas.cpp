// Writes the schema document of every hub state record into a folder, and a
// sample of each record into its `samples` folder, for an independent
// validator to check the schemas against the draft 2020-12 meta-schema and
// each sample against its record's schema.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "ovanti-record/json.hpp"
#include "zelmor-api/state/files.hpp"
#include "zelmor-api/state/inputs.hpp"
#include "zelmor-api/state/levels.hpp"
#include "zelmor-api/state/link.hpp"
#include "zelmor-api/state/pickers.hpp"
#include "zelmor-api/state/recorder.hpp"
#include "zelmor-api/state/settings.hpp"

namespace {

using namespace zelmor_api;
using namespace zelmor_api::state;

bool ok = true;
std::string folder;

template <class T>
void write(const T& sample) {
  const std::string name(ovanti_record::name_of<T>());
  std::ofstream(folder + "/" + name + ".json") << ovanti_record::schema_of<T>().dump(1) << "\n";
  auto json = ovanti_record::to_json(sample);
  if (!json) {
    std::cerr << name << ": " << json.error().to_string() << "\n";
    ok = false;
    return;
  }
  std::ofstream(folder + "/samples/" + name + ".json") << json->dump(1) << "\n";
}

Channel audio_channel() {
  AudioKind audio;
  audio.sample_rate = 48000;
  audio.channels = 2;
  audio.tap_mute = TapMute::muted;
  audio.app = AppOf{"apps", 812, true};
  audio.net = mesh::NetStats{1.5, 20, 1, 2, 0};
  audio.clip = video::VideoClip{120, 4, 0.5};
  audio.main_gain = 0.5f;
  audio.one_mix = false;
  Channel c;
  c.name = "mic";
  c.id = channel_id("local", "mic");
  c.key = frames::ChannelKey{3};
  c.source = "Built-in Microphone";
  c.replaced_by = "take-1";
  c.live_mute = true;
  c.kind = audio;
  return c;
}

Channel video_channel() {
  VideoKind kind;
  kind.source_kind = video::VideoSourceKind::camera;
  kind.want = video::VideoWant{1280, 720, 30.0f};
  kind.state = video::VideoState::needs_permission;
  kind.format = video::VideoFormat{1280, 720, 30};
  kind.permission = video::VideoPermission{"Camera", "System Settings", "x-settings:camera"};
  kind.length_s = 8;
  Channel c;
  c.name = "cam";
  c.id = channel_id("local", "cam");
  c.kind = kind;
  return c;
}

Destination destination() {
  Destination d;
  d.name = "td";
  d.target =
      Target{"", 9000, 5004, std::string(""), MidiPort{"IAC", true, MidiClock::thru, MidiProtocol::midi2}};
  d.send = Sends::both;
  d.filter = filter(DestPreset::visuals);
  d.timing = Timing{TimingMode::aligned, true};
  d.rewrites = {Rewrite{"/a/", "/b/", std::array<float, 2>{0, 1}, true}};
  d.mix = "main";
  d.mixes = {monitor::OutputMix{"main", 0}, monitor::OutputMix{"replays", -6}};
  monitor::MonitorOutput out;
  out.device = "Speakers";
  out.status = monitor::OutputStatus::playing;
  out.mix = "main";
  out.channels = std::vector<std::uint16_t>{3, 4};
  out.health = monitor::OutputHealth{2, {256, 512}, 1, 2, 3, 4, 5, 6, -7, 8, 9, 0};
  d.output = out;
  d.paused = true;
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: write-schemas FOLDER\n";
    return 2;
  }
  folder = argv[1];
  std::filesystem::create_directories(folder + "/samples");

  Input local{"local", InputSource{input_source::Local{}}, {audio_channel(), video_channel()}};
  write(local);
  write(Input{"replay",
              InputSource{input_source::Replay{"t", std::array<std::uint32_t, 2>{3, 5}, true,
                                               ReplayState::failed, "no audio"}},
              {}});
  write(InputSource{ovanti_record::UnknownTag{"test"}});
  write(InputSource{input_source::Mesh{"a1b2c3d4e5f6", mesh::MeshEdge::return_}});
  write(InputKind::device);
  write(audio_channel());
  write(Mix{"main",
            false,
            {MixGain{"local·mic", 0.5f, true}},
            MixLimiter::at(true, -1.0f, 48000),
            monitor::MixTiming::live});
  write(destination());
  write(RowKind::video_mix);
  write(RetryKind::video_output);
  write(Levels{1, {ChannelLevel{"local·osc", 1, 0.5f, 12.5f, true}}, {MixLevel{"main", 0.5f, 0.1f, 3}}});
  write(DestinationStatuses{
      {DestinationStatus{"td", "h:9000", std::nullopt, "pending", "pending", "", 0, 2.5f}}});
  write(FilterPreview{3, 1, {"/a"}});
  write(Recording{true, "t", 5, std::nullopt});
  write(RecordStatus{true, "t", "/takes/t", 5, 9, std::nullopt, std::nullopt, 10, {TakeVideo{}}});
  write(RecordSettings{false, VideoCap::off});
  layers::TakeLayers taken;
  taken.set(layers::Layer::vibe, "warm");
  write(TakeList{"/takes",
                 {TakeInfo{"t",
                           "/takes/t",
                           "2026-01-02 03:04:05",
                           1,
                           2,
                           3,
                           4,
                           true,
                           "Mine",
                           {TakeVideo{"main", "main.mp4", 1920, 1080, 30, 300, 1, "main", 99, "disk full"}},
                           taken,
                           {layers::TakeSwitch{5, layers::Layer::routing, "club"}}}}});
  write(ReplaySource{ReplayState::playing, "replay", "t", {"replay·audio"}, 8, true, "0412"});
  write(ReplayLink::off);
  write(SetAside{SetAsideKind::mapping, "p", "m", "w", "f", true, {"a"}});
  write(Ignored{SetAsideKind::config, "", {"look.bypass ×30"}});
  write(DiskChange{DiskFile::config, "/z/zelmor.toml", "zelmor.toml changed on disk"});
  write(ConfigStatus{std::nullopt, "built-in", false, false});
  write(ApiSettings{});
  write(McpStatus{true, "http://127.0.0.1:9097/mcp", std::nullopt});
  write(OscQueryState{true, "http://host:9099", std::nullopt});
  write(BufferFrames{});
  write(NdiFps{});
  write(LinkStatus{1,
                   2,
                   120,
                   4,
                   true,
                   LinkMode::joined,
                   1,
                   BeatHeard{121, 0.5f, true, true, 15},
                   {LinkPeer{"n1", "n1", true, true, "10.0.0.3", "host", "Live", false, 120, false, 5}}});
  write(BeatFollow{"main", true});
  write(MidiInputs{{MidiInput{"apc", "APC40", true, true}}});
  write(MidiOutputs{{MidiOutput{"IAC",
                                false,
                                "td",
                                MidiOutputState::open,
                                std::nullopt,
                                true,
                                {MidiProtocol::midi1, MidiProtocol::midi2}}}});
  write(AppList{{AppInfo{"djay", 412, "com.algoriddim.djay", true, false, "app:com.algoriddim.djay"}}});
  write(InputDevices{{InputDevice{"Mic", true, false, 2, "uid-1"}}});
  write(PadList{{PadInfo{"ds", "DualSense", true, true}}});
  return ok ? 0 : 1;
}
