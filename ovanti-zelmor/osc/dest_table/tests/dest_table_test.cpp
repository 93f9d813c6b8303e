/*
 * Drives the destination table through Router: configured rows become static destinations, host
 * names are settled by lookup answers the tests feed in, and devices join with hello and leave by
 * bye or silence. A fixture supplies a simulated host with fixed own addresses and gathers
 * warnings, so loop detection and its log lines can be compared exactly. Time is passed in as
 * offsets from one fixed instant, which makes time-outs exact to the millisecond. Many error texts
 * are compared whole, so rewording a message in the router means changing it here too.
 */
#include "ovanti-zelmor/osc/dest_table/router.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zelmor::dest_table {
namespace {

using namespace std::chrono_literals;
using ovanti_osc::types::Value;
using ovanti_platform::host::SimulatedHost;

// Starting well above the zero Instant leaves room for a reading before t0, such as the t0 - 10s
// passed to prune.
const Instant t0 = Instant{} + 1000s;

// The parse result is dereferenced unchecked, so the text must be a well-formed address literal.
IpAddr ip(const char* text) {
  return *IpAddr::parse(text);
}
SockAddr at(const char* text, std::uint16_t port) {
  return SockAddr{ip(text), port};
}

// The default subscription covers the subtree below /zelmor/, which is why tests can expect
// "/zelmor/x" to be received and "/other" not.
DestRow row(std::string name, std::string host, std::uint16_t port) {
  DestRow r;
  r.name = std::move(name);
  r.host = std::move(host);
  r.port = port;
  r.subscribe = {"/zelmor/"};
  return r;
}

// The host owns one IPv4 address, one IPv6 address and a name; the loop test depends on these
// exact values.
struct Table : ::testing::Test {
  std::shared_ptr<SimulatedHost> host = std::make_shared<SimulatedHost>();
  std::vector<std::string> warnings;

  Table() {
    host->set_own_addresses({ip("192.168.1.20"), ip("fd00::20")});
    host->set_hostname("studio.local");
  }

  // The log callback captures this, so a router built from this Env must not log after the fixture
  // is gone. Lines below or above warn level are dropped.
  Env env() {
    return Env{host, [this](LogLevel level, std::string_view line) {
                 if (level == LogLevel::warn) warnings.emplace_back(line);
               }};
  }

