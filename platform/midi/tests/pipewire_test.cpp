// PipeWire's MIDI on a private server: the hub's own ports are never offered
// back to it, its outputs reach another program's port, and the news follows
// programs that come and go.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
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
  std::string text(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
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
  ASSERT_EQ(run({"sh", "-c", "pw-link -o > \"$XDG_RUNTIME_DIR/outs.txt\""}), 0);
  EXPECT_NE(text(runtime_ / "outs.txt").find("ovanti-zelmor:zelmor out"), std::string::npos);
  EXPECT_FALSE(named(midi->sources().value(), "zelmor out"));

  const pid_t dump = start({"sh", "-c", "exec pw-mididump > \"$XDG_RUNTIME_DIR/dump.txt\""});
  ASSERT_GT(dump, 0);
  std::optional<Port> target;
  ASSERT_TRUE(within_10s([&] { return (target = named(midi->destinations().value(), "midi-dump")).has_value(); }));
  EXPECT_GT(changes.load(), 0);
  auto out = midi->open_output(*target, "dump");
  ASSERT_TRUE(out) << out.error().text;
  const bool heard = within_10s([&] {
    const std::uint8_t note[] = {0x90, 0x3C, 0x64};
    (void)(*out)->send(note);
    return text(runtime_ / "dump.txt").find("Note On") != std::string::npos;
  });
  kill(dump, SIGTERM);
  waitpid(dump, nullptr, 0);
  EXPECT_TRUE(heard) << text(runtime_ / "dump.txt");
  EXPECT_TRUE(within_10s([&] { return !named(midi->destinations().value(), "midi-dump"); }));
}

}  // namespace
}  // namespace ovanti_platform::midi
