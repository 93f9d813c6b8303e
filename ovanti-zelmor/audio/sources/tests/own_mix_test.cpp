/*
 * Checks how the inputs a mix plan wants are kept open, first by stepping passes with made-up
 * times, then through the thread that runs them. A pass takes the wanted keys, the count of mixed
 * blocks and whether to retry at once; it opens what is missing, lets go of what is dropped or
 * quiet, and returns new tapes and the time of the next pass. Device names go to the Capturer,
 * keys such as rtp: to the opener, and failures become notes in Health. Thread tests send plans
 * through an OwnLink.
 */
#include "ovanti-zelmor/audio/sources/own_mix.hpp"
#include "ovanti-zelmor/audio/sources/rtp_in.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

namespace zelmor::sources {
namespace {

using namespace std::chrono_literals;
using Keys = std::vector<std::string>;

// Stepped passes count their times from here, so back-offs of minutes are tested without sleeping.
const Clock::time_point t0 = Clock::time_point{} + 10000s;

// Devices that open, fail or stay held as the test says, and deliver blocks
// when the test feeds them.
class FakeCapturer : public Capturer {
 public:
  // What one successful start was asked for, with the sink to feed and a share of the handle that
  // was given out.
  struct Open {
    std::string name;
    std::uint16_t channels = 0;
    std::uint32_t frames = 0;
    audio_dev::Sink sink;
    // The same object as the returned handle. This copy counts as one owner, so a count above one
    // means that somebody still holds the capture.
    std::shared_ptr<int> alive;
  };
  Opened<Handle> start_at(const std::string& name, std::uint32_t, std::uint16_t channels,
                          std::uint32_t frames, audio_dev::Sink sink) override {
    // Counted before the failure check, so starts includes the tries that fail.
    ++starts[name];
    if (auto f = fails.find(name); f != fails.end()) return std::unexpected(f->second);
    auto alive = std::make_shared<int>(0);
    opens.push_back({name, channels, frames, std::move(sink), alive});
    return alive;
  }
  std::optional<std::string> held_by(const std::string& name) override {
    if (auto h = holders.find(name); h != holders.end()) return h->second;
    return std::nullopt;
  }
  std::optional<std::uint16_t> inputs_of(const std::string& name) override {
    if (auto i = inputs.find(name); i != inputs.end()) return i->second;
    return std::nullopt;
  }
  // Whether the newest capture of `name` is still held by the thread.
  bool running(const std::string& name) const {
    // Searched from the newest back, since a device that was reopened has several entries under
    // one name.
    for (auto it = opens.rbegin(); it != opens.rend(); ++it) {
      if (it->name == name) return it->alive.use_count() > 1;
    }
    return false;
  }
  void feed(const std::string& name) {
    for (auto it = opens.rbegin(); it != opens.rend(); ++it) {
      if (it->name != name) continue;
      // 64 frames for the channel count the capture was opened with; the content does not matter
      // here, only that a block arrived.
      std::vector<float> block(it->channels * 64u, 0.25f);
      it->sink(block, 1);
      return;
    }
  }

  std::map<std::string, int> starts;
  std::map<std::string, Failure> fails;
  std::map<std::string, std::string> holders;
  std::map<std::string, std::uint16_t> inputs;
  // Entries stay after their capture is released, so an index keeps meaning the same start and an
  // old capture can still be asked about.
  std::vector<Open> opens;
};

struct Fixture {
  FakeCapturer capturer;
  shared_io::Health health;
  // Failures of inputs that are not devices, by key. They are looked up at each open, so a test
  // can set them after the fixture is built.
  std::map<std::string, Failure> own_fails;
  std::vector<std::string> own_opened;
  std::shared_ptr<audio_dev::IoBuffers> buffers = std::make_shared<audio_dev::IoBuffers>(nullptr);
  // The opener uses own_fails and own_opened, which are declared earlier and so outlive this
  // member. The clock at the end reads pass_now and opening_takes, which are initialised after it,
  // so it may be called during a pass but not while OwnMix is being constructed.
  OwnMix own{OwnSettings{48000, 2, 512},
             capturer,
             [this](const std::string& key, std::uint32_t, std::uint16_t, audio_dev::Sink,
                    std::shared_ptr<ovanti_tape::audio::CaptureFlags>) -> Opened<Handle> {
               if (auto f = own_fails.find(key); f != own_fails.end()) return std::unexpected(f->second);
               own_opened.push_back(key);
               return std::make_shared<int>(0);
             },
             health,
             buffers,
             t0,
             0,
             [this] { return pass_now + opening_takes; }};
  // A pass gets to opening its captures this long after its `now`.
  std::chrono::milliseconds opening_takes{0};
  // The `now` of the running pass; the clock given to OwnMix adds opening_takes to it.
  Clock::time_point pass_now = t0;