  // Meant for configurations expected to be valid; tests of a rejected one call from_config
  // themselves. The 3000ms passed here is the silence time-out that the prune expectations and the
  // "silent for 3s" text count on.
  Router make(std::vector<DestRow> rows, std::uint16_t listen_port = 9000,
              std::vector<std::uint16_t> inputs = {}) {
    auto r = Router::from_config(Settings{std::move(rows), listen_port, std::move(inputs), 3000ms}, env());
    // The streamed message is evaluated only when the expectation fails, so error() isn't called
    // on a good result.
    EXPECT_TRUE(r) << r.error().to_string();
    return std::move(*r);
  }
};

// Nine rows go in and six come out, in configured order. Left out are the disabled row, the audio
// output without a host, and the row that sends OSC but has port 0.
TEST_F(Table, RowsEnterTheTableAsTheyAreSent) {
  auto rtp_only = row("rtp", "10.0.0.5", 0);
  rtp_only.rtp_port = 5006;
  auto rtp_osc_send = rtp_only;
  rtp_osc_send.name = "rtp-osc", rtp_osc_send.send = Sends::osc;
  auto disabled = row("off", "10.0.0.5", 9001);
  disabled.enabled = false;
  auto speaker = row("speaker", "", 0);
  speaker.has_audio_out = true;
  auto both = row("both", "LocalHost", 9001);
  both.rtp_port = 5006;
  auto audio_only = both;
  audio_only.name = "audio-send", audio_only.send = Sends::audio;
  auto midi = row("synth", "", 0);
  midi.has_midi = true;
  auto table = make({row("named", "stage.example", 9001), rtp_only, rtp_osc_send, disabled, speaker, both,
                     audio_only, midi, row("hostless", " \t", 9001)});

  struct Expect {
    const char* name;
    bool osc, rtp;
    Lookup lookup;
    std::optional<SockAddr> addr;
  };
  // A row without any usable host stays in the table as no_host, while one awaiting its lookup is
  // pending; neither has an address. "audio-send" keeps port 9001 in its address though it sends
  // no OSC.
  std::vector<Expect> expected{
      {"named", true, false, Lookup::pending, std::nullopt},
      {"rtp", false, true, Lookup::ok, at("10.0.0.5", 0)},
      {"both", true, true, Lookup::ok, at("127.0.0.1", 9001)},
      {"audio-send", false, true, Lookup::ok, at("127.0.0.1", 9001)},
      {"synth", true, false, Lookup::ok, midi_addr("synth")},
      {"hostless", true, false, Lookup::no_host, std::nullopt},
  };
  ASSERT_EQ(table.statics().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& d = table.statics()[i];
    const auto& e = expected[i];
    EXPECT_EQ(d.name, e.name);
    EXPECT_EQ(d.sends_osc, e.osc) << e.name;
    EXPECT_EQ(d.sends_rtp, e.rtp) << e.name;
    EXPECT_EQ(d.lookup, e.lookup) << e.name;
    EXPECT_EQ(d.addr, e.addr) << e.name;
    EXPECT_EQ(d.resolved, e.addr.has_value()) << e.name;
  }
  EXPECT_EQ(warnings,
            std::vector<std::string>{"destination hostless: no host in config; it receives nothing"});
  // Rows with a literal address, a MIDI device or a blank host ask for no lookup. The localhost
  // rows are listed even though they already have an address.
  EXPECT_EQ(table.static_hostnames(), (std::vector<HostQuery>{{"named", "stage.example", 9001},
                                                              {"both", "LocalHost", 9001},
                                                              {"audio-send", "LocalHost", 9001}}));
  EXPECT_EQ(table.static_rtp_targets(),
            (std::vector<SockAddr>{at("10.0.0.5", 5006), at("127.0.0.1", 5006), at("127.0.0.1", 5006)}));
  // The address has to depend on the name alone: equal names give equal addresses, and the two
  // names tried here give different ones.
  EXPECT_EQ(midi_addr("synth"), midi_addr("synth"));
  EXPECT_NE(midi_addr("synth"), midi_addr("bass"));
  // SipHash-1-3 of "synth" and 0xFF with zero keys, in the discard-only block.
  EXPECT_EQ(midi_addr("synth").ip.to_string(), "100::e87b:9c66:582:b9c2");
  EXPECT_TRUE(is_midi_addr(midi_addr("bass")));
  EXPECT_FALSE(is_midi_addr(at("127.0.0.1", 9000)));
  EXPECT_EQ(host->resolve_count(), 0);  // nothing asked of the resolver on the router thread
}

TEST_F(Table, BadFilterNamesTheDestination) {
  auto bad = row("td", "10.0.0.5", 9001);
  // The first rule is valid and the second lacks its leading slash, so the error must quote the
  // second and carry the destination's name in front.
  bad.filter = {"/ok/", "zelmor"};
  auto r = Router::from_config(Settings{{bad}, 9000, {}, 3000ms}, env());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "destination \"td\": filter rule \"zelmor\": a rule is an address pattern starting with /");
}

TEST_F(Table, ModesPickTheOriginsADestinationReceives) {
  auto replay = row("replay", "10.0.0.5", 9001);
  // The duplicate "replay" collapses and "live" adds no origin, leaving a single entry.
  replay.modes = std::vector<std::string>{"replay", "live", "replay"};
  auto none = row("none", "10.0.0.6", 9001);
  // An empty list differs from an unset one: this row receives nothing, while the row "all", whose
  // modes are never set, also takes mesh traffic.
  none.modes = std::vector<std::string>{};
  auto table = make({replay, none, row("all", "10.0.0.7", 9001)});
  const auto& s = table.statics();
  EXPECT_EQ(s[0].modes, std::vector<Origin>{Origin::replay});
  EXPECT_TRUE(s[0].receives("/zelmor/x", Origin::replay));
  EXPECT_FALSE(s[0].receives("/zelmor/x", Origin::run));
  EXPECT_FALSE(s[1].receives("/zelmor/x", Origin::run));
  EXPECT_TRUE(s[2].receives("/zelmor/x", Origin::mesh));
  EXPECT_FALSE(s[2].receives("/other", Origin::run));
  EXPECT_TRUE(table.takes("/zelmor/x"));  // modes play no part in whether anybody takes it
  EXPECT_FALSE(table.takes("/other"));
}

