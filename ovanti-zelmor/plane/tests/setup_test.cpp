// Destinations, inputs and channels, this machine's files and the live
// observations, through the API as the hub's callers use it and on the store.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "ovanti-osc/wire.hpp"
#include "ovanti-record/json.hpp"
#include "ovanti-zelmor/hub/hub.hpp"
#include "ovanti-zelmor/plane/plane.hpp"
#include "ovanti-zelmor/plane/store.hpp"
#include "platform/host/host.hpp"
#include "tests/support/udp.hpp"
#include "zelmor-api/local.hpp"

namespace zelmor::plane {
namespace {

namespace fs = std::filesystem;
namespace st = zelmor_api::state;
using namespace zelmor_api;

// Binary mode keeps each byte as it is on disk, which the exact comparisons in the tests rely on.
// A file that can't be opened reads as an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the whole file and makes its folders first, so a test can write to a path that doesn't
// exist yet. The stream is a temporary: it is flushed and closed when the statement ends, before a
// store gets to load the file.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Holds things that parsing and rewriting would normally lose: comments, a port in hexadecimal
// (0x2329 is 9001) and an offset that equals its default. The tests compare against this text byte
// for byte, so a change here must be repeated in the expected texts below.
constexpr const char* kInputs =
    "# this machine's inputs\n"
    "format = 1\n"
    "\n"
    "[[input]]\n"
    "name = \"local\"\n"
    "\n"
    "# the phone, by hand\n"
    "[[input.channel]]\n"
    "name = \"phone\"\n"
    "port = 0x2329   # 9001\n"
    "offset_ms = 0   # said out loud\n";

// Has no destination table, so a table found in the outputs file later was put there by the test's
// own calls.
constexpr const char* kOutputs =
    "# this machine's outputs\n"
    "format = 1\n"
    "\n"
    "[sync]\n"
    "signal_delay_ms = 0\n"
    "td_round_trip_ms = 0\n";

// A configuration from `--config` in a folder of its own, with this
// machine's inputs and outputs files beside it.
struct Home {
  // Named after the process id and this object's own address, so parallel test runs, and two homes
  // alive in one test, don't share a folder. The tests declare their home before the store that
  // uses it, so the folder is removed only after that store is gone.
  fs::path dir;
  explicit Home(const std::string& config = "# the hub\n[osc]\nlisten_port = 9000\n") {
    dir = fs::temp_directory_path() / ("setup-test-" + std::to_string(::getpid()) + "-" +
                                       std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    fs::create_directories(dir);
    write(config_path(), config);
    write(inputs_path(), kInputs);
    write(outputs_path(), kOutputs);
  }
  ~Home() { fs::remove_all(dir); }
  fs::path config_path() const { return dir / "zelmor.toml"; }
  fs::path inputs_path() const { return dir / "inputs" / "default.toml"; }
  fs::path outputs_path() const { return dir / "outputs" / "default.toml"; }

  // Loads what is on disk at the time of the call, so a test that wants other file contents must
  // write them first. The result is still open to edits, such as adding a router queue, before it
  // goes to Store::make. A load that fails is recorded as a test failure, and the defaults stand
  // in for the configuration.
  StoreInit init(config::Source source = config::Source::CommandLine) const {
    StoreInit init;
    auto loaded = config::files::from_file(config::ConfigFile{config_path(), std::nullopt, source});
    EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().to_string());
    if (loaded) {
      init.setup.config = *loaded;
      init.sync.inputs = loaded->input_settings();
    }
    init.config = config::ConfigFile{config_path(), std::nullopt, source};
    return init;
  }
};

// Unwraps a result that has to be a success and puts the error's message in the failure text. The
// check runs even where the caller drops the returned value.
template <class T>
T ok(std::expected<T, ApiError> r) {
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
  return std::move(*r);
}

template <class T>
ApiError refused(std::expected<T, ApiError> r) {
  EXPECT_FALSE(r.has_value());
  return r ? ApiError::failed("") : r.error();
}

// An answer waited for here.
template <class T>
std::expected<T, ApiError> wait(ApiFuture<T> future) {
  // The future gets a name here as a parameter, so a call on the Exec can be passed in directly.
  return block_on(future);
}

// A channel change of one setting.
template <class F>
ChannelChange change(F set) {
  // Fields that the setter leaves alone keep their defaults, so a refusal can be put down to the
  // one field that was set.
  ChannelChange c;
  set(c);
  return c;
}

// Fills in the host and port only and passes the host on untouched, blanks included, so trimming
// is left to the code under test.
st::Target osc_at(std::string host, std::uint16_t port) {
  st::Target t;
  t.host = std::move(host);
  t.port = port;
  return t;
}

// Steps a store's deadline clock by hand and runs its timed work.
struct Stepped {
  // Starts at the real time but then moves only through after(), which lets a test stop one
  // millisecond short of a deadline.
  Instant now = Clock::now();
  // The store's clock reads this object's time through a captured pointer, so the object must stay
  // where it is for as long as the store asks for the time. The first tick brings the store onto
  // the hand-stepped time.
  explicit Stepped(Store& store) : store_(store) {
    store.clock = [this] { return now; };
    store.tick(now);
  }
  // The time moves before the tick, so the store sees the same instant from its clock and from the
  // tick's argument.
  void after(std::chrono::milliseconds ms) {
    now += ms;
    store_.tick(now);
  }
  // Borrowed, not owned: the store has to outlive this object.
  Store& store_;
};

// ---------------------------------------------------------------------------
// Destinations

TEST(Destinations, AddedThroughTheApiReachTheRouterAndTheOutputsFile) {
  Home home;
  StoreInit init = home.init();
  // The test keeps the receiving end in place of a router, so it can look at the commands
  // themselves.
  auto [router_tx, router_rx] = osc_in::queue<hub::RouterCmd>(64, nullptr);
  init.router_tx = router_tx;
  auto exec = std::make_shared<Exec>(Store::make(std::move(init)));
  {
    Plane plane(exec);
    LocalZelmorApi api(plane.caller(Author::gui));
    // The blanks around the host are deliberate: the router and the file must both get it trimmed.
    // With no preset, timing or filter given, the row checks further down show the defaults.
    auto added = api.add_destination(ZelmorApiAddDestinationParams{"lights", osc_at(" 10.0.0.9 ", 7700)});
    StatePatch patch = ok(block_on(added));
    // A store that has changed nothing is at revision 0, so a patch for a real change must carry a
    // higher one.
    EXPECT_GT(patch.rev, 0u);
    bool routed = false;
    // The add has been answered by now, so its command must already be in the queue; try_recv
    // doesn't wait for a late one. Other kinds of command are passed over, and the flag catches
    // the case where no destination list came at all.
    while (auto cmd = router_rx.try_recv()) {
      if (auto* dests = std::get_if<hub::command::Dests>(&*cmd)) {
        ASSERT_EQ(dests->dests->size(), 1u);
        EXPECT_EQ(dests->dests->front().host, "10.0.0.9");
        EXPECT_EQ(dests->dests->front().port, 7700);
        routed = true;
      }
    }
    EXPECT_TRUE(routed);

    auto state = api.get_state({});
    st::HubState hub = ok(block_on(state));
    const st::Destination* row = hub.destination("lights");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->preset, st::Preset::td);
    EXPECT_EQ(row->timing.mode, st::TimingMode::aligned);
    EXPECT_EQ(row->send, st::Sends::osc);
  }  // stopping the plane writes what is still due
  // The new table goes after the existing text, which stays as it was. The preset is stored as
  // kind, and the OSC-only send seen above isn't written.
  EXPECT_EQ(read(home.outputs_path()), std::string(kOutputs) +
                                           "\n[[dest]]\nname = \"lights\"\nhost = \"10.0.0.9\"\nport = 7700\n"
                                           "kind = \"td\"\ntiming = { mode = \"aligned\" }\n");

