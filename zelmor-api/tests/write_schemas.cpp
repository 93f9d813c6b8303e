// Writes the schema document of every hub state record into a folder, and a
// sample of each record into its `samples` folder, for an independent
// validator to check the schemas against the draft 2020-12 meta-schema and
// each sample against its record's schema.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "ovanti-serial/json.hpp"
#include "zelmor-api/control/controllers.hpp"
#include "zelmor-api/discord/discord.hpp"
#include "zelmor-api/frames/seen_addr.hpp"
#include "zelmor-api/layers/documents.hpp"
#include "zelmor-api/layers/edits.hpp"
#include "zelmor-api/layers/tries.hpp"
#include "zelmor-api/mesh/status.hpp"
#include "zelmor-api/monitor/devices.hpp"
#include "zelmor-api/plugins/plugins.hpp"
#include "zelmor-api/probe/probe.hpp"
#include "zelmor-api/screenshot/screenshot.hpp"
#include "zelmor-api/setup/permissions.hpp"
#include "zelmor-api/shaders/library.hpp"
#include "zelmor-api/shaders/outputs.hpp"
#include "zelmor-api/state/files.hpp"
#include "zelmor-api/state/hub.hpp"
#include "zelmor-api/state/inputs.hpp"
#include "zelmor-api/state/levels.hpp"
#include "zelmor-api/state/link.hpp"
#include "zelmor-api/state/pickers.hpp"
#include "zelmor-api/state/recorder.hpp"
#include "zelmor-api/state/settings.hpp"

namespace {

using namespace zelmor_api;
using namespace zelmor_api::state;

// Cleared by write() when a sample cannot be turned into JSON, and turned into the exit code at
// the end of main. Nothing sets it back to true, so one failure anywhere decides the result.
bool ok = true;
// The output folder as a path prefix without a trailing slash. write() reads it on each call, so
// main sets it before the first one.
std::string folder;

// Both file names come from the record's type and not from the sample. When two samples of one
// type are written, the later one replaces the earlier on disk, though each is still converted and
// can still fail.
template <class T>
void write(const T& sample) {
  const std::string name(ovanti_serial::name_of<T>());
  // The schema goes out before the sample is converted, so it is there even for a record whose
  // sample fails. The stream is a temporary and closes at the end of the statement.
  std::ofstream(folder + "/" + name + ".json") << ovanti_serial::schema_of<T>().dump(1) << "\n";
  auto json = ovanti_serial::to_json(sample);
  if (!json) {
    // A failure is reported under the record's name and the run goes on, so one run lists all
    // records that fail.
    std::cerr << name << ": " << json.error().to_string() << "\n";
    ok = false;
    return;
  }
  std::ofstream(folder + "/samples/" + name + ".json") << json->dump(1) << "\n";
}

// An audio channel with its optional parts filled, shared by the samples of Channel, Input and
// HubState. A field added to AudioKind or Channel is best given a value here, since a part left
// empty is not exercised by the sample.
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
  // Built with the input name "local", the name of the Input that main and the state sample put
  // this channel in. Changing one without the other would leave the sample inconsistent.
  c.id = channel_id("local", "mic");
  c.key = frames::ChannelKey{3};
  c.source = "Built-in Microphone";
  c.replaced_by = "take-1";
  c.live_mute = true;
  // audio is a plain value that is copied here, so its fields must all be set before this line.
  c.kind = audio;
  return c;
}

// The video counterpart, in the state needs_permission and with the permission filled to match. It
// sets neither key nor source, so next to audio_channel() an Input sample shows a channel with
// those parts and one without.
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

// One destination that fills the network, MIDI and audio output parts together, to cover the whole
// record in a single sample. It is a specimen for the schema and not a pattern for a real setup.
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
  out.mix = monitor::MonitorMix::make("main");
  out.channels = std::vector<std::uint16_t>{3, 4};
  // These values are matched to the fields by position. A field inserted in the middle of
  // OutputHealth would shift the later numbers without an error wherever the types agree, so check
  // this line after such a change.
  out.health = monitor::OutputHealth{2, {256, 512}, 1, 2, 3, 4, 5, 6, -7, 8, 9, 0};
  // out is copied into the destination, so its fields have to be complete by now.
  d.output = out;
  d.paused = true;
  return d;
}