TEST_F(Table, HostNameFromPendingToOkToFailedInWords) {
  auto table = make({row("td", "stage.example", 9001)});
  // Reads the table afresh on each call, so the same lambda shows the wording after every change
  // of lookup state.
  auto words = [&] {
    auto s = reach::status(table.statics()[0].view(), nullptr, std::nullopt, t0, 0);
    return s.state + ": " + s.detail;
  };
  EXPECT_EQ(words(), "pending: looking up stage.example…");
  // The return value reports a changed address to send to. A failed lookup yields none, and so
  // does repeating the address already held.
  EXPECT_EQ(table.set_static_addr("td", std::nullopt), std::nullopt);
  EXPECT_EQ(table.statics()[0].lookup, Lookup::failed);
  EXPECT_EQ(words(), "error: stage.example doesn't resolve");
  EXPECT_EQ(table.set_static_addr("td", at("10.0.0.9", 9001)), at("10.0.0.9", 9001));
  EXPECT_EQ(words(), "idle: nothing sent yet (no subscribed traffic)");
  EXPECT_EQ(table.set_static_addr("td", at("10.0.0.9", 9001)), std::nullopt);  // nothing changed
  EXPECT_EQ(table.set_static_addr("td", std::nullopt), std::nullopt);
  EXPECT_EQ(table.statics()[0].addr, at("10.0.0.9", 9001));  // still sent to the last address
  EXPECT_TRUE(table.statics()[0].receives("/zelmor/x", Origin::run));
  EXPECT_EQ(words(), "warn: stage.example stopped resolving; still sending to the last address");
  // A name that isn't in the table is ignored, without adding a row.
  EXPECT_EQ(table.set_static_addr("nobody", at("10.0.0.9", 9001)), std::nullopt);
}

TEST_F(Table, LateAnswersForAnOldHostAreDropped) {
  auto table = make({row("td", "old.example", 9001)});
  // Taken before the edit, so it still carries the old host name as an answer in flight would.
  HostQuery asked = table.static_hostnames().at(0);
  ASSERT_TRUE(table.set_statics({row("td", "new.example", 9001)}));
  EXPECT_EQ(table.set_lookup(asked.name, asked.host, at("10.0.0.1", 9001)), std::nullopt);
  EXPECT_EQ(table.statics()[0].lookup, Lookup::pending);
  EXPECT_FALSE(table.statics()[0].addr);
  EXPECT_EQ(table.set_lookup("td", "new.example", at("10.0.0.2", 9001)), at("10.0.0.2", 9001));
}

TEST_F(Table, EditsKeepResolvedAddressesOfUnchangedHosts) {
  auto table = make({row("td", "stage.example", 9001), row("mon", "10.0.0.4", 9002)});
  table.set_static_addr("td", at("10.0.0.9", 9001));

  // Host and port are the same as before and just the subscription differs, so the resolved
  // address must survive without a new lookup.
  auto refiltered = row("td", "stage.example", 9001);
  refiltered.subscribe = {"/zelmor/local/"};
  // On success set_statics returns the addresses that the edit left behind; here none were.
  auto left = table.set_statics({refiltered, row("mon", "10.0.0.4", 9002)});
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->empty());
  EXPECT_EQ(table.statics()[0].addr, at("10.0.0.9", 9001));
  EXPECT_EQ(table.statics()[0].filter.rules(), std::vector<std::string>{"/zelmor/local/"});

  auto bad = row("mon", "10.0.0.4", 9002);
  bad.filter = {"/a//"};
  // A copy, not a reference, so it still holds the old rows when compared after the failed edit.
  // One bad rule must leave the whole table as it was, including the valid rows of the same edit.
  auto before = table.statics();
  EXPECT_FALSE(table.set_statics({refiltered, bad}));
  EXPECT_EQ(table.statics(), before);

  // Changing the port from 9001 to 9005 makes it a new target: the old address is reported as left
  // behind and the lookup starts over.
  left = table.set_statics({row("td", "stage.example", 9005), row("mon", "10.0.0.4", 9002)});
  ASSERT_TRUE(left);
  EXPECT_EQ(*left, std::vector<SockAddr>{at("10.0.0.9", 9001)});
  EXPECT_EQ(table.statics()[0].lookup, Lookup::pending);
  EXPECT_FALSE(table.statics()[0].addr);
}