  // Removed again: its table goes and the file is as it was.
  Stepped clock(exec->lock().store);
  ok(wait(exec->remove_destination({"lights"})));
  // The write is due 500 ms after the change. At 499 ms the file must still hold the table; one
  // millisecond later the table is gone, along with the blank line that was added before it.
  clock.after(std::chrono::milliseconds(499));
  EXPECT_NE(read(home.outputs_path()), kOutputs);
  clock.after(std::chrono::milliseconds(1));
  EXPECT_EQ(read(home.outputs_path()), kOutputs);
}

TEST(Destinations, AnAddedDestinationIsSentOscThroughTheRouter) {
  using ovanti_osc::types::Message;
  Home home;
  StoreInit init = home.init();
  auto [router_tx, router_rx] = osc_in::queue<hub::RouterCmd>(64, nullptr);
  init.router_tx = router_tx;
  auto exec = std::make_shared<Exec>(Store::make(std::move(init)));

  // A router on loopback, as the hub runs it, fed the plane's commands.
  zelmor_testing::LoopbackUdp own_port, destination;
  hub::Setup setup;
  // Taken before the destination is added, so the loop can learn of it only from the commands fed
  // to it below.
  setup.config = exec->lock()->config();
  setup.host = std::make_shared<ovanti_platform::host::SimulatedHost>();
  // Both queues need the setup's wake, so they are made before the setup is moved into the loop.
  auto [inbound_tx, inbound_rx] = osc_in::queue<osc_in::Inbound>(16, setup.wake);
  auto [tagged_tx, tagged_rx] = osc_in::queue<osc_in::Tagged>(16, setup.wake);
  setup.inbound = std::move(inbound_rx);
  setup.tagged = std::move(tagged_rx);
  setup.listen_port = own_port.port;
  setup.send_host = "127.0.0.1";
  auto loop = hub::Loop::make(std::move(setup));
  ASSERT_TRUE(loop) << loop.error().to_string();

  {
    Plane plane(exec);
    LocalZelmorApi api(plane.caller(Author::gui));
    // an input on the shared port takes what arrives there
    auto input = api.add_input(ZelmorApiAddInputParams{"osc", st::InputKind::osc});
    ok(block_on(input));
    // The filter includes "/ext/", which is what lets the message sent below through to this
    // destination.
    auto added = api.add_destination(ZelmorApiAddDestinationParams{
        "lights", osc_at("127.0.0.1", destination.port), st::DestPreset::music, std::nullopt,
        std::vector<std::string>{"/zelmor/", "/ext/"}, st::Timing{st::TimingMode::raw, false}});
    ok(block_on(added));
  }
  while (auto cmd = router_rx.try_recv()) (*loop)->command(std::move(*cmd), Clock::now());
  // Only describes a sender. The message is handed to net() directly, so no socket has to exist at
  // this port.
  const hub::SockAddr sender{ovanti_platform::host::IpAddr::v4(127, 0, 0, 1), 45000};
  (*loop)->net(sender, Message("/ext/phone/x"), std::nullopt, Clock::now());
  (*loop)->deliver();
  std::vector<Message> got;
  // Sending goes through a real socket, so each receive may wait up to 500 ms. A packet that holds
  // no messages is skipped, and the loop ends at the first one that holds some.
  while (auto bytes = destination.recv(std::chrono::milliseconds(500))) {
    auto packet = ovanti_osc::wire::parse(*bytes);
    ASSERT_TRUE(packet);
    for (const auto& t : packet->messages()) got.push_back(*t.message);
    if (!got.empty()) break;
  }
  // Comparing the whole list also catches a message that is sent twice or with a changed address.
  EXPECT_EQ(got, std::vector<Message>{Message("/ext/phone/x")});
}

TEST(Destinations, EveryRefusalInItsOwnWords) {
  Home home;
  StoreInit init = home.init();
  auto store = Store::make(std::move(init));
  // The refusals need two kinds of row: "td", which is configured, and "phone", which announced
  // itself and so has different rules.
  ok(store->add_destination("td", osc_at("10.0.0.5", 7000), std::nullopt, std::nullopt, std::nullopt,
                            std::nullopt, std::nullopt));
  store->set_devices({AnnouncedDevice{"phone", "10.0.0.7", 9100, 0, {"/zelmor/"}}});
  using K = ovanti_api::ApiErrorKind;
  // Everything except the name and the target is left out, so a refusal can come only from those
  // two.
  auto add = [&](std::string name, st::Target t) {
    return refused(store->add_destination(std::move(name), std::move(t), std::nullopt, std::nullopt,
                                          std::nullopt, std::nullopt, std::nullopt));
  };
  auto update = [&](std::string name, DestChange change) {
    return refused(store->update_destination(name, std::move(change)));
  };
  // Holds the error itself. The calls therefore run in the order written while the table is being
  // built, before the first row is checked.
  struct Row {
    ApiError error;
    K kind;
    std::string message;
  };
  DestChange bad_mode;
  // "Run" is accepted in spite of its capital, so the message has to name "live" alone.
  bad_mode.modes = std::vector<std::string>{"Run", "live"};
  DestChange no_mode;
  // An empty list isn't the same as no list: leaving modes out changes nothing, while an empty
  // list would leave the destination with no mode to run in.
  no_mode.modes = std::vector<std::string>{};
  DestChange far;
  // Just past the limit of 1000, and exact as a float, so the message can repeat it as 1000.5.
  far.offset_ms = 1000.5F;
  DestChange not_a_number;
  // NaN compares false with both limits, so a check for "below -1000 or above 1000" would let it
  // through. It has to be refused in its own right.
  not_a_number.offset_ms = NAN;
  DestChange offset;
  // Well within range, so what is refused is setting an offset on a row without an output device,
  // not the value.
  offset.offset_ms = 10;
  DestChange mute;
  mute.mute = true;
  DestChange mix;
  mix.mix = "fx";
  DestChange device_mix;
  // This mix does exist, unlike "fx". For "td" the pair shows that an unknown mix is reported as
  // such first, and a known one is then refused because the row is sent no audio.
  device_mix.mix = "replays";
  DestChange device_target;
  device_target.target = osc_at("10.0.0.8", 9100);
  DestChange device_raw;
  device_raw.timing = st::Timing{st::TimingMode::raw, false};
  DestChange device_rewrites;
  device_rewrites.rewrites = std::vector<st::Rewrite>{{"/a", "/b", std::nullopt, false}};
  DestChange loop;
  // The home's configuration listens on port 9000. This target reaches it by loopback address, and
  // the "self" row below reaches it by the name localhost; both must be recognised as the hub
  // itself.
  loop.target = osc_at("127.0.0.1", 9000);
  // The kind tells two cases apart: invalid_params for a request that is wrong in itself, and
  // failed for changing or removing "phone", whose settings belong to the device. The lists of
  // known names put the configured row before the announced one.
  std::vector<Row> rows = {
      {add("a/b", osc_at("h", 1)), K::invalid_params,
       "\"a/b\" is not a destination name (1–32 characters, no '·' or '/')"},
      {add("td", osc_at("h", 1)), K::invalid_params, "there is a destination \"td\" already"},
      {add("phone", osc_at("h", 1)), K::invalid_params, "there is a destination \"phone\" already"},
      {add("self", osc_at("localhost", 9000)), K::invalid_params,
       "port 9000 is this hub's own OSC port: it would loop back on itself"},
      {add("nowhere", st::Target{}), K::invalid_params,
       "nowhere has no OSC port and no RTP port: nowhere to send to"},
      {add("hostless", osc_at("", 7000)), K::invalid_params, "hostless has no host"},
      {update("gone", {}), K::invalid_params, "no destination \"gone\"; destinations: td, phone"},
      {refused(store->remove_destination("gone")), K::invalid_params,
       "no destination \"gone\"; destinations: td, phone"},
      {update("td", loop), K::invalid_params,
       "port 9000 is this hub's own OSC port: it would loop back on itself"},
      {update("td", bad_mode), K::invalid_params, "td: no mode \"live\" (run | replay | mesh)"},
      {update("td", no_mode), K::invalid_params,
       "td: in no mode it would never be sent anything; remove it instead"},
      {update("td", mix), K::invalid_params, "no mix \"fx\": there are main, replays"},
      {update("td", far), K::invalid_params, "offset_ms 1000.5 is outside ±1000 ms"},
      {update("td", not_a_number), K::invalid_params, "offset_ms NaN is outside ±1000 ms"},
      {update("td", offset), K::invalid_params,
       "td plays on no output device here (no audio_out): it has no offset to set"},
      {update("td", mute), K::invalid_params,
       "td plays on no output device here (no audio_out): it has no mute"},
      {update("phone", device_mix), K::failed, "phone is an announced device: it plays main, not replays"},
      {update("td", device_mix), K::invalid_params, "td is sent no audio: it has no mix to pick"},
      {update("phone", device_target), K::failed,
       "phone is an announced device: its target is what its hello asked for"},
      {update("phone", offset), K::failed,
       "phone is an announced device: its offset (it plays on no output device here) is what its hello asked "
       "for"},
      {update("phone", mute), K::failed,
       "phone is an announced device: its mute (it plays on no output device here) is what its hello asked "
       "for"},
      {update("phone", device_rewrites), K::failed,
       "phone is an announced device: rewrites are a configured destination's (not yet a device's)"},
      {update("phone", device_raw), K::failed,
       "phone is a device: it is aligned, with or without the device delay"},
      {refused(store->remove_destination("phone")), K::failed,
       "phone can't be removed: it announced itself: it would announce again (it goes when it says bye or "
       "times "
       "out)"},
  };
  // The message is printed with the kind, since the kind alone wouldn't tell which row went wrong.
  for (const Row& row : rows) {
    EXPECT_EQ(row.error.message, row.message);
    EXPECT_EQ(row.error.kind, row.kind) << row.message;
  }
  // None of them changed anything: one add, one device list.
  EXPECT_EQ(store->config().dest.size(), 1u);
  // One of the refused updates asked for port 9000, so the old port shows that it wasn't partly
  // applied.
  EXPECT_EQ(store->config().dest[0].port, 7000);
}

TEST(Destinations, AnAnnouncedDeviceOnlyChangesItsDeviceDelay) {
  Home home;
  auto store = Store::make(home.init());
  store->set_devices({AnnouncedDevice{"phone", "10.0.0.7", 9100, 5004, {"/zelmor/"}}});
  // Copied out as the starting point, so the row after the update can be compared with it field by
  // field.
  const st::Destination before = *store->hub_state().destination("phone");
  EXPECT_TRUE(before.announced);
  // The second value is the device delay, which is on for a device that has just announced itself.
  EXPECT_EQ(before.timing, (st::Timing{st::TimingMode::aligned, true}));
  EXPECT_EQ(before.send, st::Sends::both);

  // Every field as its row says, main and no mute: taken; the delay goes off.
  DestChange same;
  // Repeating the values in force is not a refusal, even for fields an announced device can't
  // change. A caller may therefore send back a whole row with one thing altered.
  same.filter = before.filter;
  same.send = before.send;
  same.target = before.target;
  same.mix = "main";
  same.mute = false;
  same.timing = st::Timing{st::TimingMode::aligned, false};
  ok(store->update_destination("phone", same));
  st::Destination after = *store->hub_state().destination("phone");
  EXPECT_EQ(after.timing, (st::Timing{st::TimingMode::aligned, false}));
  // The timing was checked on its own just above. Putting the old one back lets a single
  // comparison cover the rest of the row.
  after.timing = before.timing;
  EXPECT_EQ(after, before);
  // The change must not turn the device into a configured destination, which would be saved to the
  // file.
  EXPECT_TRUE(store->config().dest.empty());
}

TEST(Destinations, UpdatesFollowTheRowsRules) {
  Home home;
  auto store = Store::make(home.init());
  // The target has no host and no port, only an output device. That is why this row may have an
  // offset and a mix where "td" above may not.
  ok(store->add_destination("pa", st::Target{"", std::nullopt, std::nullopt, "Speakers", std::nullopt},
                            st::DestPreset::speakers, std::nullopt, std::nullopt, std::nullopt,
                            std::nullopt));
  DestChange change;
  // Names are trimmed, put in lower case and freed of duplicates: these three entries come out as
  // two, "replay" and "run", and not in the order they were given.
  change.modes = std::vector<std::string>{"Run", " replay ", "run"};
  // The limit itself is still allowed.
  change.offset_ms = -1000;
  change.mix = "main";
  change.send = st::Sends::audio;  // the send in force: not pinned
  ok(store->update_destination("pa", change));
  const config::DestConfig& pa = store->config().dest.at(0);
  EXPECT_EQ(pa.modes, (std::vector<std::string>{"replay", "run"}));
  EXPECT_EQ(pa.offset_ms, -1000.0F);
  // "main" is the default mix, so picking it is stored as no choice.
  EXPECT_EQ(pa.mix, std::nullopt);
  EXPECT_EQ(pa.send, config::Sends::audio);  // from the preset
}

// ---------------------------------------------------------------------------
// Inputs and channels

TEST(Inputs, EveryRefusalInItsOwnWords) {
  Home home;
  auto store = Store::make(home.init());
  using K = ovanti_api::ApiErrorKind;
  auto add = [&](NewInput in) { return refused(store->add_input(std::move(in))); };
  // Sets nothing but the name and kind, so each row below adds just the fields it wants refused.
  auto input = [](std::string name, st::InputKind kind) {
    NewInput in;
    in.name = std::move(name);
    in.kind = kind;
    return in;
  };
  // Edits a copy and returns it, which lets a row build its faulty input in a single expression.
  auto with = [](NewInput in, auto edit) {
    edit(in);
    return in;
  };
  using IK = st::InputKind;
  struct Row {
    ApiError error;
    K kind;
    std::string message;
  };
  // Where an input breaks two rules, the order of the checks shows: an OSC channel with both a
  // source and a tap_mute is told about the source. The updates use the short name "phone", and
  // the messages answer with the full "local·phone".
  std::vector<Row> rows = {
      {add(input("", IK::osc)), K::invalid_params,
       "\"\" is not a channel name (1–32 characters, no '·' or '/')"},
      {add(input("phone", IK::osc)), K::invalid_params, "the local hub already has a channel \"phone\""},
      {add(with(input("x", IK::osc),
                [](auto& i) {
                  i.source = "mic";
                  i.tap_mute = st::TapMute::unmuted;
                })),
       K::invalid_params, "an OSC channel has a port, not a source"},
      {add(with(input("x", IK::osc), [](auto& i) { i.tap_mute = st::TapMute::unmuted; })), K::invalid_params,
       "an OSC channel has no tap_mute"},
      {add(with(input("x", IK::audio), [](auto& i) { i.port = 9100; })), K::invalid_params,
       "an audio channel has a source, not a port"},
      {add(with(input("x", IK::video), [](auto& i) { i.port = 9100; })), K::invalid_params,
       "a video channel has a source, not a port"},
      {add(with(input("x", IK::video), [](auto& i) { i.tap_mute = st::TapMute::muted; })), K::invalid_params,
       "a video channel has no tap_mute"},
      {add(with(input("x", IK::audio), [](auto& i) { i.video = zelmor_api::video::VideoWant{}; })),
       K::invalid_params, "only a video channel has a video format"},
      {add(with(input("x", IK::video),
                [](auto& i) {
                  i.source = "camera:x";
                  i.clip = zelmor_api::video::VideoClip{};
                })),
       K::invalid_params, "only a clip (kind video or audio, source clip:<file>) has a clip or copy"},
      {add(with(input("x", IK::osc), [](auto& i) { i.copy = true; })), K::invalid_params,
       "only a clip (kind video or audio, source clip:<file>) has a clip or copy"},
      {add(with(input("x", IK::midi), [](auto& i) { i.port = 1; })), K::invalid_params,
       "a MIDI device is added by its name (list_midi_inputs), with no port, source or tap_mute"},
      {add(input("x", IK::device)), K::invalid_params,
       "an announced device's channel comes with its hello; it can't be added"},
      {add(with(input("x", IK::pad), [](auto& i) { i.source = "a"; })), K::invalid_params,
       "a game controller is added by its name (list_pads), with no port, source or tap_mute"},
      {add(with(input("x", IK::osc), [](auto& i) { i.offset_ms = 5001; })), K::invalid_params,
       "5001 ms is more than the 5000 ms a delay may be"},
      {refused(store->remove_input("nobody")), K::invalid_params,
       "no channel \"nobody\"; channels: local·phone"},
      {refused(store->update_input("phone", change([](auto& c) { c.mute = true; }))), K::invalid_params,
       "local·phone is not an audio channel: it has no mute"},
      {refused(
           store->update_input("phone", change([](auto& c) { c.video = zelmor_api::video::VideoWant{}; }))),
       K::invalid_params, "local·phone is not an video channel: it has no video format"},
      {refused(store->update_input("phone", change([](auto& c) { c.source = "x"; }))), K::invalid_params,
       "local·phone is not an audio or video channel: it has no source"},
      {refused(store->update_input("phone", change([](auto& c) { c.prefix = "/ext/"; }))), K::invalid_params,
       "prefix \"/ext/\" is not a plain address (like /ext/phone)"},
      {refused(store->update_input("phone", change([](auto& c) { c.offset_ms = 5001; }))), K::invalid_params,
       "5001 ms is more than the 5000 ms a delay may be"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.error.message, row.message);
    EXPECT_EQ(row.error.kind, row.kind) << row.message;
  }
  // Every row was refused, so the channel from the file is still the only one and the revision
  // hasn't moved.
  EXPECT_EQ(store->sync().inputs.channels.size(), 1u);
  EXPECT_EQ(store->rev(), 0u);
}

TEST(Inputs, ARefusedClipCopyLeavesNoFileBehind) {
  Home home;
  write(home.dir / "loop.wav", "RIFF");
  auto store = Store::make(home.init());
  NewInput in;
  in.name = "loop";
  in.kind = st::InputKind::audio;
  in.source = "clip:" + (home.dir / "loop.wav").string();
  in.copy = true;
  in.offset_ms = 6000;  // refused before any copy is made
  EXPECT_EQ(refused(store->add_input(in)).message, "6000 ms is more than the 5000 ms a delay may be");
  // Without the offset the call gets past that check and still fails, now with kind failed. The
  // count below then has to show that this later failure left no copy either.
  in.offset_ms.reset();
  EXPECT_EQ(refused(store->add_input(in)).kind, ovanti_api::ApiErrorKind::failed);
  std::size_t files = 0;
  // Goes through subfolders too, so a copy is found wherever in the home it was put.
  for (const auto& entry : fs::recursive_directory_iterator(home.dir))
    files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 4u);  // the configuration, the two machine files, the clip
}