  // Runs one pass and returns the keys of the tapes it handed out. Those are the inputs opened in
  // this pass, not the ones open: an input that simply goes on gives no key.
  Keys pass(Clock::time_point now, Keys wanted, std::uint64_t blocks = 0, bool retry_all = false) {
    // Set before the pass, because the clock is read while captures are being opened.
    pass_now = now;
    auto passed = own.pass(now, Look{std::move(wanted), blocks, retry_all});
    Keys keys;
    for (const auto& [key, tape] : passed.tapes) keys.push_back(key);
    return keys;
  }
};

TEST(OwnMix, PlanChangesOpenAndCloseWithAShortLeave) {
  Fixture f;
  EXPECT_EQ(f.pass(t0, {"Mic", "rtp:5004"}), (Keys{"Mic", "rtp:5004"}));
  // Only the rtp: key reaches the opener; the plain name Mic went to the capturer.
  EXPECT_EQ(f.own_opened, Keys{"rtp:5004"});
  // No buffer wish was set for Mic, so it gets the 512 frames of the settings.
  EXPECT_EQ(f.capturer.opens.at(0).frames, 512u);

  // Dropped: keeps feeding its tape for 100 ms, then released.
  EXPECT_EQ(f.pass(t0 + 10ms, {"rtp:5004"}), Keys{});
  EXPECT_EQ(f.own.leaving_keys(), Keys{"Mic"});
  EXPECT_TRUE(f.capturer.running("Mic"));
  // Calls OwnMix directly, because the helper drops the time of the next pass. Mic was dropped at
  // 10 ms and leaves for 100 ms, so that time is 110 ms.
  auto next = f.own.pass(t0 + 50ms, Look{{"rtp:5004"}, 0, false}).next;
  EXPECT_EQ(next, t0 + 110ms);
  EXPECT_TRUE(f.capturer.running("Mic"));
  f.pass(t0 + 110ms, {"rtp:5004"});
  // The leave ends at exactly 110 ms, not at the first pass after it.
  EXPECT_FALSE(f.capturer.running("Mic"));
  EXPECT_TRUE(f.own.leaving_keys().empty());

  // Dropped and wanted again within the leave: the old capture goes, a new
  // one (with a new tape) comes in the same pass.
  f.pass(t0 + 200ms, {"Mic", "rtp:5004"});
  // Dropped at 210 ms, so this leave would last until 310 ms; the next pass comes at 250 ms, in
  // the middle of it.
  EXPECT_EQ(f.pass(t0 + 210ms, {"rtp:5004"}), Keys{});
  EXPECT_EQ(f.pass(t0 + 250ms, {"Mic", "rtp:5004"}), Keys{"Mic"});
  // The three starts are those at 0, 200 and 250 ms. The rtp input never goes through the
  // capturer, so opens holds the Mic captures alone.
  EXPECT_EQ(f.capturer.starts["Mic"], 3);
  EXPECT_EQ(f.capturer.opens.size(), 3u);
  // The second capture, the one that was still leaving, is let go at once instead of running
  // beside its successor.
  EXPECT_FALSE(f.capturer.opens[1].alive.use_count() > 1);
  EXPECT_TRUE(f.capturer.running("Mic"));
}

// A device is captured with all of its channels, and a pick past its last
// channel reads that one rather than silence.
TEST(OwnMix, PicksDeviceChannelsWithinTheDevice) {
  Fixture f;
  f.capturer.inputs = {{"Desk", 4}, {"Duo", 2}};
  // The key carries the pick, but the device is opened by its bare name: `Desk (channels 3+4)`
  // starts Desk with all 4 channels.
  f.pass(t0, {"Desk (channels 3+4)", "Duo (channel 5)"});
  std::map<std::string, std::uint16_t> opened;
  for (const auto& open : f.capturer.opens) opened[open.name] = open.channels;
  EXPECT_EQ(opened, (std::map<std::string, std::uint16_t>{{"Desk", 4}, {"Duo", 2}}));

  struct Case {
    inputs::Pick pick;
    std::uint16_t device;
    std::vector<float> out;  // of one frame whose channel n reads n
  } cases[] = {
      {{3, 4}, 4, {3, 4}}, {{1, 2}, 2, {1, 2}}, {{2, 2}, 2, {2, 2}},
      {{3, 3}, 2, {2, 2}}, {{5, 5}, 2, {2, 2}}, {{2, 3}, 2, {2, 2}},
  };
  // Picks count channels from 1, and each side is limited on its own: 2+3 of a two-channel device
  // keeps the 2 and turns the 3 into 2.
  for (const Case& c : cases) {
    std::vector<float> got;
    auto sink = picked(c.pick, c.device, 2, 48000, [&](std::span<const float> s, std::uint64_t) {
      got.assign(s.begin(), s.end());
    });
    std::vector<float> frame(c.device);
    // Channel n, counted from 1, reads n, so the output shows directly which channels were taken.
    for (std::size_t n = 0; n < frame.size(); ++n) frame[n] = static_cast<float>(n + 1);
    sink(frame, 9);
    EXPECT_EQ(got, c.out) << c.pick.left << "+" << c.pick.right << " of " << c.device;
  }
}

TEST(OwnMix, ADeviceBlockGoesOnInPiecesOfAThousandAndTwentyFourFramesEachStamped) {
  std::vector<std::pair<std::size_t, std::uint64_t>> got;
  auto sink = picked(inputs::Pick{1, 2}, 2, 2, 48000, [&](std::span<const float> s, std::uint64_t t) {
    // Samples are halved into frames, as the output has two channels.
    got.emplace_back(s.size() / 2, t);
  });
  const std::vector<float> block(2500 * 2, 0.5f);
  const std::uint64_t t = 1'000'000'000;
  sink(block, t);
  // Multiplied before dividing, so the fraction is lost only once: 1024 frames come to 21,333,333
  // ns. The offset is taken from the start of the block each time, so rounding does not add up
  // over the pieces.
  const auto at = [&](std::uint64_t frames) { return t + frames * 1'000'000'000 / 48000; };
  // 2500 frames split into 1024, 1024 and a rest of 452.
  EXPECT_EQ(got, (std::vector<std::pair<std::size_t, std::uint64_t>>{{1024, t}, {1024, at(1024)}, {452, at(2048)}}));
  got.clear();
  // A stamp of 0 means none. The later pieces must stay at 0 too; adding their offset would turn a
  // missing time into a false one of some 21 ms.
  sink(block, 0);
  EXPECT_EQ(got, (std::vector<std::pair<std::size_t, std::uint64_t>>{{1024, 0}, {1024, 0}, {452, 0}}))
      << "a block without a stamp gives none";
}

TEST(OwnMix, ABufferWishChangeReopensTheDeviceAtOnce) {
  Fixture f;
  f.buffers->set_inputs({{{"Mic", 512}}, 512});
  f.pass(t0, {"Mic"});
  // Only the wish for Mic changes, from 512 to 128 frames.
  f.buffers->set_inputs({{{"Mic", 128}}, 512});
  // The key comes back because the reopened capture has a new tape.
  EXPECT_EQ(f.pass(t0 + 10ms, {"Mic"}), Keys{"Mic"});
  ASSERT_EQ(f.capturer.opens.size(), 2u);
  // Released in the same pass, without the 100 ms leave that a dropped input gets.
  EXPECT_FALSE(f.capturer.opens[0].alive.use_count() > 1);
  EXPECT_EQ(f.capturer.opens[1].frames, 128u);
  // The same wishes again: nothing reopens.
  f.buffers->set_inputs({{{"Mic", 128}}, 512});
  // It is the values that are compared: setting equal wishes again does not count as a change.
  EXPECT_EQ(f.pass(t0 + 20ms, {"Mic"}), Keys{});
}

TEST(OwnMix, AQuietDeviceIsClosedOnlyWhileTheMixRuns) {
  Fixture f;
  f.pass(t0, {"Mic"});
  f.capturer.feed("Mic");
  // The last argument is the count of blocks the mix has made. The silence of a device counts only
  // while this number grows.
  f.pass(t0 + 100ms, {"Mic"}, 10);

  // The machine sleeps: neither the worker nor the device moves.
  f.pass(t0 + 60s, {"Mic"}, 10);
  // Almost 60 s have passed on the clock, but the count still reads 10, so the device is not
  // blamed.
  EXPECT_TRUE(f.capturer.running("Mic"));

  // Awake: the device delivers once, then stays quiet while the worker
  // mixes on.
  f.capturer.feed("Mic");
  // This pass sees the new block, and the quiet time starts again from here, at 100 ms.
  f.pass(t0 + 60s + 100ms, {"Mic"}, 20);
  // 400 ms of quiet, still below the limit of 500 ms.
  f.pass(t0 + 60s + 500ms, {"Mic"}, 30);
  EXPECT_TRUE(f.capturer.running("Mic"));
  // 600 ms less 100 ms makes 500 ms, and at the limit itself the device is closed.
  f.pass(t0 + 60s + 600ms, {"Mic"}, 40);
  EXPECT_FALSE(f.capturer.running("Mic"));
  EXPECT_EQ(f.health.note("Mic"),
            (shared_io::Note{"Mic stopped delivering (unplugged?); waiting for it", false}));

  // Retried one base interval later; delivering clears the note.
  auto at = t0 + 60s + 600ms;
  f.pass(at + 500ms, {"Mic"}, 40);
  // Half a second after the close is too early: the first wait is one second, and the only start
  // so far is the original one.
  EXPECT_EQ(f.capturer.starts["Mic"], 1);
  f.pass(at + 1s, {"Mic"}, 50);
  EXPECT_EQ(f.capturer.starts["Mic"], 2);
  // The note is gone after the pass that reopened the device, with no new block fed yet.
  EXPECT_FALSE(f.health.note("Mic"));
}

TEST(OwnMix, ADeviceHasItsWholeWaitForAFirstBlockFromWhenItOpened) {
  // The pass that opens it gets there 300 ms after its `now` (a busy machine).
  Fixture f;
  // The opening is thus timed at 300 ms although its pass began at 0.
  f.opening_takes = 300ms;
  f.pass(t0, {"Mic"});
  f.opening_takes = 0ms;
  // This pass has a `now` 50 ms before the opening time, so the time since the opening is negative
  // and must not be taken for a long wait.
  f.pass(t0 + 250ms, {"Mic"}, 10);
  f.pass(t0 + 600ms, {"Mic"}, 20);
  // 600 ms after the first pass began, but only 300 ms after the device opened, so it may go on
  // waiting.
  EXPECT_TRUE(f.capturer.running("Mic"));
  EXPECT_FALSE(f.health.note("Mic"));
  // Nothing for 500 ms since it opened: stopped.
  f.pass(t0 + 800ms, {"Mic"}, 30);
  EXPECT_FALSE(f.capturer.running("Mic"));
  EXPECT_EQ(f.health.note("Mic"),
            (shared_io::Note{"Mic stopped delivering (unplugged?); waiting for it", false}));
}

TEST(OwnMix, FailuresLeaveTheRightNotes) {
  Fixture f;
  f.capturer.fails["Gone"] = Failure::of(audio_dev::Error{audio_dev::ErrorKind::NotFound, "no device"});
  // With the unplugged name set, the note says that the device isn't plugged in and leaves out
  // both the error text and the word failed.
  f.capturer.fails["Gone"].unplugged = "Gone";
  f.capturer.fails["Hog"] = Failure::of(audio_dev::Error{audio_dev::ErrorKind::Device, "busy"});
  // Somebody else holding the device explains more than the error, so the note names the holder in
  // place of "busy".
  f.capturer.holders["Hog"] = "Studio (pid 42)";
  f.capturer.fails["Mic"] = Failure::of(audio_dev::Error{audio_dev::ErrorKind::PermissionDenied, "refused"});
  f.own_fails["clip:/a.wav"] = Failure::of(ovanti_base::Error("cannot open a.wav: no such file"));

  Keys all = {"Gone", "Hog", "Mic", "clip:/a.wav"};
  f.pass(t0, all);
  // Notes are read through the arrow here, so a missing note would break the test run rather than
  // fail one check.
  EXPECT_EQ(f.health.note("Gone")->text, "Gone isn't plugged in");
  EXPECT_EQ(f.health.note("Hog")->text,
            "failed: Studio (pid 42) holds Hog for itself, so no other app can read it; quit Studio (pid 42) "
            "or set "
            "it to share the device; trying again");
  EXPECT_EQ(f.health.note("Mic")->text,
            "failed: needs Microphone permission (PipeWire's access rules for this program: the desktop "
            "portal's or WirePlumber's); trying again");
  // Other kinds say their failures in their own status until the retries pause.
  EXPECT_FALSE(f.health.note("clip:/a.wav"));

  // No try before the back-off allows, one after.
  f.pass(t0 + 500ms, all);
  // The first wait is one second, so the pass at 500 ms leaves the count at 1.
  EXPECT_EQ(f.capturer.starts["Hog"], 1);
  f.pass(t0 + 1s, all);
  EXPECT_EQ(f.capturer.starts["Hog"], 2);

  // Ten minutes on, the retries pause and the clip gets its note.
  for (auto t = t0 + 1s; t < t0 + 700s; t += 60s) f.pass(t, all);
  // The passes ran from 1 s to 661 s in steps of 60 s; the one at 601 s is the first past ten
  // minutes since the first failure.
  auto clip = f.health.note("clip:/a.wav");
  ASSERT_TRUE(clip);
  EXPECT_TRUE(clip->paused);
  EXPECT_EQ(clip->text, "failed: cannot open a.wav: no such file; paused after 10 min: Retry");
  // Taken once the retries are paused; how many tries the back-off made until then does not
  // matter.
  int tries = f.capturer.starts["Hog"];
  f.pass(t0 + 2000s, all);
  // Long after the pause another pass still makes no try, so waiting alone does not end it.
  EXPECT_EQ(f.capturer.starts["Hog"], tries);

  // After sleep the plane asks everything failing to try at once.
  f.pass(t0 + 2001s, all, 0, true);
  // Asking for everything to retry overrides the pause, and gives exactly one more try in that
  // pass.
  EXPECT_EQ(f.capturer.starts["Hog"], tries + 1);

  // Inputs no longer wanted lose their notes.
  f.pass(t0 + 2002s, {"Hog"});
  EXPECT_FALSE(f.health.note("Gone"));
  // Hog is still wanted and still failing, so its note stays while Gone's is dropped.
  EXPECT_TRUE(f.health.note("Hog"));
}

// Makes an input that reads the given source and leaves the other fields at their defaults.
ovanti_mix::MixInput reading(ovanti_mix::MixSource source) {
  ovanti_mix::MixInput input;
  input.source = std::move(source);
  return input;
}

// The waiting plan counts as well as the running one, so its inputs can be open before it takes
// over. Mic is in both and appears once; the clock and the remote source need no tape and are left
// out.
TEST(OwnMix, WantedKeysAreTheTapeSourcesOfBothPlans) {
  ovanti_mix::MixPlan now, waiting;
  now.inputs.push_back(reading(ovanti_mix::MixSource::tape("Mic")));
  now.inputs.push_back(reading(ovanti_mix::MixSource::clock()));
  waiting.inputs.push_back(reading(ovanti_mix::MixSource::tape("rtp:5004")));
  waiting.inputs.push_back(reading(ovanti_mix::MixSource::tape("Mic")));
  waiting.inputs.push_back(reading(ovanti_mix::MixSource::remote("peer")));
  EXPECT_EQ(wanted_keys(&now, &waiting), (Keys{"Mic", "rtp:5004"}));
  // Either plan may be absent; with neither, nothing is wanted.
  EXPECT_EQ(wanted_keys(nullptr, nullptr), Keys{});
}

}  // namespace
}  // namespace zelmor::sources

namespace zelmor::sources {
namespace {

// A port nobody holds now, for an input that must name one.
std::uint16_t free_port() {
  // The address keeps port 0, which lets the kernel choose a free port on bind; getsockname then
  // reads the choice back. The socket is closed before returning, because the input under test
  // binds the port itself.
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
  socklen_t len = sizeof at;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len);
  ::close(fd);
  // The kernel stores the port in network byte order.
  return ntohs(at.sin_port);
}

TEST(OwnMix, AnRtpInputFillsItsTapeWithStampedBlocks) {
  FakeCapturer capturer;
  shared_io::Health health;
  // No buffer wishes are given, and own_opener builds the real RTP input; the fake capturer is
  // there only because OwnMix needs one.
  OwnMix own(OwnSettings{48000, 2, 256}, capturer, own_opener(nullptr), health, nullptr, t0, 0);
  std::string key = fmt::format("rtp:127.0.0.1:{}", free_port());
  auto passed = own.pass(t0, Look{{key}, 0, false});
  ASSERT_EQ(passed.tapes.size(), 1u) << (health.note(key) ? health.note(key)->text : "");
  // A reference into passed, which therefore has to stay alive for as long as the tape is read.
  auto& tape = passed.tapes[0].second;
  EXPECT_EQ(rtp_in::status(key),
            fmt::format("waiting for RTP L16/48000/2 on :{} from 127.0.0.1", key.substr(14)));

  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(std::stoi(key.substr(14))));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (std::uint16_t i = 0; i < 10; ++i) {
    // A 12 byte RTP header, then 256 frames of two channels with 2 bytes a sample: 1024 bytes of
    // sound.
    std::vector<std::uint8_t> packet(12 + 4 * 256, 0x10);
    // Version 2, payload type 96, then the sequence number, high byte first; with ten packets the
    // high byte stays 0.
    packet[0] = 0x80, packet[1] = 96, packet[2] = 0, packet[3] = static_cast<std::uint8_t>(i);
    // RTP timestamps count frames, so each packet starts 256 after the one before and the stream
    // has no gap.
    std::uint32_t ts = i * 256u;
    // Big-endian like the rest of the header. The largest value is 9 * 256 = 2304, so the top byte
    // can be a plain 0. Bytes 8 to 11 keep the fill value, which gives the packets one common
    // source id.
    packet[4] = 0, packet[5] = ts >> 16 & 0xff, packet[6] = ts >> 8 & 0xff, packet[7] = ts & 0xff;
    ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  ::close(fd);
  // Ten packets of 256 frames make 2560. The wait is bounded at about 5 s, so a lost packet fails
  // the check below instead of hanging the test.
  for (int i = 0; i < 1000 && tape.total() < 2560; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    tape.pump();
  }
  EXPECT_EQ(tape.total(), 2560u);
  // Only the start is compared, as the sending socket was not bound and its port is the kernel's
  // choice.
  EXPECT_TRUE(rtp_in::status(key)->starts_with("receiving from 127.0.0.1:")) << *rtp_in::status(key);

  // Dropped from the plans: closed after the leave, and its entry goes.
  own.pass(t0 + 1s, Look{{}, 0, false});
  // The pass before this one starts the leave, and this one, 100 ms later, ends it; a single pass
  // would leave the input open.
  own.pass(t0 + 1s + 100ms, Look{{}, 0, false});
  EXPECT_FALSE(rtp_in::status(key));
}

TEST(OwnMix, TheThreadFollowsThePlansOfItsLink) {
  auto link = std::make_shared<OwnLink>();
  link->link = std::make_shared<ovanti_mix::AudioLink>(48000, 2, [] { return std::uint64_t{1}; });
  auto capturer = std::make_shared<FakeCapturer>();
  shared_io::Health health;
  std::string key = fmt::format("rtp:127.0.0.1:{}", free_port());
  {
    // Declared in an inner scope, so it is destroyed while the link, capturer and health it works
    // with still exist.
    auto thread =
        start_own_mix(OwnSettings{48000, 2, 256}, link, capturer, own_opener(nullptr), health, nullptr);
    ASSERT_TRUE(thread);
    ovanti_mix::MixPlan plan;
    plan.inputs.push_back(reading(ovanti_mix::MixSource::tape(key)));
    ASSERT_FALSE(link->link->mix_with(plan, true));
    // The thread opens the input in its own time, so the status is polled, for up to about 2 s.
    for (int i = 0; i < 1000 && !rtp_in::status(key); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(rtp_in::status(key));
    // A plan without inputs takes the place of the first one, and the input closes although the
    // thread goes on running.
    ASSERT_FALSE(link->link->mix_with(ovanti_mix::MixPlan{}, true));
    for (int i = 0; i < 1000 && rtp_in::status(key); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_FALSE(rtp_in::status(key));
    // Set before the wake: the other way round, the thread could wake, find no stop and go back to
    // waiting.
    link->stop = true;
    link->wake();
  }
}

// A failing input waits out its back-off (1 s, then 2 s, then 4 s) unless
// the machine woke: each wake tries it again at once, so three wakes give
// three tries long before the back-off would have given two.
TEST(OwnMix, AfterASleepTheThreadTriesAFailingInputAtOnce) {
  auto link = std::make_shared<OwnLink>();
  link->link = std::make_shared<ovanti_mix::AudioLink>(48000, 2, [] { return std::uint64_t{1}; });
  auto capturer = std::make_shared<FakeCapturer>();
  shared_io::Health health;
  // Counted on the mix thread and read on this one, hence the atomic; shared ownership keeps it
  // alive for the opener.
  auto tries = std::make_shared<std::atomic<int>>(0);
  OpenOwn failing = [tries](const std::string&, std::uint32_t, std::uint16_t, audio_dev::Sink,
                            std::shared_ptr<ovanti_tape::audio::CaptureFlags>) -> Opened<Handle> {
    tries->fetch_add(1);
    return std::unexpected(Failure::of(ovanti_base::Error("cannot open gone.wav: no such file")));
  };
  auto thread = start_own_mix(OwnSettings{48000, 2, 256}, link, capturer, failing, health, nullptr);
  ASSERT_TRUE(thread);
  ovanti_mix::MixPlan plan;
  plan.inputs.push_back(reading(ovanti_mix::MixSource::tape("clip:/gone.wav")));
  ASSERT_FALSE(link->link->mix_with(plan, true));
  // Waits for the n-th try or the deadline, whichever comes first. The count is read once more at
  // the end, so a try that lands just at the deadline still counts.
  const auto until = [&](int n, std::chrono::steady_clock::time_point deadline) {
    while (tries->load() < n && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return tries->load() >= n;
  };
  // The first failure has to be in before the first wake, so that there is a back-off for the wake
  // to cut short.
  ASSERT_TRUE(until(1, std::chrono::steady_clock::now() + 10s));
  // One deadline for all three wakes. By back-off alone the tries after the first would come 1 s
  // and 3 s later, so only one of them would fit into 2.5 s.
  const auto deadline = std::chrono::steady_clock::now() + 2500ms;
  for (int n = 2; n <= 4; ++n) {
    // Each wake waits for its try before the next is sent; wakes in quick succession could
    // otherwise be answered by a single try.
    link->woke();
    EXPECT_TRUE(until(n, deadline)) << "try " << n;
  }
  link->stop = true;
  link->wake();
}

TEST(OwnMix, TheThreadOpensThePlansRemoteInputsAgainForEachMeshGeneration) {
  auto link = std::make_shared<OwnLink>();
  link->link = std::make_shared<ovanti_mix::AudioLink>(48000, 2, [] { return std::uint64_t{1}; });
  auto capturer = std::make_shared<FakeCapturer>();
  shared_io::Health health;
  struct Opens {
    std::mutex lock;
    std::vector<std::string> names;
    // Weak, so the test can tell when the thread lets a remote go without keeping it open itself.
    std::vector<std::weak_ptr<void>> guards;
  };
  auto opens = std::make_shared<Opens>();
  auto generation = std::make_shared<std::atomic<std::uint64_t>>(1);
  RemoteOpener remotes;
  remotes.open = [opens](const std::string& name, std::size_t frames) -> ovanti_base::Result<RemoteOpened> {
    auto guard = std::make_shared<int>(0);
    std::lock_guard hold(opens->lock);
    // The name and its guard are added under one lock, so both lists have the same length whenever
    // the test looks.
    opens->names.push_back(name);
    opens->guards.push_back(guard);
    return RemoteOpened{guard, ovanti_mix::remote(48000, 2, frames, ovanti_time::timeline::Timeline{}).second};
  };
  // Asked by the thread to learn whether the mesh has changed since it opened its remotes.
  remotes.generation = [generation] { return generation->load(); };
  auto count = [&] {
    std::lock_guard hold(opens->lock);
    return opens->names.size();
  };
  {
    auto thread = start_own_mix(OwnSettings{48000, 2, 256}, link, capturer, own_opener(nullptr), health, nullptr,
                                remotes);
    ASSERT_TRUE(thread);
    ovanti_mix::MixPlan plan;
    plan.inputs.push_back(reading(ovanti_mix::MixSource::remote("default/peer/0")));
    ASSERT_FALSE(link->link->mix_with(plan, true));
    for (int i = 0; i < 1000 && count() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(count(), 1u);
    // A mesh start or stop: what was open is let go and opened anew.
    generation->store(2);
    // Woken after the new generation is stored, so the thread that looks now sees 2. The plan
    // stays the same: the number alone causes the reopening.
    link->wake();
    for (int i = 0; i < 1000 && count() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(count(), 2u);
    {
      std::lock_guard hold(opens->lock);
      EXPECT_EQ(opens->names[1], "default/peer/0");
      // Checked without a further wait, so the old remote has to be let go before its successor is
      // opened.
      EXPECT_TRUE(opens->guards[0].expired());
      EXPECT_FALSE(opens->guards[1].expired());
    }
    link->stop = true;
    link->wake();
  }
}

TEST(OwnMix, ARemoteThatCannotBeOpenedIsTriedAgainWhenTheHubsRetryAsksForIt) {
  auto link = std::make_shared<OwnLink>();
  link->link = std::make_shared<ovanti_mix::AudioLink>(48000, 2, [] { return std::uint64_t{1}; });
  auto capturer = std::make_shared<FakeCapturer>();
  shared_io::Health health;
  struct Tries {
    std::mutex lock;
    std::vector<std::size_t> frames;
  };
  auto tries = std::make_shared<Tries>();
  RemoteOpener remotes;
  remotes.open = [tries](const std::string&, std::size_t frames) -> ovanti_base::Result<RemoteOpened> {
    std::lock_guard hold(tries->lock);
    // Recorded before the refusal, so the list's length is the number of tries and each entry
    // shows the window asked for.
    tries->frames.push_back(frames);
    return ovanti_base::fail("the mesh is off");
  };
  auto count = [&] {
    std::lock_guard hold(tries->lock);
    return tries->frames.size();
  };
  auto thread = start_own_mix(OwnSettings{48000, 2, 256}, link, capturer, own_opener(nullptr), health, nullptr,
                              remotes);
  ASSERT_TRUE(thread);
  ovanti_mix::MixPlan plan;
  plan.inputs.push_back(reading(ovanti_mix::MixSource::remote("default/peer/0")));
  ASSERT_FALSE(link->link->mix_with(plan, true));
  // Tried at once, then after its first wait of a second; the next wait is two.
  for (int i = 0; i < 1500 && count() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The second try comes at about 1 s and the third would follow at about 3 s, so the ask below
  // falls into the two-second wait.
  ASSERT_EQ(count(), 2u);
  const auto asked = std::chrono::steady_clock::now();
  // The ask names the remote by the same name the plan uses.
  health.asks()->ask(std::vector<retry::Of>{retry::Remote{"default/peer/0"}});
  // Limited to 1.5 s, which is shorter than the wait of two seconds under way: a third try within
  // it comes from the ask and not from the back-off.
  while (count() < 3 && std::chrono::steady_clock::now() - asked < std::chrono::milliseconds(1500))
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(count(), 3u) << "the ask was not heard: the remote waited for its back-off";
  {
    std::lock_guard hold(tries->lock);
    // 7 * 48000 is 336,000 frames, and a retry asks for the same window as the first try.
    for (std::size_t frames : tries->frames) EXPECT_EQ(frames, 7u * 48000);  // a window of seven seconds
  }
  link->stop = true;
  link->wake();
}

}  // namespace
}  // namespace zelmor::sources