TEST_F(Table, DestinationsPointedBackAtTheHubLoop) {
  // A row with resolved_to stands for a host name whose address arrives later; the other rows must
  // be judged from the configuration alone.
  struct Case {
    const char* host;
    std::optional<SockAddr> resolved_to;  // for a host name
    bool loops;
  };
  for (const auto& c : std::vector<Case>{
           {"127.0.0.1", {}, true},
           {"127.3.2.1", {}, true},
           {"0.0.0.0", {}, true},
           {"::", {}, true},
           {"::1", {}, true},
           {"::ffff:127.0.0.1", {}, true},
           {"localhost", {}, true},
           {"192.168.1.20", {}, true},
           {"::ffff:192.168.1.20", {}, true},
           {"fd00::20", {}, true},
           {"studio.local", at("192.168.1.20", 9000), true},
           {"10.0.0.9", {}, false},
           {"fd00::21", {}, false},
           {"stage.example", at("10.0.0.9", 9000), false},
       }) {
    // The fixture's list spans all iterations, so lines from the previous host would spoil the
    // exact comparison below.
    warnings.clear();
    // The second row has the same host on port 9001, which shows that the port has to match too
    // before a destination counts as a loop.
    auto table = make({row("td", c.host, 9000), row("other-port", c.host, 9001)});
    if (c.resolved_to) {
      // Setting the same address twice checks that the warning is still logged once.
      table.set_static_addr("td", c.resolved_to);
      table.set_static_addr("td", c.resolved_to);
    }
    EXPECT_EQ(table.statics()[0].loops, c.loops) << c.host;
    EXPECT_FALSE(table.statics()[1].loops) << c.host;
    EXPECT_EQ(table.statics()[0].receives("/zelmor/x", Origin::run), !c.loops) << c.host;
    if (c.loops) {
      EXPECT_EQ(warnings,
                std::vector<std::string>{
                    "destination td: port 9000 is this hub's own OSC port: it would loop back on itself; "
                    "it is sent no OSC"})
          << c.host;
      auto s = reach::status(table.statics()[0].view(), nullptr, std::nullopt, t0, 0);
      EXPECT_EQ(s.detail, "port 9000 is this hub's own OSC port: it would loop back on itself");
    }
  }
  // Without a listening port nothing loops.
  EXPECT_FALSE(make({row("td", "127.0.0.1", 9000)}, 0).statics()[0].loops);
}