// Every record of the output, plug-in, controller and mesh family, each with
// its optional parts filled so that their schemas are checked too.
void write_output_plugin_mesh_records() {
  write(monitor::OutputMix{"main", -6});
  write(monitor::MixTiming::live);
  write(monitor::OutputStatus::preparing);
  write(monitor::OutputDevices{{monitor::OutputDevice{"Speakers", true, false, true, 12.5f, 2}}});
  write(monitor::LatencyPing{"o", "i", 3, {10, 11}, 10.5f, 8});
  write(frames::SeenAddr{"/a", 7, 1.5f, 1, 0, 2, 3, frames::Direction::both});
  write(frames::ChannelKey{7});

  // Filled once and then reused: the plug-in, the parameters and the insert point of the samples
  // below are read from this slot. Its fields must be set before those lines, and a change here
  // changes four samples.
  plugins::PluginSlot slot;
  slot.name = "eq";
  slot.channel = "local·mic";
  slot.bypass = true;
  slot.plugin = plugins::PluginInfo{plugins::PluginFormat::vst3, "A1", "EQ", "Maker", "/p/EQ.vst3"};
  slot.status = plugins::PluginStatus::failed;
  slot.error = "no";
  slot.params_waiting = true;
  slot.latency_samples = 64;
  slot.latency_ms = 1;
  slot.params = {plugins::PluginParam{1, "Gain", -60, 12, 0, 0.5, "-6.0 dB", true}};
  slot.editor = true;
  slot.touched = plugins::Touched{1, 2};
  write(slot);
  write(plugins::PluginList{{slot.plugin}, {"/p/bad.clap: no entry"}});
  write(plugins::PluginParams{"eq", slot.params});
  // The point is asked of the slot and not spelled out, so it follows the channel set above.
  write(plugins::PluginChain{slot.point(), {"eq"}, 64, 1});
  write(plugins::OutputDelay{"phones", "main", 0, 0, 48000, 1000,
                             "needs 1500 ms to align, more than 1000 ms: leaves early"});

  write(probe::ProbeLevels{probe::ProbeKind::ndi,
                           {probe::ProbeReading{"ndi:x", probe::ProbeState::needs_permission, 0.5f, 0.25f,
                                                video::VideoPermission{"Microphone", "p", "u"}, "e", 2}},
                           {probe::Listener{"td", "h:9000", true, "said hello"}}});

  // Kept in a variable because it is written twice, on its own and as the one row of the
  // ControllerMapping below.
  control::MappingRow row{"fader/1",
                          "mix/main/channel/#1/gain",
                          control::Response::scale,
                          std::array<float, 2>{0, 0.75f},
                          control::Relative::offset,
                          control::Curve::log};
  write(row);
  write(control::Encoders::absolute);
  write(control::ControllerList{{control::ControllerInfo{
      "twister",
      "twister",
      {"p"},
      true,
      "odd",
      false,
      control::Encoders::relative,
      {control::ControlLive{"knob/1", "encoder", 0.5f, {"a"}, true, false, {"vibe/x"}}}}}});
  write(control::ControllerMapping{"lcxl", "launch-control-xl", true, {row}});
  write(control::ControllerSetting{"twister", control::Encoders::absolute});
  write(control::ActionList{{control::ActionInfo{"osc/td", control::ActionKind::send, "Send to td"}},
                            {"knob/x"}});

  // The top level is assigned by member name, but the peers and streams inside are positional
  // lists. When a mesh record gains a field, the nested braces are what need care, above all the
  // runs of small integers, which would shift unnoticed.
  mesh::MeshPeers m;
  m.enabled = true;
  m.mesh = "default";
  m.meshes = {"default"};
  m.error = "e";
  m.id = "a1b2c3d4e5f6";
  m.name = "h";
  m.transport = "kelp";
  m.address = "1.2.3.4:5";
  m.beat = mesh::MeshBeat{5, 1.25, 120, 4, true};
  m.delay_ms = 12.5;
  m.program_delay_ms = 30;
  m.peers = {mesh::MeshPeer{"p",
                            "q",
                            "mesh·q",
                            mesh::MeshEdge::follow,
                            3.5,
                            20,
                            {mesh::MeshStream{1, "q", "audio", "opus", 48000, 2, {"p"}, "mesh·q", 1, 2}},
                            "direct",
                            "opus",
                            "opus",
                            "l16",
                            64,
                            mesh::MeshReport{50, 1, 0},
                            mesh::NetStats{1, 2, 3, 4, 5},
                            mesh::MeshSignals{{"/a/"}, 1, 2, 3, 4, 5, 6, 7, 8}}};
  m.link = mesh::MeshLink{true, 1, 2};
  m.clock = mesh::ClockSource::mesh;
  // A stream published from this side. It leaves as {} the place where the peer's stream above
  // names the channel "mesh·q", so the two samples cover that field both filled and empty.
  m.published = {mesh::MeshStream{0, "me", "audio", "l16", 48000, 2, {"a1b2c3d4e5f6"}, {}, 0, 0}};
  m.sessions = {mesh::MeshSession{"s", 2}};
  m.barred = {"b"};
  m.joined = {mesh::MeshJoined{"j", "n", "s", false, "refused", true}};
  m.gone = {mesh::MeshGone{"g", "n", 99}};
  m.signals_guarded = {"IAC"};
  m.band = mesh::MeshBand{"i/s", "i", {mesh::MeshMember{"i", 0, true, true}}, 1, "the band is full: 8"};
  write(m);
  // The third field repeats the ticket inside a link, after the # and percent-encoded: the colon
  // of the first field appears there as %3A. Keep the two in step when changing either.
  write(mesh::MeshTicket{"zelmor-kelp:x", "s", "https://ovanti.app/zelmor/join#zelmor-kelp%3Ax"});

  write(screenshot::Screenshot{1600, 1000, 2, true, "/tmp/s.png", "iVBO"});
  write(discord::DiscordLink{
      "linked", "ana", "0123", "srv", "e", {discord::DiscordShare{"s", "t", "refused", "no"}}});
  // Named because it serves twice, in the full list and in the answer to asking for one
  // permission.
  setup::PermissionStatus status{
      setup::PermissionKind::camera, "Camera", "granted", "u", "l", false, true, "p", "x"};
  write(setup::Permissions{{status}});
  write(setup::PermissionAsked{"settings", status});
}