TEST(Inputs, TheOffsetIsWrittenInPlaceAndTheOppositeChangeGivesTheFileBack) {
  Home home;
  auto exec = std::make_shared<Exec>(Store::make(home.init()));
  // Must be in place before the first change, so that the write deadline is measured on the
  // hand-stepped time.
  Stepped clock(exec->lock().store);

  StatePatch patch = ok(wait(exec->set_input_offset({"local·phone", 45})));
  // The patch names what changed by path. Other paths may be in it, so the test looks for the
  // offset's path and doesn't compare the whole list.
  std::vector<std::string> paths;
  for (const auto& c : patch.changes) paths.push_back(c.path);
  EXPECT_NE(std::find(paths.begin(), paths.end(), "inputs/local/channels/phone/offset_ms"), paths.end())
      << ::testing::PrintToString(paths);
  // One millisecond before the 500 ms are up, nothing may have been written.
  clock.after(std::chrono::milliseconds(499));
  EXPECT_EQ(read(home.inputs_path()), kInputs);
  clock.after(std::chrono::milliseconds(1));
  const std::string changed = read(home.inputs_path());
  // Only the digits of the offset differ from the original text. The comments, the spacing and the
  // hexadecimal port are kept.
  EXPECT_EQ(
      changed,
      "# this machine's inputs\nformat = 1\n\n[[input]]\nname = \"local\"\n\n# the phone, by hand\n"
      "[[input.channel]]\nname = \"phone\"\nport = 0x2329   # 9001\noffset_ms = 45   # said out loud\n");

  // Back to 0: the writer would drop `offset_ms = 0`, yet the text the file
  // had for these settings comes back byte for byte.
  ok(wait(exec->set_input_offset({"phone", 0})));
  // The second change has a write delay of its own, again 500 ms from when it was made.
  clock.after(std::chrono::milliseconds(500));
  EXPECT_EQ(read(home.inputs_path()), kInputs);

  auto state = exec->get_state({});
  // Kept in a named variable because the channel found below is a pointer into this state.
  const st::HubState hub = ok(block_on(state));
  const auto [input, channel] = hub.channel("local·phone");
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(channel->offset_ms, 0u);
}