TEST_F(Table, HellosThatAreRefused) {
  // Besides the listening port 9000, the input port 9100 counts as the hub's own; the last two
  // refusals test one each.
  auto table = make({}, 9000, {9100});
  struct Case {
    std::vector<Value> args;
    SockAddr from;
    std::string error;
  };
  const SockAddr lan = at("10.0.0.7", 50000);
  // The name is checked before the port. "a\nb/c" breaks two name rules and is reported for its
  // control character. Ports are read as numbers, so false shows as 0.0 and 65536 is one past the
  // 16-bit range, while the text "9001" counts as no port at all. The 60000-byte name is cut to 40
  // characters in the message.
  for (const auto& c : std::vector<Case>{
           {{}, lan, "hello without a device name: None"},
           {{Value(7)}, lan, "hello without a device name: Some(Int32(7))"},
           {{Value("")}, lan, "hello without a device name: Some(Str(\"\"))"},
           {{Value("pad"), Value(9001)},
            lan,
            "hello named \"pad\": that name is reserved for the hub's own signals"},
           {{Value("Local"), Value(9001)},
            lan,
            "hello named \"Local\": that name is reserved for the hub's own signals"},
           {{Value("a\nb/c"), Value(9001)},
            lan,
            "hello named \"a\\nb/c\": a device name is UTF-8 text without control characters"},
           {{Value("bell\x07"), Value(9001)},
            lan,
            "hello named \"bell\\u{7}\": a device name is UTF-8 text without control characters"},
           {{Value("caf\xe9"), Value(9001)},
            lan,
            "hello named \"caf\\xe9\": a device name is UTF-8 text without control characters"},
           {{Value("../../x"), Value(9001)}, lan, "hello named \"../../x\": a device name holds no \"/\""},
           {{Value("local/clock"), Value(9001)},
            lan,
            "hello named \"local/clock\": a device name holds no \"/\""},
           {{Value(std::string(60000, 'n')), Value(9001)},
            lan,
            "hello named \"" + std::string(40, 'n') +
                "…\": a device name is at most 128 bytes; this one has 60000"},
           {{Value("synth")}, lan, "hello from synth without a usable port: None"},
           {{Value("synth"), Value("9001")}, lan, "hello from synth without a usable port: None"},
           {{Value("synth"), Value(0)}, lan, "hello from synth without a usable port: Some(0.0)"},
           {{Value("synth"), Value(65536)}, lan, "hello from synth without a usable port: Some(65536.0)"},
           {{Value("synth"), Value(0.5)}, lan, "hello from synth without a usable port: Some(0.5)"},
           {{Value("synth"), Value(false)}, lan, "hello from synth without a usable port: Some(0.0)"},
           {{Value("synth"), Value(std::numeric_limits<float>::quiet_NaN())},
            lan,
            "hello from synth without a usable port: Some(NaN)"},
           {{Value("synth"), Value(9000)},
            at("127.0.0.1", 40000),
            "hello from synth: 127.0.0.1:9000 is one of this hub's own OSC ports: it would loop back on "
            "itself"},
           {{Value("synth"), Value(9100)},
            at("::ffff:192.168.1.20", 40000),
            "hello from synth: [::ffff:192.168.1.20]:9100 is one of this hub's own OSC ports: it would loop "
            "back "
            "on itself"},
       }) {
    auto r = table.hello(c.from, c.args, t0);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().to_string(), c.error);
  }
  // A refused hello must leave no trace among the devices.
  EXPECT_TRUE(table.devices().empty());
  EXPECT_EQ(warnings.size(), 2u);  // the two loops
  // Names at the bound, and names of any script, are taken.
  for (const std::string& name :
       {std::string(128, 'n'), std::string("Trommel · Bühne 2"), std::string("a\\b")}) {
    auto r = table.hello(lan, std::vector<Value>{Value(name), Value(9001)}, t0);
    ASSERT_TRUE(r) << r.error().to_string();
  }
  EXPECT_EQ(table.devices().size(), 3u);
}

TEST_F(Table, PastItsMostDevicesANewNameIsRefusedWhileKnownOnesAreServed) {
  auto table = make({}, 9000);
  auto sender = [](std::size_t i) {
    return SockAddr{*IpAddr::parse("10.0." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1)), 50000};
  };
  auto hello = [&](const SockAddr& from, std::string name, int port, Instant now) {
    const std::vector<Value> args{Value(name), Value(port)};
    return table.hello(from, args, now);
  };
  // Many senders, each within its share, fill the table.
  for (std::size_t i = 0; i < max_devices; ++i) {
    // Dividing by two gives each sender two names, far below the share of 16, so the limit on the
    // whole table is the one reached.
    ASSERT_TRUE(hello(sender(i / 2), "d" + std::to_string(i), 9001, t0)) << i;
  }
  // An address that sender() doesn't produce here, so the refusal can't come from a sender's share
  // being used up.
  const SockAddr last = at("10.9.9.9", 50000);
  auto refused = hello(last, "one more", 9001, t0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      refused.error().to_string(),
      "hello from one more: the hub already serves 256 devices, its most; a new name waits until one leaves");
  EXPECT_EQ(table.devices().size(), max_devices);
  // A device already announced is refreshed as ever; one that leaves makes room.
  EXPECT_EQ(hello(sender(3), "d7", 9002, t0 + 1s), true);
  EXPECT_EQ(table.devices().at("d7").addr, (SockAddr{sender(3).ip, 9002}));
  const std::vector<Value> bye{Value("d7")};
  EXPECT_TRUE(table.bye(sender(3), bye));
  EXPECT_EQ(hello(last, "one more", 9001, t0 + 1s), false);
}