// Samples for the layer family. The using-directive is local to the function, so the names of
// layers cannot clash with those of shaders or video, which the functions below open in the same
// way.
void layer_records() {
  using namespace layers;
  LayerState running{"club",
                     LayerOrigin::file,
                     true,
                     false,
                     true,
                     {MissingName{"dest", "td"}},
                     PendingSwitch{"next", 5, 8.0, true},
                     "why",
                     {OpenDoc{"d", true, false, true}},
                     {"a"}};
  // The same full state stands in the first two places and the other three are {}, so a single
  // sample shows both filled and default entries.
  write(Layers{running, running, {}, {}, {}});
  write(LayerOrigin::shipped);
  write(SwitchAt::next_bar);
  // Written on its own here, then again inside the LayerSwitch and the LayerReport samples.
  LayerChange change{"audio output", "td", LayerChangeKind::reopened, "a", "b", "td: a → b"};
  write(change);
  write(LayerChangeKind::closed);
  write(LayerSwitch{
      "club", 7, std::nullopt, true, "Link is not playing: switched at once", false, {change}, {"[midi]"}});
  write(LayerLists{
      {LayerList{Layer::vibe, std::nullopt, "c", {LayerInfo{"a", 2, false, true, true, false, 9, "x"}}}}});
  write(LayerSaved{"a", "/v/a/vibe.toml"});
  write(LayerReport{"a", 1, {}, {"w"}, false, {change}});
  // LayerEdit is given one of its kinds of edit, ShaderParamLevel, and this is the one kind with a
  // sample in this function.
  write(LayerEdit{edit::ShaderParamLevel{"m", "s", "p", std::array<float, 2>{0, 1}, 20u}});
  write(VibeOffer{"next", OfferKind::vibe, "intro"});
  write(OfferKind::knob);
  // The numbers agree with each other: 1.5 times 48000 is 72000. The output entry is worked out by
  // measure() from an empty list, so this line also runs that function on no input.
  write(VibeTry{"v", "r", "t", 1.5, 48000, 2, 72000, {TryOutput::measure("main", {})}, {3, 1}, {"n"}});
}

