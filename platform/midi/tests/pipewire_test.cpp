// PipeWire's MIDI on a private server: the hub's own ports are never offered
// back to it, its outputs reach another program's port, and the news follows
// programs that come and go.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/audio/tests/private_pipewire.hpp"
#include "platform/midi/midi.hpp"

namespace ovanti_platform::midi {
namespace {

namespace fs = std::filesystem;
using audio::test_support::run;
using audio::test_support::start;
using audio::test_support::within_10s;

class PipeWireMidi : public audio::test_support::PrivatePipeWire {
 protected:
  // Reads the whole file as it stands now; one that cannot be opened gives an empty string, so
  // polling callers can simply try again.
  std::string text(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Returns the first port whose name contains `part`, since the full name may carry more around
  // it. Ports without a name are passed over.
  std::optional<Port> named(const std::vector<Port>& ports, std::string_view part) {
    for (const Port& p : ports)
      if (p.name && p.name->find(part) != std::string::npos) return p;
    return std::nullopt;
  }
};

TEST_F(PipeWireMidi, OwnSourcesAreNotOfferedAndAnOutputReachesAnotherProgram) {
  for (const char* p : {"pw-mididump", "pw-link"})
    if (!audio::test_support::on_path(p)) GTEST_SKIP() << p << " is not installed";
  auto midi = pipewire_midi();
  std::atomic<int> changes{0};
  auto watch = midi->watch([&] { ++changes; });
  ASSERT_TRUE(watch) << watch.error().text;

  auto own = midi->create_virtual("zelmor out");
  ASSERT_TRUE(own) << own.error().text;
  // The shell is there for the redirection. A separate program lists the outputs, which proves the
  // virtual source exists before the next check expects it to be absent from `sources`.
  ASSERT_EQ(run({"sh", "-c", "pw-link -o > \"$XDG_RUNTIME_DIR/outs.txt\""}), 0);
  EXPECT_NE(text(runtime_ / "outs.txt").find("ovanti-zelmor:zelmor out"), std::string::npos);
  EXPECT_FALSE(named(midi->sources().value(), "zelmor out"));

  // `exec` replaces the shell, so `dump` is the pid of pw-mididump itself and the later SIGTERM
  // reaches it.
  const pid_t dump = start({"sh", "-c", "exec pw-mididump > \"$XDG_RUNTIME_DIR/dump.txt\""});
  ASSERT_GT(dump, 0);
  std::optional<Port> target;
  // The assignment inside the condition keeps the port found by the last poll for `open_output`.
  ASSERT_TRUE(within_10s([&] { return (target = named(midi->destinations().value(), "midi-dump")).has_value(); }));
  EXPECT_GT(changes.load(), 0);
  auto out = midi->open_output(*target, "dump");
  ASSERT_TRUE(out) << out.error().text;
  const bool heard = within_10s([&] {
    // A Note On for channel 1, key 60, velocity 100. It is sent again on each poll, and only the
    // dump's text decides success.
    const std::uint8_t note[] = {0x90, 0x3C, 0x64};
    (void)(*out)->send(note);
    return text(runtime_ / "dump.txt").find("Note On") != std::string::npos;
  });
  // Stopped and reaped before the result is checked; the last expectation needs the program gone
  // so that its port can disappear.
  kill(dump, SIGTERM);
  waitpid(dump, nullptr, 0);
  EXPECT_TRUE(heard) << text(runtime_ / "dump.txt");
  EXPECT_TRUE(within_10s([&] { return !named(midi->destinations().value(), "midi-dump"); }));
}

// Packets cross the cycle in pieces: a short one and a SysEx several pieces
// long arrive whole, in order, at another client's input.
TEST_F(PipeWireMidi, PacketsOfAnyLengthReachAnInputWhole) {
  auto sender = pipewire_midi();
  auto own = sender->create_virtual("zelmor loop");
  ASSERT_TRUE(own) << own.error().text;
  // A second client is needed because the first is not offered its own source.
  auto reader = pipewire_midi();
  std::optional<Port> source;
  ASSERT_TRUE(within_10s([&] { return (source = named(reader->sources().value(), "zelmor loop")).has_value(); }));

  // Declared before `in`, so the mutex and `heard` outlive the input whose callback uses them.
  std::mutex mutex;
  std::vector<std::vector<std::uint8_t>> heard;
  auto in = reader->open_input(*source, "loop in", [&](std::uint64_t, Bytes bytes) {
    std::lock_guard lock(mutex);
    heard.emplace_back(bytes.begin(), bytes.end());
  });
  ASSERT_TRUE(in) << in.error().text;
  std::vector<std::uint8_t> sysex{0xF0};
  // The remainder keeps data bytes below 0x80, as MIDI requires inside a SysEx: n = 299 gives 43.
  // With the F0 and F7 ends the packet is 302 bytes long.
  for (int n = 0; n < 300; ++n) sysex.push_back(static_cast<std::uint8_t>(n % 0x80));
  sysex.push_back(0xF7);
  const std::vector<std::uint8_t> note{0x90, 0x3C, 0x64};
  // The link may take a few cycles to carry data: send until heard.
  const bool whole = within_10s([&] {
    EXPECT_TRUE((*own)->send(note));
    EXPECT_TRUE((*own)->send(sysex));
    // Taken only after both sends, so the callback is free to store packets while they go out.
    std::lock_guard lock(mutex);
    return heard.size() >= 2;
  });
  ASSERT_TRUE(whole);
  std::lock_guard lock(mutex);
  // Polling may have sent several pairs, so each complete one is compared and an unpaired last
  // packet is left out: five packets check 0 to 3.
  for (std::size_t n = 0; n + 1 < heard.size(); n += 2) {
    EXPECT_EQ(heard[n], note);
    EXPECT_EQ(heard[n + 1], sysex);
  }
}

TEST_F(PipeWireMidi, APacketLongerThanAPortSendsIsRefused) {
  auto midi = pipewire_midi();
  auto own = midi->create_virtual("zelmor long");
  ASSERT_TRUE(own) << own.error().text;
  // 200,000 bytes is well over the 114,688 named in the expected text, which must change along
  // with that limit.
  const std::vector<std::uint8_t> huge(200'000, 0x7F);
  auto sent = (*own)->send(huge);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().text, "the packet is longer than a port sends (114688 bytes)");
}

}  // namespace
}  // namespace ovanti_platform::midi