TEST_F(Table, OneSenderFloodingNewNamesHoldsItsShareAndNoMore) {
  auto table = make({}, 9000);
  const SockAddr flood = at("10.0.0.66", 50000), flood_v6 = at("::ffff:10.0.0.66", 50001);
  const SockAddr lights = at("10.0.0.7", 50000);
  auto hello = [&](const SockAddr& from, std::string name, Instant now) {
    const std::vector<Value> args{Value(name), Value(9001)};
    return table.hello(from, args, now);
  };
  // Counts accepted hellos. The first 16 names, fake0 to fake15, get in and the other 984 are
  // turned down.
  std::size_t welcomed = 0;
  for (std::size_t i = 0; i < 1000; ++i) {
    // Another source port, or the same address in its IPv6 form, is the same sender.
    if (hello(i % 2 ? flood : flood_v6, "fake" + std::to_string(i), t0)) ++welcomed;
  }
  EXPECT_EQ(welcomed, max_names_per_sender);
  auto refused = hello(flood, "fake-more", t0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "hello from fake-more: 10.0.0.66 already holds 16 device names, the most one sender may; a new name "
            "waits until one leaves");
  // Its own names are still refreshed; another machine's device is welcomed at once.
  EXPECT_EQ(hello(flood, "fake0", t0 + 1s), true);
  EXPECT_EQ(hello(lights, "lights", t0 + 1s), false);
  // A name another sender holds is not the flood's to take.
  EXPECT_FALSE(hello(flood, "lights", t0 + 1s));
  EXPECT_EQ(table.devices().at("lights").addr.ip, lights.ip);
  // Once its names leave, the sender may announce again.
  const std::vector<Value> bye{Value("fake0")};
  EXPECT_TRUE(table.bye(flood, bye));
  EXPECT_EQ(hello(flood, "fake-more", t0 + 2s), false);
}