TEST(Inputs, AHandEditedFileKeepsItsEditAndTakesTheSettings) {
  Home home;
  auto store = Store::make(home.init());
  ok(store->update_input("phone", change([](auto& c) { c.offset_ms = 45; })));
  // Still says offset_ms = 0 while the store holds 45. The store's setting must win for that line,
  // and the [ndi] table, which the store didn't write, must survive.
  const std::string edited = std::string(kInputs) + "\n# added by hand\n[ndi]\nmax_fps = 30\n";
  auto text = store->save_text(MachineFile::inputs, edited);
  ASSERT_TRUE(text) << text.error().to_string();
  EXPECT_NE(text->find("offset_ms = 45   # said out loud\n"), std::string::npos) << *text;
  EXPECT_TRUE(text->ends_with("\n# added by hand\n[ndi]\nmax_fps = 30\n")) << *text;
  // The same settings over the same file give the same text.
  EXPECT_EQ(store->save_text(MachineFile::inputs, *text), text);
}

TEST(Inputs, AddedAndRemovedChannelsLandInTheInputsFile) {
  Home home;
  auto store = Store::make(home.init());
  Stepped clock(*store);
  NewInput mic;
  mic.name = "mic";
  mic.kind = st::InputKind::audio;
  mic.source = "Line In";
  // Stored as unset, which is why the expected file has no tap_mute line.
  mic.tap_mute = st::TapMute::muted;  // the default: not stored
  ok(store->add_input(mic));
  ASSERT_NE(store->sync().inputs.get("mic"), nullptr);
  EXPECT_FALSE(store->sync().inputs.get("mic")->tap_mute);
  // Removing the channel also takes the comment written above its table, while the file's heading
  // and the input's own table stay.
  ok(store->remove_input("local·phone"));
  clock.after(std::chrono::milliseconds(500));
  EXPECT_EQ(read(home.inputs_path()),
            "# this machine's inputs\nformat = 1\n\n[[input]]\nname = \"local\"\n\n"
            "[[input.channel]]\nname = \"mic\"\nsource = \"Line In\"\n");
}

