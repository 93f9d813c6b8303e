/*
 * Checks which text input_status picks for an input: the note in the health record if there is
 * one, else the live status of its kind, else nothing. The note and the live RTP input are both
 * found by the input's capture key.
 */
#include "ovanti-zelmor/audio/sources/status.hpp"

#include <gtest/gtest.h>

#include "ovanti-zelmor/audio/sources/rtp_in.hpp"

namespace zelmor::sources {
namespace {

inputs::InputChannel audio(std::string name, std::string source) {
  inputs::InputChannel c = inputs::InputChannel::make(std::move(name), zelmor_api::state::InputKind::audio);
  c.set_source(std::move(source));
  return c;
}

TEST(InputStatus, TheHealthNoteComesFirstThenTheLiveStatusOfTheKind) {
  shared_io::Health health;
  const inputs::InputChannel drums = audio("drums", "rtp:127.0.0.1:9");
  ASSERT_TRUE(drums.capture_key());
  EXPECT_EQ(input_status(health, inputs::InputChannel::make("osc", zelmor_api::state::InputKind::osc)),
            std::nullopt);
  EXPECT_EQ(input_status(health, drums), std::nullopt);  // nothing open, nothing noted

  // Registered under its capture key as the mix capture thread opens it (port 0: any free one).
  auto held = rtp_in::open(
      *drums.capture_key(), "127.0.0.1", 0, 48000, 2, [](auto, auto) {}, nullptr);
  ASSERT_TRUE(held);
  // held is still in scope here, so the input is open and waiting for its first packet.
  const auto live = input_status(health, drums);
  ASSERT_TRUE(live);
  EXPECT_TRUE(live->text.starts_with("waiting for RTP L16/48000/2 on :")) << live->text;

  // The input is still open, so this shows the note winning over a live status.
  health.set(*drums.capture_key(), shared_io::Note{"failed: the port is taken; retries paused", true});
  EXPECT_EQ(input_status(health, drums), (InputStatus{"failed: the port is taken; retries paused", true}));
}

}  // namespace
}  // namespace zelmor::sources