TEST_F(Table, HelloByeAndSilenceSequences) {
  auto table = make({}, 9000);
  const SockAddr first = at("10.0.0.7", 50000), second = at("10.0.0.8", 50001);
  auto hello = [&](const SockAddr& from, std::vector<Value> args, Instant now) {
    auto r = table.hello(from, args, now);
    EXPECT_TRUE(r) << r.error().to_string();
    return r.value_or(false);
  };
  // 9001.7 is cut to port 9001. The subscription list is split at commas, with blanks trimmed and
  // empty items skipped; the next argument lists exclusions and the last is the RTP port.
  EXPECT_FALSE(hello(first,
                     {Value("My Synth"), Value(9001.7f), Value(" /zelmor/local/clock/ ,, /zelmor/mesh,"),
                      Value("/zelmor/local/clock/bpm"), Value(std::int64_t{5006})},
                     t0));
  // Refers into the table, so it may be read only while this device is still there; the bye
  // further down removes it.
  const auto& d = table.devices().at("My Synth");
  EXPECT_EQ(d.addr, at("10.0.0.7", 9001));
  EXPECT_EQ(d.rtp_port, 5006);
  EXPECT_EQ(d.own_prefix, "/zelmor/local/dev/my-synth/");
  EXPECT_EQ(table.device_infos(),
            (std::vector<DeviceInfo>{{"My Synth",
                                      {"/zelmor/local/clock/", "/zelmor/mesh", "-/zelmor/local/clock/bpm"},
                                      at("10.0.0.7", 9001),
                                      0 + 5006}}));
  EXPECT_TRUE(d.receives("/zelmor/local/clock/beat"));
  EXPECT_FALSE(d.receives("/zelmor/local/clock/bpm"));
  EXPECT_TRUE(table.takes("/zelmor/mesh/h/x"));

  // The same name from another machine is refused while the device holds it.
  const std::vector<Value> taken{Value("My Synth"), Value(true), Value(""), Value(1.5), Value(70000.0)};
  auto refused = table.hello(second, taken, t0 + 1s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "hello named \"My Synth\": the name is held by the device at 10.0.0.7:9001 until it says bye or is "
            "silent for 3s");
  EXPECT_EQ(table.devices().at("My Synth").addr, at("10.0.0.7", 9001));
  // Each stranger is told once while the device holds the name, across its refreshes.
  EXPECT_TRUE(table.turn_away(second, taken));
  EXPECT_FALSE(table.turn_away(at("::ffff:10.0.0.8", 7), taken));
  // This refresh moves the source port from 50000 to 50002, and with it the right to say bye; that
  // is why first is refused below.
  EXPECT_TRUE(hello(at("10.0.0.7", 50002), {Value("My Synth"), Value(9001)}, t0 + 1s));
  EXPECT_FALSE(table.turn_away(second, taken));
  EXPECT_FALSE(table.turn_away(first, taken));  // its own machine takes it

  // Only the address and port that said its last hello may say goodbye for it.
  EXPECT_EQ(table.bye(first, std::vector<Value>{Value("My Synth")}), std::nullopt);
  EXPECT_EQ(table.bye(second, std::vector<Value>{Value("My Synth")}), std::nullopt);
  // Names are compared by exact case here, so "my synth" doesn't end "My Synth".
  EXPECT_EQ(table.bye(at("10.0.0.7", 50002), std::vector<Value>{Value("my synth")}), std::nullopt);
  EXPECT_EQ(table.bye(at("10.0.0.7", 50002), std::vector<Value>{Value(1)}), std::nullopt);
  EXPECT_EQ(table.bye(at("::ffff:10.0.0.7", 50002), std::vector<Value>{Value("My Synth")}), "My Synth");
  EXPECT_TRUE(table.devices().empty());

  // Once it left, another machine may take the name.
  EXPECT_FALSE(hello(second, taken, t0 + 1s));
  EXPECT_EQ(table.devices().at("My Synth").addr, at("10.0.0.8", 1));
  EXPECT_EQ(table.devices().at("My Synth").rtp_port, 0);
  EXPECT_FALSE(table.takes("/zelmor/mesh/h/x"));  // an empty subscribe list takes nothing
  EXPECT_TRUE(table.bye(second, std::vector<Value>{Value("My Synth")}));

  // Silent for exactly the time-out: gone; a hello keeps a device.
  hello(first, {Value("a"), Value(9001)}, t0);
  hello(first, {Value("b"), Value(9002)}, t0);
  hello(first, {Value("b"), Value(9002)}, t0 + 2s);
  EXPECT_TRUE(table.prune(t0 + 2999ms).empty());
  EXPECT_EQ(table.prune(t0 + 3s), std::vector<std::string>{"a"});
  EXPECT_TRUE(table.prune(t0 - 10s).empty());  // a clock that reads earlier
  EXPECT_EQ(table.prune(t0 + 5s), std::vector<std::string>{"b"});
}

TEST_F(Table, DevicesNeverGetTheirOwnSignals) {
  auto table = make({}, 9000);
  // The name "Pads!" becomes "pads" in the device's own prefix. Its subscription to /zelmor/ would
  // cover that prefix, so the exclusion has to win.
  ASSERT_TRUE(
      table.hello(at("10.0.0.7", 1), std::vector<Value>{Value("Pads!"), Value(9001), Value("/zelmor/")}, t0));
  const auto& d = table.devices().at("Pads!");
  EXPECT_FALSE(d.receives("/zelmor/local/dev/pads/x"));
  EXPECT_TRUE(d.receives("/zelmor/local/dev/other/x"));
  // With no other destination in the table nobody takes the signal, so takes must honour the
  // exclusion too.
  EXPECT_FALSE(table.takes("/zelmor/local/dev/pads/x"));
}

TEST_F(Table, TdAddressForTheWelcome) {
  auto td6 = row("td6", "fd00::99", 9001);
  auto td4 = row("td4", "10.0.0.9", 9001);
  auto any = row("any", "0.0.0.0", 9001);
  auto engine = row("engine", "10.0.0.1", 9001);
  engine.kind = DestKind::engine;
  EXPECT_EQ(make({engine, any, td6, td4}).td_ipv4(), "10.0.0.9");
  // An unresolved host name gives no address, and the result is then the empty string.
  EXPECT_EQ(make({engine, row("named", "stage.example", 9001)}).td_ipv4(), "");
}

}  // namespace
}  // namespace zelmor::dest_table