void shader_records() {
  using namespace shaders;
  // Reused in the slot sample and, through it, in the mix, and again in the shader status further
  // down.
  ShaderParam param{"glow", 0.5f, ParamSource{param_source::Level{"main"}}, std::array<float, 2>{0, 1},
                    40u,    0.25f};
  write(param);
  write(ParamSource{param_source::Osc{"/a"}});
  ShaderSlot look{"blur", "blur.wgsl", {param}, 0.5f, {{"tex", "cam"}}, 0.25f};
  write(look);
  write(ImageReads{"tex", "so_far"});
  write(PassTime{1.5f, true});
  // Contains the slot built above. Its swap names a current entry, "blur", while the swap in the
  // chain status below has none, which covers the optional part both ways.
  VideoMix mix{"stage", {VideoSlot{"cam", "local·cam"}}, {look}, {ShaderSwap{{"blur"}, "blur"}}, "main"};
  write(mix);
  write(MixKind::video);
  write(VideoInputSpec{NamedInput{"plate", "td"}});
  write(VideoOutput{"proj", "stage", "wall", true, "1", false, false, std::array<std::uint32_t, 2>{1280, 720},
                    25u});
  write(StackControls::share);
  write(Clipboard{CopiedStack{"v", "stage", 2, 2, 1, {"lcxl"}}});
  // The first of a nest of parts that get no files of their own here: this goes into status,
  // status into chain, and chain into the ShaderList together with library and depth. An error in
  // one of them is therefore reported under the name of ShaderList.
  ShaderParamStatus param_status{"amount", "float", 0, 1, 1, 0.5f, ParamSource{param_source::Beat{}},
                                 0.5f,     "x"};
  ShaderStatus status{"blur",
                      "blur.wgsl",
                      "/v/blur.wgsl",
                      "Blur",
                      true,
                      0.5f,
                      0.25f,
                      true,
                      ShaderErrorInfo{3, "x"},
                      {param_status},
                      {"mask (image)"},
                      {param},
                      PassTime{1, true},
                      true,
                      {ImageReads{"tex", "slot:cam"}}};
  ShaderChainStatus chain{"stage",
                          std::array<std::uint32_t, 2>{1920, 1080},
                          {VideoSlotStatus{"cam", "local·cam", true, 0.5f}},
                          {status},
                          PassTime{1, false},
                          {ShaderSwap{{"blur"}, std::nullopt}},
                          {"x"},
                          "main"};
  ShaderLibrary library{"Standard", "/s", true, "pack", {"/s/a.wgsl"}};
  DepthModelStatus depth{"downloading", "depth model: downloading 1/2 MB", 1, 2, std::nullopt};
  write(ShaderList{{chain},
                   {VideoOutputStatus{"proj", "stage", "wall", 9, "x", true, "showing", 2u}},
                   VideoEngineStatus{"gpu", 60, 1, 2, 3, 4, 5, 6},
                   {"shaders/a.wgsl"},
                   {library},
                   depth});
  write(ShaderFile{"/s/a.wgsl"});
  // An error without its first field. The shader status above carries the value 3 there, so both
  // shapes of ShaderErrorInfo are written.
  write(ShaderCheck{false, ShaderErrorInfo{std::nullopt, "x"}, "/f"});
  write(ShaderPackList{
      {ShaderPack{"jam", "Jam", "d", "1", "2", true, ShaderPackNewer{"3", "0.9"}, true, 1u, 2u, "/p", "x"}},
      "offline"});
}

void video_records() {
  using namespace video;
  // Goes through info() with a list of watched sources, so the channel using the camera and the
  // permission it needs are filled in by the real code and not by hand.
  write(VideoSources{{info(ListedSource{"camera:1",
                                        VideoSourceKind::camera,
                                        "Cam",
                                        "v4l2",
                                        "virtual camera",
                                        {VideoFormat{1280, 720, 30}}},
                           {{"camera:1", "local·cam"}})},
                     {"syphon: later"},
                     {"clips/loop.mov"}});
  write(VideoStatuses{
      {VideoStatus{"local·cam", "camera:1", VideoState::live, "live", 1, 0, 30, 1280, 720, 5u, 9u, 0}}});
  write(NdiRuntime{"missing", "NDI needs the free NDI runtime", std::nullopt, "https://ndi.video/tools/"});
}

