#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ovanti-midi/message.hpp"
#include "ovanti-midi/wire.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using ovanti_midi::message::MidiMessage;
namespace m = ovanti_midi::message;

struct Seen {
  Bytes raw;
  Bytes message;
  bool operator==(const Seen&) const = default;
};

std::vector<Seen> split(ovanti_midi::wire::Splitter& s, const Bytes& bytes) {
  std::vector<Seen> out;
  s.feed(bytes, [&](const ovanti_midi::wire::Unit& u) {
    out.push_back({Bytes(u.raw.begin(), u.raw.end()), Bytes(u.message.begin(), u.message.end())});
  });
  return out;
}

struct Case {
  std::string name;
  Bytes in;
  std::vector<Seen> out;
};

TEST(Splitter, CutsUnitsAsTheStreamGoes) {
  const std::vector<Case> cases = {
      {"running status", {0x90, 0x3C, 0x64, 0x3E, 0x70},
       {{{0x90, 0x3C, 0x64}, {0x90, 0x3C, 0x64}}, {{0x3E, 0x70}, {0x90, 0x3E, 0x70}}}},
      {"sysex makes nothing", {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, {}},
      {"real time inside sysex", {0xF0, 0x01, 0xF8, 0x02, 0xF7}, {{{0xF8}, {0xF8}}}},
      {"real time inside a message",
       {0x90, 0x3C, 0xF8, 0x64},
       {{{0x90, 0x3C}, {}}, {{0xF8}, {0xF8}}, {{0x64}, {0x90, 0x3C, 0x64}}}},
      {"F6 cancels running status",
       {0x90, 0x3C, 0x64, 0xF6, 0x3E, 0x70},
       {{{0x90, 0x3C, 0x64}, {0x90, 0x3C, 0x64}}, {{0xF6}, {0xF6}}, {{0x3E}, {}}, {{0x70}, {}}}},
      {"interrupted message", {0xB0, 0x07, 0xC0, 0x05}, {{{0xB0, 0x07}, {}}, {{0xC0, 0x05}, {0xC0, 0x05}}}},
      {"stray data byte", {0x40}, {{{0x40}, {}}}},
      {"song position", {0xF2, 0x10, 0x20}, {{{0xF2, 0x10, 0x20}, {0xF2, 0x10, 0x20}}}},
      {"tune request", {0xF4}, {{{0xF4}, {0xF4}}}},
      {"running program changes", {0xC1, 0x05, 0x06}, {{{0xC1, 0x05}, {0xC1, 0x05}}, {{0x06}, {0xC1, 0x06}}}},
  };
  for (const Case& c : cases) {
    ovanti_midi::wire::Splitter s;
    EXPECT_EQ(split(s, c.in), c.out) << c.name;
  }
}

TEST(Splitter, KeepsAMessageOverTwoChunks) {
  ovanti_midi::wire::Splitter s;
  EXPECT_TRUE(split(s, {0x90, 0x3C}).empty());
  EXPECT_EQ(split(s, {0x64}), (std::vector<Seen>{{{0x90, 0x3C, 0x64}, {0x90, 0x3C, 0x64}}}));
}

TEST(MidiMessage, Decodes) {
  using O = std::optional<MidiMessage>;
  struct D {
    Bytes in;
    O out;
  };
  const std::vector<D> cases = {
      {{0x90, 0x3C, 0x00}, MidiMessage{m::NoteOff{0, 60}}},
      {{0x80, 0x3C}, MidiMessage{m::NoteOff{0, 60}}},
      {{0x90, 0x3C}, std::nullopt},
      {{0xE0, 0x00, 0x40}, MidiMessage{m::PitchBend{0, 8192}}},
      {{0xF8}, std::nullopt},
      {{}, std::nullopt},
      {{0x93, 0x3C, 0x64}, MidiMessage{m::NoteOn{3, 60, 100}}},
      {{0xB1, 0x07, 0xFF}, MidiMessage{m::ControlChange{1, 7, 0x7F}}},
      {{0xC2, 0x05}, MidiMessage{m::ProgramChange{2, 5}}},
      {{0xD0, 0x22}, MidiMessage{m::ChannelPressure{0, 0x22}}},
      {{0xA0, 0x3C, 0x10}, MidiMessage{m::PolyPressure{0, 60, 0x10}}},
      {{0xB0, 0x07}, std::nullopt},
  };
  for (const D& c : cases) EXPECT_EQ(MidiMessage::decode(c.in), c.out);
}

}  // namespace