TEST(Inputs, MidiFiltersThatOpenedADeviceBecomeRowsOfTheirOwn) {
  Home home;
  // Written before init() so that the store loads it. The filter "*" takes any device name.
  write(home.inputs_path(), std::string(kInputs) + "\n[midi]\ninputs = [\"*\"]\n");
  auto store = Store::make(home.init());
  store->setup_data().io = generators::Opened::make();
  Stepped clock(*store);
  EXPECT_FALSE(store->adopt_midi_filters());  // nothing open yet
  // Two devices open at once: "keys" has no row yet, while "phone" has the name of the OSC channel
  // from the file.
  store->setup_data().io->present[0].set({{"keys", "Keys MK2 Port 1"}, {"phone", "Phone MIDI"}});
  EXPECT_TRUE(store->adopt_midi_filters());
  const auto* keys = store->sync().inputs.get("keys");
  ASSERT_NE(keys, nullptr);
  EXPECT_EQ(keys->kind, st::InputKind::midi);
  EXPECT_EQ(store->sync().inputs.get("phone")->kind, st::InputKind::osc);  // a row already: skipped
  // The filter has been replaced by rows, so it is emptied. If it stayed, the next pass would have
  // something to adopt again.
  EXPECT_TRUE(store->config().midi.inputs.empty());
  // Only the adopted device is asked for by name. "phone" isn't, because its row remains an OSC
  // channel.
  EXPECT_EQ(store->setup_data().io->wanted[0].get(), std::vector<std::string>{"keys"});
  EXPECT_TRUE(store->config_due());
  EXPECT_FALSE(store->adopt_midi_filters());  // never twice
  // The inputs file gets the row and loses the filter.
  clock.after(std::chrono::milliseconds(500));
  const std::string text = read(home.inputs_path());
  EXPECT_NE(text.find("[[input.channel]]\nname = \"keys\"\nkind = \"midi\"\n"), std::string::npos) << text;
  // Only the inputs key is removed; the [midi] heading stays, now with nothing under it.
  EXPECT_TRUE(text.ends_with("[midi]\n")) << text;

  // A filter matches any part of the port name, whatever the case: "mk2" is found in "Keys MK2
  // Port 1".
  EXPECT_TRUE(filter_takes("mk2", "Keys MK2 Port 1"));
  EXPECT_FALSE(filter_takes("launch", "Keys MK2 Port 1"));
}

