/*
 * Builds small trees from hand-made seen addresses and actions, then compares replies with exact
 * text. Many checks go through one helper that turns a reply into its status and compact JSON, so
 * a changed key, number or status shows up as a string difference. Each tree is only read once
 * built, so queries within a test do not affect one another. The last test calls the range rule
 * directly, with no tree.
 */
#include "ovanti-zelmor/control_plane/oscquery/tree.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ovanti-base/json.hpp"

namespace {

using zelmor::oscquery::answer;
using zelmor::oscquery::HostInfo;
using zelmor::oscquery::known_range;
using zelmor::oscquery::Node;
using zelmor_api::control::ActionInfo;
using zelmor_api::control::ActionKind;
using zelmor_api::frames::Direction;
using zelmor_api::frames::SeenAddr;

// Passing 0 for both ends gives no range from the numbers, since the build needs a maximum above
// the minimum.
SeenAddr seen(std::string addr, float v, float min, float max, Direction dir = Direction::in) {
  SeenAddr s;
  s.addr = std::move(addr);
  s.v = v;
  s.min = min;
  s.max = max;
  s.dir = dir;
  return s;
}

const HostInfo kHost{"Ovanti Zelmor (stage.local)", 9000};

// The reply as "<status> <compact JSON or nothing>".
std::string ask(const Node& root, std::string_view path, std::string_view query = "") {
  // JSON objects keep their keys sorted, so expected strings list them alphabetically whatever
  // order the code sets them in. A reply with no value is the bare status, such as "204".
  const auto a = answer(root, path, query, kHost);
  return std::to_string(a.status) + (a.value ? " " + a.value->dump() : "");
}

TEST(OscQueryTree, EmptyHubStillShowsTheSignalsMadeWhileListening) {
  const Node root = Node::build({}, {});
  const auto a = answer(root, "/", "", kHost);
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ((*a.value)["ACCESS"], 0);
  EXPECT_EQ((*a.value)["DESCRIPTION"], "Ovanti Zelmor");
  EXPECT_EQ((*a.value)["FULL_PATH"], "/");
  EXPECT_TRUE((*a.value)["CONTENTS"].contains("zelmor"));
  // The root has no description of its own, so it has no TYPE; the DESCRIPTION above is chosen by
  // its path.
  EXPECT_FALSE(a.value->contains("TYPE"));
  EXPECT_EQ(
      ask(root, "/zelmor/local/clock/phase"),
      R"(200 {"ACCESS":1,"DESCRIPTION":"Made by the hub while something listens","FULL_PATH":"/zelmor/local/clock/phase","RANGE":[{"MAX":1.0,"MIN":0.0}],"TYPE":"f"})");
  // The node exists but holds no value until its address is seen, so this is 204 and not 404.
  EXPECT_EQ(ask(root, "/zelmor/local/clock/bpm", "VALUE"), "204");
  EXPECT_EQ(ask(root, "/zelmor/local/clock/bpm", "RANGE"), "204");
}

TEST(OscQueryTree, ActionsAndSeenAddressesMeet) {
  const std::vector<ActionInfo> actions = {
      {"mix/main/gain", ActionKind::continuous, "main mix gain"},
      {"mix/main/fire", ActionKind::send, "fire"},
      {"vibe/next", ActionKind::switch_, "next vibe"},
  };
  // A minimum equal to the maximum (cutoff) and a NaN maximum (res) both give no range. The last
  // row splits into the same two segments as /synth/env and comes after it, so it replaces only
  // the value: 3.0 becomes 4.0 while the range stays 1..5.
  const std::vector<SeenAddr> addrs = {
      seen("/zelmor/action/vibe/next", 0.75f, 0, 1),
      seen("/synth/cutoff", 0.5f, 0.2f, 0.2f),
      seen("/synth/res", 0.5f, 0.1f, std::numeric_limits<float>::quiet_NaN(), Direction::out),
      seen("/synth/env", 3.0f, 1.0f, 5.0f, Direction::both),
      seen("/zelmor/local/knob/drive", 0.35f, 0.3f, 0.4f),
      seen("//synth//env//", 4.0f, 0, 9),
  };
  const Node root = Node::build(addrs, actions);
  EXPECT_EQ(
      ask(root, "/zelmor/action/mix/main/gain"),
      R"(200 {"ACCESS":2,"DESCRIPTION":"main mix gain","FULL_PATH":"/zelmor/action/mix/main/gain","RANGE":[{"MAX":1.0,"MIN":0.0}],"TYPE":"f"})");
  EXPECT_EQ(ask(root, "/zelmor/action/mix/main/gain", "VALUE"), "204");
  // Send actions get no node, so the walk stops below mix/main.
  EXPECT_EQ(ask(root, "/zelmor/action/mix/main/fire"), "404");
  // an action also seen arriving: readable and writable, the action's words
  EXPECT_EQ(
      ask(root, "/zelmor/action/vibe/next"),
      R"(200 {"ACCESS":3,"DESCRIPTION":"next vibe","FULL_PATH":"/zelmor/action/vibe/next","RANGE":[{"MAX":1.0,"MIN":0.0}],"TYPE":"f","VALUE":[0.75]})");
  EXPECT_EQ(ask(root, "/synth/cutoff", "RANGE"), "204");
  EXPECT_EQ(ask(root, "/synth/res", "RANGE"), "204");
  EXPECT_EQ(ask(root, "/synth/res", "DESCRIPTION"), R"(200 {"DESCRIPTION":"Made by the hub"})");
  // the doubled-slash form reached the same node: its value wins, the first description stays
  EXPECT_EQ(
      ask(root, "/synth/env"),
      R"(200 {"ACCESS":1,"DESCRIPTION":"Seen arriving at the hub, and made by it","FULL_PATH":"/synth/env","RANGE":[{"MAX":5.0,"MIN":1.0}],"TYPE":"f","VALUE":[4.0]})");
  // The fixed 0..1 for knobs wins over the 0.3..0.4 that was seen.
  EXPECT_EQ(ask(root, "/zelmor/local/knob/drive", "RANGE"), R"(200 {"RANGE":[{"MAX":1.0,"MIN":0.0}]})");
  // A node that only holds deeper ones still reports ACCESS 0, but has no DESCRIPTION, TYPE or
  // VALUE. Its children come whole, in segment order.
  EXPECT_EQ(
      ask(root, "/synth"),
      R"(200 {"ACCESS":0,"CONTENTS":{"cutoff":{"ACCESS":1,"DESCRIPTION":"Seen arriving at the hub","FULL_PATH":"/synth/cutoff","TYPE":"f","VALUE":[0.5]},"env":{"ACCESS":1,"DESCRIPTION":"Seen arriving at the hub, and made by it","FULL_PATH":"/synth/env","RANGE":[{"MAX":5.0,"MIN":1.0}],"TYPE":"f","VALUE":[4.0]},"res":{"ACCESS":1,"DESCRIPTION":"Made by the hub","FULL_PATH":"/synth/res","TYPE":"f","VALUE":[0.5]}},"FULL_PATH":"/synth"})");
}

TEST(OscQueryTree, PathsAndQueries) {
  const std::vector<SeenAddr> addrs = {seen("/a b/c", 1.0f, 0, 0),
                                       seen("/x/y", std::numeric_limits<float>::infinity(), 0, 0)};
  const Node root = Node::build(addrs, {});
  struct Case {
    std::string_view path, query, want;
  };
  // Escapes are decoded before the path is split, so %2F acts as a slash. The byte %FF is never
  // valid UTF-8, hence 400, while a lone trailing % stays literal and names no node, hence 404.
  // The HOST_INFO row needs its own raw string delimiter because the name ends in a parenthesis
  // and a quote, which would close a plain one.
  const Case cases[] = {
      {"/zelmor/local/", "", ""},  // filled below: same as without the slash
      {"/zelmor/local", "FULL_PATH", R"(200 {"FULL_PATH":"/zelmor/local"})"},
      {"/zelmor/local/", "FULL_PATH", R"(200 {"FULL_PATH":"/zelmor/local"})"},
      {"/a%20b/c", "VALUE", R"(200 {"VALUE":[1.0]})"},
      {"/a%20b%2Fc", "VALUE=1&more", R"(200 {"VALUE":[1.0]})"},
      {"/a%20b/c", "value", "400"},
      {"/a%20b/c", "LISTEN", "400"},
      {"/x/y", "VALUE", R"(200 {"VALUE":[null]})"},
      {"/nowhere", "HOST_INFO",
       R"j(200 {"EXTENSIONS":{"ACCESS":true,"CONTENTS":true,"DESCRIPTION":true,"FULL_PATH":true,"LISTEN":true,"RANGE":true,"TYPE":true,"VALUE":true},"NAME":"Ovanti Zelmor (stage.local)","OSC_PORT":9000,"OSC_TRANSPORT":"UDP"})j"},
      {"/nowhere", "", "404"},
      {"/a%FF", "", "400"},
      {"/zelmor%", "", "404"},
      {"/zelmor/local/clock/bpm", "TYPE", R"(200 {"TYPE":"f"})"},
      {"/zelmor", "TYPE", "204"},
  };
  EXPECT_EQ(ask(root, "/zelmor/local/"), ask(root, "/zelmor/local"));
  for (const auto& c : cases) {
    if (c.want.empty()) continue;
    EXPECT_EQ(ask(root, c.path, c.query), c.want) << c.path << "?" << c.query;
  }
}

TEST(OscQueryTree, KnownRanges) {
  struct Case {
    std::string_view addr;
    bool ranged;
  };
  // The false rows each break one condition: too few segments, a first segment other than zelmor,
  // or a last segment with no fixed range.
  const Case cases[] = {
      {"/zelmor/local/audio/main/level", true}, {"/zelmor/peer/audio/drums/peak", true},
      {"/zelmor/local/audio/main/onset", true}, {"/zelmor/audio/main/level", false},
      {"/zelmor/local/knob/drive", true},       {"/zelmor/knob/x", false},
      {"/zelmor/local/clock/phase", true},      {"/zelmor/local/clock/bpm", false},
      {"/other/local/knob/drive", false},       {"/zelmor/local/audio/main/gain", false},
  };
  for (const auto& c : cases) EXPECT_EQ(known_range(c.addr).has_value(), c.ranged) << c.addr;
}

}  // namespace
