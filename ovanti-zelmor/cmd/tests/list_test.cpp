/*
 * Renders a hand-made `Listings` and compares the text, then empties one part, fills another and
 * renders it again. No device is asked, so the result doesn't depend on the machine.
 */
#include "ovanti-zelmor/cmd/list.hpp"

#include <gtest/gtest.h>

namespace zelmor::cmd::list {
namespace {

TEST(List, DevicesPortsAndSourcesInTheConfigurationsWords) {
  Listings l;
  // After the name come the input, output and default-output flags; the brackets are padded, so
  // the names start in one column.
  l.audio = {{"Studio", true, true, true}, {"Mic", true, false, false}, {"Speakers", false, true, false}};
  // A listing that failed prints its reason under its own heading, and the sections after it still
  // follow.
  l.midi = std::unexpected(std::string("no MIDI service"));
  l.video = {{"camera:1", "Cam", "1080p"}, {"screen:0", "Display", std::nullopt}};
  l.video_notes = {"NDI: not installed"};
  EXPECT_EQ(
      render(l),
      "Audio devices ([audio] device = \"<name>\"; \"\" = the default output):\n"
      "  [in/out] Studio  — captured as an input  (default output)\n"
      "  [in]     Mic  — captured as an input\n"
      "  [out]    Speakers  — tapped\n"
      "  ([out] and [in/out] names also work as a [[dest]]'s audio_out = \"<name>\"; \"\" = the default "
      "output)\n"
      "MIDI inputs:\n"
      "  unavailable: no MIDI service\n"
      "Video sources ([[input.channel]] kind = \"video\", source = \"<source>\"):\n"
      "  camera:1  — Cam  (1080p)\n"
      "  screen:0  — Display\n"
      "  NDI: not installed\n");
  // Without sources the section says "(none)", and the notes are still printed below it.
  l.video.clear();
  l.midi = std::vector<std::string>{"Launchpad"};
  const std::string text = render(l);
  EXPECT_NE(text.find("MIDI inputs:\n  Launchpad\n"), std::string::npos);
  EXPECT_NE(text.find("source = \"<source>\"):\n  (none)\n  NDI: not installed\n"), std::string::npos);
}

}  // namespace
}  // namespace zelmor::cmd::list