TEST(Observations, TheWakeWatchReportsSleepsOf5SecondsOrMore) {
  Wake wake;
  const Wake::Mono m0{};
  const Wake::Wall w0 = std::chrono::system_clock::now();
  using std::chrono::milliseconds;
  // The first look only sets the starting point, as there is nothing to compare with yet.
  EXPECT_EQ(wake.look(m0, w0), std::nullopt);
  EXPECT_EQ(wake.look(m0 + milliseconds(100), w0 + milliseconds(5000)), std::nullopt);  // 4.9 s
  // A sleep is the wall clock's advance less the monotonic clock's, counted from the previous
  // look. Here that is 5100 - 100 = 5000 ms, and exactly 5 s is enough. Counted from the first
  // look it would have been 9.9 s.
  EXPECT_EQ(wake.look(m0 + milliseconds(200), w0 + milliseconds(10100)), std::chrono::seconds(5));
  EXPECT_EQ(wake.look(m0 + milliseconds(300), w0), std::nullopt);  // the wall clock went back
}

// ---------------------------------------------------------------------------
// OSCQuery, the configuration and its secret

TEST(Settings, OscQueryTheUserSwitchedOffStaysOffWhenOscComesIntoUse) {
  // An explicit false in the file is the user's choice, which adding an OSC channel must not
  // override.
  Home off("[oscquery]\nenabled = false\n");
  auto store = Store::make(off.init());
  NewInput osc;
  osc.name = "ext";
  osc.kind = st::InputKind::osc;
  osc.port = 9200;
  ok(store->add_input(osc));
  EXPECT_FALSE(store->config().oscquery.enabled);

  // The default configuration doesn't mention OSCQuery, so here the same channel may switch it on.
  Home never;
  auto fresh = Store::make(never.init());
  Stepped clock(*fresh);
  ok(fresh->add_input(osc));
  EXPECT_TRUE(fresh->config().oscquery.enabled);
  EXPECT_TRUE(fresh->hub_state().oscquery.enabled);
  ok(fresh->set_device_delay(5));  // the configuration is written…
  clock.after(std::chrono::milliseconds(500));
  EXPECT_EQ(read(never.config_path()).find("oscquery"), std::string::npos);  // …without the automatic switch
}