// The whole state, its change patches, and the history, journal, folder
// and rate records.
void write_state_history_records() {
  // Built up field by field, then derived, written and compared with an empty state. The channel
  // id local·mic in the mix and in the soloed list belongs to the mic channel of the input below.
  HubState s;
  s.rev = 7;
  s.inputs = {Input{"local", InputSource{input_source::Local{}}, {audio_channel(), video_channel()}}};
  s.mixes = {Mix{"main", false, {MixGain{"local·mic", 0.5f, true}}, MixLimiter::at(true, -1.0f, 48000), {}}};
  s.destinations = {destination()};
  s.device_delay_ms = 40;
  s.signal_delay_ms = 20;
  // Placed on a mix, where the slot sample of the plug-in family sits on a channel. The two
  // latency values describe the same delay: 96000 samples at 48000 a second are 2000 ms.
  plugins::PluginSlot slot;
  slot.name = "eq";
  slot.mix = "main";
  slot.latency_samples = 96000;
  slot.latency_ms = 2000;
  s.plugins = {slot};
  s.history = history::HistoryState{3, "offset", std::nullopt, "fader"};
  s.changed_on_disk = {DiskChange{DiskFile::vibe, "/v/vibe.toml", "changed"}};
  s.input_devices = {InputDevice{"Mic", true, false, 2, "uid-1"}};
  s.soloed = {"local·mic"};
  s.set_aside = {SetAside{SetAsideKind::vibe, "p", "m", "w", "f", false, {}}};
  s.ignored = {Ignored{SetAsideKind::config, "/z", {"x"}}};
  s.controllers = {control::ControllerSetting{"twister", control::Encoders::absolute}};
  s.folders.vibes = folders::Folder{"/v", "/v", "/d", "/n", "ZELMOR_VIBES_DIR", "old scenes"};
  s.audio_rate = rates::AudioRate{48000, 44100};
  // Must come after the last field is set and before the state is written or compared, so that
  // what it works out rests on the complete sample.
  s.derive();
  write(s);
  // The changes are computed from a default state to s, so this sample follows whatever is set
  // above without being edited. Its 7 repeats s.rev, and the Changes sample below uses the same
  // number.
  write(StatePatch{7, diff(HubState{}, s), {"an undo of a replay's route"}, {}});
  // A change whose value is JSON null, a case that the computed patch above need not contain.
  write(Changes{7, {StatePatch{7, {PathValue{"soloed", nullptr}}, {}, {}}}, false});
  write(folders::Folders{});
  write(rates::DeviceRates{rates::AudioRate{},
                           {rates::DeviceRate{"Phones", {"monitor"}, false, true, 44100, "busy"}}});
  write(history::HistoryList{
      3, {history::HistoryEntry{3, 2, "offset local·mic 45 ms", history::Author::mcp, "warm"}}});
  // The journal entry holds a whole request, so this sample also depends on ZelmorRequest being
  // convertible with default parameters.
  write(history::JournalList{
      {history::JournalEntry{0, history::Author::ws, "warm", ZelmorRequest(ZelmorApiGetStateParams{})}}});
}

}  // namespace

// Exits with 2 when the folder argument is missing or there are too many, with 1 when a sample
// could not be converted, and with 0 otherwise.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: write-schemas FOLDER\n";
    return 2;
  }
  folder = argv[1];
  // Makes the folder itself along with samples, and does not mind if they exist. It has to run
  // before the first write(), since opening a file does not create its folder.
  std::filesystem::create_directories(folder + "/samples");

  Input local{"local", InputSource{input_source::Local{}}, {audio_channel(), video_channel()}};
  write(local);
  // A second sample of Input, which takes the file of the one above. Both are converted, so a
  // failure in either still counts.
  write(Input{"replay",
              InputSource{input_source::Replay{"t", std::array<std::uint32_t, 2>{3, 5}, true,
                                               ReplayState::failed, "no audio"}},
              {}});
  // A source with a tag that the program does not know, which must also convert. The mesh source
  // on the next line is the one that stays in the file.
  write(InputSource{ovanti_serial::UnknownTag{"test"}});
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
  // The embedded TakeVideo is all defaults, while the one in the TakeList below has its fields
  // filled, so both extremes are covered.
  write(RecordStatus{true, "t", "/takes/t", 5, 9, std::nullopt, std::nullopt, 10, {TakeVideo{}}});
  write(RecordSettings{false, VideoCap::off});
  // Names a warm vibe through set() and leaves the other layers unset. It becomes part of the
  // TakeInfo below and must be filled first.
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
  // Written with its defaults, as BufferFrames and NdiFps are below, so a default that cannot be
  // converted would show up as a failure.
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
  // The rest is split by family. Each function reports through the shared ok flag and returns
  // nothing, so a failure in one does not stop the next.
  write_output_plugin_mesh_records();
  layer_records();
  shader_records();
  video_records();
  write_state_history_records();
  return ok ? 0 : 1;
}