TEST(Settings, TheConfigurationWithTheMeshKeyStaysOwnerOnlyAndTheKeyNeverShows) {
  // One repeated letter makes a key that can be searched for as plain text in the answers.
  const std::string key(64, 'e');
  Home home("# the hub\n[mesh]\nkey = \"" + key + "\"\n");
  ::chmod(home.config_path().c_str(), 0644);
  auto exec = std::make_shared<Exec>(Store::make(home.init()));
  Stepped clock(exec->lock().store);
  // Any saved setting would do: the point is to make the store rewrite the configuration file that
  // holds the key.
  StatePatch patch = ok(wait(exec->set_oscquery_enabled({true})));
  clock.after(std::chrono::milliseconds(500));
  EXPECT_NE(read(home.config_path()).find("[oscquery]\nenabled = true\n"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(home.config_path().c_str(), &info), 0);
  // The file was set to 0644 before the store was made, so the rewrite has to narrow its rights to
  // the owner. The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  auto state = ovanti_record::to_json(ok(wait(exec->get_state({}))));
  ASSERT_TRUE(state);
  // Both ways out are searched: the full state here and the patch that answered the change below.
  EXPECT_EQ(state->dump().find(key), std::string::npos);
  EXPECT_EQ(ovanti_record::to_json(patch)->dump().find(key), std::string::npos);
}

TEST(Settings, CreateUserConfigMakesTheUsersFileFromTheExample) {
  Home home;
  const fs::path user = home.dir / "user" / "zelmor.toml";
  StoreInit init = home.init(config::Source::BuiltIn);
  // The settings were loaded from the home's own file, but the store is told that its user file is
  // a path where nothing exists yet.
  init.config = config::ConfigFile{user, user, config::Source::BuiltIn};
  auto store = Store::make(std::move(init));
  // Changed before there is a file to save to. It has to be kept in memory and turn up in the
  // files made below.
  ok(store->set_device_delay(7));
  EXPECT_FALSE(store->config_due());  // the example is never written

  const st::ConfigStatus status = ok(store->create_user_config());
  EXPECT_EQ(status.source, "user");
  EXPECT_TRUE(status.autosave);
  EXPECT_TRUE(status.created);
  // The reported path is the resolved one; a temporary folder may be reached through a symbolic
  // link, so the expected path is resolved too.
  EXPECT_EQ(status.path, fs::canonical(user).string());
  EXPECT_TRUE(fs::exists(home.dir / "user" / "inputs" / "default.toml"));
  EXPECT_NE(read(home.dir / "user" / "outputs" / "default.toml").find("td_round_trip_ms = 7\n"),
            std::string::npos);

  const st::ConfigStatus again = ok(store->create_user_config());
  // A second call finds the file already there and says so; it is not an error.
  EXPECT_FALSE(again.created);
  EXPECT_EQ(again.source, "user");

  auto none = Store::make(StoreInit{});
  EXPECT_EQ(refused(none->create_user_config()).message, "the hub was started without a config file");
}

// ---------------------------------------------------------------------------
// Live observations

TEST(Observations, MetersFallOnTheirTimesAndMixSlotsNeverWrap) {
  MeterReadings r;
  r.audio[3] = MeterReadings::Audio{1'000'000, 0.8F, 0.25F, 900'000};
  r.mixes[0] = MeterReadings::Mix{1'000'000, 0.5F, 0.04F, 1'000'000, 0.5F};
  // Read 150'000 µs after the peaks were taken. A peak falls by a factor of e in 150 ms, so 0.8
  // becomes about 0.294. The mean square falls three times as fast, and its root is the rms: 0.25
  // becomes about 0.0124, which gives about 0.112.
  const auto levels = levels_at(1'150'000, {{"local·mic", 3, true}}, {{"main", 0}}, r);
  ASSERT_EQ(levels.channels.size(), 1u);
  EXPECT_NEAR(levels.channels[0].peak, 0.8 * std::exp(-1.0), 1e-6);
  EXPECT_NEAR(levels.channels[0].rms, std::sqrt(0.25 * std::exp(-3.0)), 1e-6);
  EXPECT_TRUE(levels.channels[0].clipped);
  ASSERT_EQ(levels.mixes.size(), 1u);
  EXPECT_NEAR(levels.mixes[0].peak, 0.5 * std::exp(-1.0), 1e-6);
  // The limiter's reduction falls like a peak and is turned into decibels only afterwards: 0.5
  // drops to about 0.184, leaving a gain of 0.816, or about 1.77 dB of reduction.
  EXPECT_NEAR(levels.mixes[0].reduction_db, -20 * std::log10(1 - 0.5 * std::exp(-1.0)), 1e-4);
  // A clip older than 3 s is not shown.
  EXPECT_FALSE(levels_at(3'900'000, {{"local·mic", 3, true}}, {}, r).channels[0].clipped);

  // Slot 0 belongs to main and the other mixes follow at their index plus one. Index 15 gets the
  // last slot, 16; beyond that there is no slot, so a mix can't show another one's levels.
  EXPECT_EQ(mix_slot("main", std::nullopt), 0u);
  EXPECT_EQ(mix_slot("replays", 0), 1u);
  EXPECT_EQ(mix_slot("fx", 15), 16u);
  EXPECT_EQ(mix_slot("fx", 16), std::nullopt);  // no wrap onto main
  EXPECT_EQ(mix_slot("fx", std::nullopt), std::nullopt);
  // Two reasons for a mix to be left out: "fx" has no slot, and slot 5 has had no reading.
  EXPECT_TRUE(levels_at(0, {}, {{"fx", std::nullopt}, {"dry", 5}}, r).mixes.empty());
}

TEST(Observations, FilterPreviewLinkStatusAndTheVibeTrialsNames) {
  Home home;
  auto exec = std::make_shared<Exec>(Store::make(home.init()));
  // Nothing has been observed yet, and the preview still knows seven addresses, four of which the
  // prefix takes.
  auto preview = ok(wait(exec->filter_preview({{"/zelmor/local/clock/"}})));
  EXPECT_EQ(preview.seen, 7u);
  EXPECT_EQ(preview.matched, 4u);
  // An address that has arrived counts from then on, so the next preview can list it by name.
  exec->lock()->observe_seen({zelmor_api::frames::SeenAddr{"/ext/phone/x"}});
  EXPECT_EQ(ok(wait(exec->filter_preview({{"/ext/"}}))).sends, (std::vector<std::string>{"/ext/phone/x"}));
  EXPECT_EQ(refused(wait(exec->link_status({}))).message, "Link has not reported yet");

  // A name that would lead out of its folder is refused as a bad parameter. The plain name "club"
  // below passes that check and only then meets not_supported, so the name is looked at first.
  auto trial = wait(exec->vibe_try({"take", std::nullopt, std::nullopt, std::string("../elsewhere")}));
  ASSERT_FALSE(trial);
  EXPECT_EQ(trial.error().kind, ovanti_api::ApiErrorKind::invalid_params);
  auto later = wait(exec->vibe_try({"take", std::nullopt, std::nullopt, std::string("club")}));
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().kind, ovanti_api::ApiErrorKind::not_supported);
}

TEST(Observations, LinkCommandsGoToTheGeneratorWithoutWaiting) {
  Home home;
  auto exec = std::make_shared<Exec>(Store::make(home.init()));
  // There is no session yet either, so this message shows that the tempo is checked before the
  // session is looked for.
  EXPECT_EQ(refused(wait(exec->link_set_tempo({INFINITY}))).message, "bpm must be a number");
  EXPECT_EQ(refused(wait(exec->link_start({}))).message, "no Link session to send it to");
  // Room for one command only, so the second one below meets a full queue.
  auto [tx, rx] = link::channel(1);
  exec->lock()->setup_data().link_tx = tx;
  const st::LinkStatus status = ok(wait(exec->link_set_tempo({128})));
  EXPECT_EQ(status.mode, st::LinkMode::waiting);  // as of now, before the generator applied it
  EXPECT_EQ(status.bpm, 0.0);
  // A full queue is refused at once, in the same words as no session, and the caller isn't made to
  // wait.
  EXPECT_EQ(refused(wait(exec->link_set_playing({true}))).message, "no Link session to send it to");  // full
  // Only the tempo is in the queue: the refused command was neither added nor put in its place.
  EXPECT_EQ(rx.drain(), std::vector<link::LinkCmd>{link::cmd::Tempo{128}});
}

TEST(Observations, WrittenKeepsTheLast64Renderings) {
  Written w = Written::read("base");
  // Remembers r0 to r64, which is one more than fits, so the oldest, r0, has to go.
  for (int i = 0; i < 65; ++i) w.remember("r" + std::to_string(i), "t" + std::to_string(i));
  ASSERT_EQ(w.pairs.size(), 64u);
  EXPECT_EQ(w.pairs.front().first, "r1");
  // A rendering that is already known takes no second place. Its text is replaced and it moves to
  // the end, which makes it the last to be dropped.
  w.remember("r5", "again");
  EXPECT_EQ(w.pairs.size(), 64u);
  EXPECT_EQ(w.pairs.back(), (std::pair<std::string, std::string>{"r5", "again"}));
  EXPECT_EQ(w.last, "again");
}

}  // namespace
}  // namespace zelmor::plane
