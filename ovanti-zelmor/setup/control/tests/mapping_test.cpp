#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "ovanti-base/file.hpp"
#include "ovanti-zelmor/setup/control/mapping.hpp"

namespace zelmor::control::mapping {
namespace {

namespace fs = std::filesystem;
using zelmor_api::control::Curve;
using zelmor_api::control::Relative;
using zelmor_api::control::Response;

MappingRow row(std::string control, std::string action, std::optional<Response> response = std::nullopt) {
  return MappingRow{std::move(control), std::move(action), response,
                    std::nullopt,       std::nullopt,      std::nullopt};
}

struct MappingHome : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zelmor-mapping-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir, ec);
  }
  void put(const fs::path& name, std::string_view text) const {
    fs::create_directories((dir / name).parent_path());
    std::ofstream(dir / name, std::ios::binary) << text;
  }
};

using MappingFiles = MappingHome;

TEST_F(MappingFiles, ASetReadsEveryTomlFileLenientlyAndNothingElse) {
  EXPECT_TRUE(read_all(dir / "missing").saved.empty());
  put("set/b.toml",
      "model = \"launchpad-x\"\nfresh = 1\n[[map]]\ncontrol = \"button/session\"\naction = \"latch\"\n"
      "colour = \"red\"\n");
  put("set/B.toml", "model = \"osc\"\n");
  put("set/no-model.toml", "[[map]]\ncontrol = \"x\"\naction = \"latch\"\n");
  put("set/broken.toml", "model = \n");
  put("set/upper.TOML", "model = \"osc\"\n");
  put("set/twice.toml.saving", "model = \"osc\"\n");
  put("set/inner/c.toml", "model = \"osc\"\n");
  fs::create_directories(dir / "set" / "folder.toml");
  const Read read = read_all(dir / "set");
  ASSERT_EQ(read.saved.size(), 2u);
  EXPECT_EQ(read.saved[0], (Saved{"B", "osc", {}})) << "two names differing in case are two, in byte order";
  EXPECT_EQ(read.saved[1], (Saved{"b", "launchpad-x", {row("button/session", "latch")}}));
  ASSERT_EQ(read.failed.size(), 2u);
  EXPECT_EQ(read.failed[0].first.filename(), "broken.toml");
  EXPECT_EQ(read.failed[1].first.filename(), "no-model.toml");
  EXPECT_NE(read.failed[1].second.to_string().find("model"), std::string::npos)
      << read.failed[1].second.to_string();
  ASSERT_EQ(read.ignored.size(), 1u);
  EXPECT_EQ(read.ignored[0].second, (std::vector<std::string>{"fresh", "map.colour"}));

  const Read loaded = load(dir / "set");
  EXPECT_TRUE(loaded.failed.empty());
  EXPECT_EQ(loaded.saved, read.saved);
  EXPECT_TRUE(fs::exists(dir / "set" / "broken.toml")) << "a file that does not parse is left as it is";
}

TEST_F(MappingFiles, ASaveWritesTheHeaderAndKeysInOrderAndReadsBack) {
  MappingRow full = row("knob/1/1", "mix/main/channel/#1/gain", Response::scale);
  full.range = std::array<float, 2>{0.25f, 1.0f};
  full.relative = Relative::twos_complement;
  full.curve = Curve::exp;
  const Saved saved{"local", "local", {full, row("/zelmor/local/knob/drop", "knob/drop")}};
  ASSERT_TRUE(save(dir / "new" / "set", saved));
  auto text = ovanti_base::read_all(dir / "new" / "set" / "local.toml");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "# What each control of local does (zelmor's controller mapping).\n"
            "# Set from the window's Control tab or `set_controller_mapping`.\n"
            "\n"
            "model = \"local\"\n"
            "\n"
            "[[map]]\n"
            "control = \"knob/1/1\"\n"
            "action = \"mix/main/channel/#1/gain\"\n"
            "response = \"scale\"\n"
            "range = [0.25, 1.0]\n"
            "relative = \"twos_complement\"\n"
            "curve = \"exp\"\n"
            "\n"
            "[[map]]\n"
            "control = \"/zelmor/local/knob/drop\"\n"
            "action = \"knob/drop\"\n");
  EXPECT_FALSE(fs::exists(dir / "new" / "set" / "local.toml.saving"));
  const Read read = read_all(dir / "new" / "set");
  ASSERT_EQ(read.saved.size(), 1u);
  EXPECT_EQ(read.saved[0], saved);
  EXPECT_TRUE(read.ignored.empty());

  // An outside reader takes the same file.
  const std::string command =
      "/usr/bin/python3 -c 'import sys, toml; d = toml.load(sys.argv[1]); m = d[\"map\"][0]; "
      "print(d[\"model\"], len(d[\"map\"]), m[\"response\"], m[\"range\"][0], list(m))' " +
      (dir / "new" / "set" / "local.toml").string();
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[512] = {};
  const std::size_t got = std::fread(buffer, 1, sizeof buffer - 1, pipe);
  ASSERT_EQ(::pclose(pipe), 0) << "python3-toml (scripts/setup) must read the file: "
                               << std::string(buffer, got);
  EXPECT_EQ(std::string(buffer, got),
            "local 2 scale 0.25 ['control', 'action', 'response', 'range', 'relative', 'curve']\n");

  // A name with a line break stays inside its comment.
  const Saved odd{"a\nmodel = 1", "osc", {}};
  ASSERT_TRUE(save(dir, odd));
  const Read again = read_all(dir);
  ASSERT_EQ(again.saved.size(), 1u) << (again.failed.empty() ? "" : again.failed[0].second.to_string());
  EXPECT_EQ(again.saved[0], odd);
}

TEST_F(MappingFiles, AFailedSaveLeavesTheOldFileWhole) {
  const Saved old{"pad", "launchpad-x", {row("button/session", "latch")}};
  ASSERT_TRUE(save(dir, old));
  const auto before = ovanti_base::read_all(dir / "pad.toml");
  // Something in the way of the sibling the save writes through: the write
  // fails as a full disk would, before the old file is touched.
  fs::create_directories(dir / "pad.toml.saving" / "in-the-way");
  Saved changed = old;
  changed.rows.push_back(row("button/up", "vibe/next"));
  const auto refused = save(dir, changed);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().to_string().find("pad.toml.saving"), std::string::npos)
      << refused.error().to_string();
  EXPECT_EQ(ovanti_base::read_all(dir / "pad.toml"), before);
}

TEST_F(MappingFiles, HostileNamesAreRefusedAndForgetIsQuietAboutMissingFiles) {
  put("set/keep.toml", "model = \"osc\"\n");
  put("outside.toml", "model = \"osc\"\n");
  for (const std::string& name :
       std::vector<std::string>{"", ".", "..", "../outside", "a/b", "a\\b", std::string("a\0b", 3)}) {
    const auto saved = save(dir / "set", Saved{name, "osc", {}});
    ASSERT_FALSE(saved) << name;
    EXPECT_FALSE(forget(dir / "set", name)) << name;
  }
  EXPECT_EQ(
      save(dir / "set", Saved{"..", "osc", {}}).error().to_string(),
      "\"..\" can't name a mapping file: a controller's name holds no \"/\", \"\\\" or NUL and is not \".\" "
      "or \"..\"");
  EXPECT_TRUE(fs::exists(dir / "outside.toml"));
  EXPECT_FALSE(fs::exists(dir / ".toml"));
  EXPECT_TRUE(forget(dir / "set", "never"));
  EXPECT_TRUE(forget(dir / "set", "keep"));
  EXPECT_FALSE(fs::exists(dir / "set" / "keep.toml"));
}

TEST_F(MappingFiles, TheOldFolderIsNamedOnlyWhileTheMappingsFolderIsMissing) {
  EXPECT_EQ(old_folder(dir / "mappings"), std::nullopt);
  fs::create_directories(dir / "controllers");
  EXPECT_EQ(old_folder(dir / "mappings"),
            "move " + (dir / "controllers").string() + " to " + (dir / "mappings" / "default").string() +
                "; until then each controller plays its model's default and a mapping edit is not saved");
  fs::create_directories(dir / "mappings");
  EXPECT_EQ(old_folder(dir / "mappings"), std::nullopt);
}

TEST(DefaultRows, EachModelPlaysItsOwnRows) {
  const auto xl = default_rows("launch-control-xl", "launch-control-xl");
  ASSERT_EQ(xl.size(), 48u);
  const std::vector<MappingRow> first = {
      row("fader/1", "mix/main/channel/#1/gain"),
      row("knob/3/1", "mix/main/channel/#1/pan"),
      row("knob/1/1", "osc/#1/zelmor/local/surface/launch-control-xl/knob/1/1"),
      row("knob/2/1", "osc/#1/zelmor/local/surface/launch-control-xl/knob/2/1"),
      row("button/focus/1", "mix/main/channel/#1/mute"),
      row("button/control/1", "mix/main/channel/#1/solo"),
  };
  EXPECT_EQ(std::vector<MappingRow>(xl.begin(), xl.begin() + 6), first);
  EXPECT_EQ(xl[47], row("button/control/8", "mix/main/channel/#8/solo"));
  EXPECT_TRUE(problems("launch-control-xl", xl).empty());
  const auto xl3 = default_rows("launch-control-xl-3", "launch-control-xl-3-2");
  ASSERT_EQ(xl3.size(), 48u);
  EXPECT_EQ(xl3[2].action, "osc/#1/zelmor/local/surface/launch-control-xl-3-2/knob/1/1");
  EXPECT_EQ(xl3[4].control, "button/2/1");
  EXPECT_TRUE(problems("launch-control-xl-3", xl3).empty());

  const auto twister = default_rows("midi-fighter-twister", "midi-fighter-twister");
  ASSERT_EQ(twister.size(), 32u);
  EXPECT_EQ(twister[0], row("encoder/1/1/1", "mix/main/channel/#1/gain"));
  EXPECT_EQ(twister[9], row("encoder/1/3/2", "mix/main/channel/#2/pan"));
  EXPECT_EQ(twister[16], row("push/1/1/1", "mix/main/channel/#1/gain", Response::reset));
  EXPECT_EQ(twister[31], row("push/1/4/4", "mix/main/channel/#8/pan", Response::reset));
  EXPECT_TRUE(problems("midi-fighter-twister", twister).empty());

  EXPECT_EQ(default_rows("launchpad-x", "launchpad-x"),
            (std::vector<MappingRow>{row("button/session", "latch")}));
  EXPECT_TRUE(default_rows("generic-nano", "generic-nano").empty());
  EXPECT_TRUE(layout_of("generic-nano"));
  EXPECT_TRUE(layout_of("generic-"));
  EXPECT_FALSE(layout_of("generic"));
  EXPECT_TRUE(default_rows("toaster", "toaster").empty());

  // A push the rows already map keeps its own row.
  const auto layout = layout_of("midi-fighter-twister");
  ASSERT_TRUE(layout);
  const auto own = with_resets(*layout, {row("encoder/1/1/1", "mix/main/channel/#1/gain"),
                                         row("push/1/1/1", "vibe/next"), row("encoder/1/1/2", "knob/x")});
  EXPECT_EQ(own.size(), 3u) << "a knob has nothing of the setup's to reset";
}

TEST(MappingProblems, EachWrongRowIsSaidOnce) {
  const std::string xl = "launch-control-xl";
  const auto ranged = [](MappingRow r, float lo, float hi) {
    r.range = std::array<float, 2>{lo, hi};
    return r;
  };
  const auto relative = [](MappingRow r, Relative how) {
    r.relative = how;
    return r;
  };
  struct Case {
    std::string model;
    MappingRow row;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"midi-fighter-twister",
       row("encoder/1/1/1", "mix/main/channel/#1/gain", Response::pickup),
       {"row 1 (encoder/1/1/1 → mix/main/channel/#1/gain): an encoder (or a CC with `relative`) steps what "
        "it "
        "drives from where it is, so it takes no response (drop Pickup)"}},
      {xl,
       row("button/focus/1", "mix/main/channel/#1/gain"),
       {"row 1 (button/focus/1 → mix/main/channel/#1/gain): a Button control can't drive it as Pickup"}},
      {xl,
       row("fader/9", "mix/main/channel/#1/gain"),
       {"row 1 (fader/9 → mix/main/channel/#1/gain): launch-control-xl has no control \"fader/9\""}},
      {xl,
       row("fader/1", "scene/x"),
       {"row 1 (fader/1 → scene/x): scene/x: a scene action is a vibe action now: `vibe/next`, `vibe/prev` "
        "or "
        "`vibe/<name>`"}},
      {xl,
       ranged(row("fader/1", "mix/main/channel/#1/gain"), 0, 2),
       {"row 1 (fader/1 → mix/main/channel/#1/gain): a range is two values in 0..1"}},
      {xl,
       relative(row("button/focus/1", "latch"), Relative::offset),
       {"row 1 (button/focus/1 → latch): only a CC that sends a position can be read as steps (Offset): drop "
        "`relative`"}},
      {xl,
       row("button/focus/1", "knob/x", Response::reset),
       {"row 1 (button/focus/1 → knob/x): a reset puts back what the setup has, and this action has nothing "
        "of the "
        "setup's to go back to"}},
      {xl,
       row("button/focus/1", "latch", Response::trigger),
       {"row 1 (button/focus/1 → latch): a latch is a modifier, on while held (Momentary) or until pressed "
        "again "
        "(Toggle), never a Trigger"}},
      {xl,
       row("fader/1", "video/m/a", Response::pickup),
       {"row 1 (fader/1 → video/m/a): a look's amount takes the control's value as it is, so there is "
        "nothing to "
        "pick up (Jump or Trigger)"}},
      {xl,
       row("fader/1", "vibe/next", Response::jump),
       {"row 1 (fader/1 → vibe/next): a Fader control can't drive it as Jump"}},
      {xl,
       row("fader/1", "video/m/a", Response::scale),
       {"row 1 (fader/1 → video/m/a): a Fader control can't drive it as Scale"}},
      {xl, row("fader/1", "mix/main/channel/#1/mute"), {}},
      {xl, row("button/focus/1", "vibe/next"), {}},
      {xl, row("fader/1", "mix/main/channel/#1/gain", Response::scale), {}},
      {"launchpad-x",
       row("pad/1/1", "mix/main/channel/#1/gain"),
       {"row 1 (pad/1/1 → mix/main/channel/#1/gain): a Pad { velocity: true, pressure: Poly } control can't "
        "drive "
        "it as Pickup"}},
      {"toaster", row("x", "latch"), {"no driver knows the model \"toaster\""}},
      {"osc",
       row("/td/slider/1", "osc/td/x", Response::pickup),
       {"row 1 (/td/slider/1 → osc/td/x): a send takes the control's value as it is, so there is nothing to "
        "pick up "
        "(Jump or Trigger)"}},
      {"osc", ranged(row("/td/slider/1", "osc/td/x"), -5, 500), {}},
      {"osc",
       ranged(row("/td/slider/1", "osc/td/x"), std::numeric_limits<float>::quiet_NaN(), 1),
       {"row 1 (/td/slider/1 → osc/td/x): a range is two numbers"}},
      {"osc",
       relative(row("/td/slider/1", "knob/x"), Relative::offset),
       {"row 1 (/td/slider/1 → knob/x): an OSC address sends a position, never steps: drop `relative`"}},
      {"local",
       row("/zelmor/local/midi/nano/cc/1", "knob/x"),
       {"row 1 (/zelmor/local/midi/nano/cc/1 → knob/x): a midi address has its own mapping file (its "
        "device's or "
        "input's), not local.toml"}},
      {"local",
       row("/td/slider/1", "knob/x"),
       {"row 1 (/td/slider/1 → knob/x): local.toml follows the hub's own signals, under /zelmor/local/ (like "
        "/zelmor/local/audio/main/level, /zelmor/local/knob/drop or /zelmor/local/clock/beat); an OSC "
        "sender's "
        "address goes in its input's file"}},
      {"local", row("/zelmor/local/knob/drop", "knob/x"), {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(problems(c.model, {c.row}), c.want) << c.model << " " << c.row.control;

  const std::string address =
      ": an OSC input's control is an address pattern, like /td/slider/1 or /tarnel/*/beat (not under "
      "/zelmor/action/)";
  for (const std::string control : {"/zelmor/action/vibe/next", "/td/", "/td slider", "/td\u00a0x", "", "td"})
    EXPECT_EQ(problems("osc", {row(control, "knob/x")}),
              (std::vector<std::string>{"row 1 (" + control + " → knob/x)" + address}))
        << control;
}

TEST(StackCopy, TakesTheRowsThatPlayTheMixWhole) {
  const std::vector<Saved> saved = {
      {"pad",
       "launchpad-x",
       {row("pad/1/1", "video/a/glow", Response::trigger), row("pad/1/2", "video/ab/glow"),
        row("pad/1/3", "swap/video/a/shader/glow/dim/next/bar"), row("pad/1/4", "swap/video/a/shader/glow"),
        row("pad/1/5", "video/a/glow/size")}},
      {"xl",
       "launch-control-xl",
       {row("fader/1", "mix/main/channel/#1/gain"), row("fader/2", "video/a/dim")}},
  };
  const auto copied = stack_copy(saved, "a");
  ASSERT_EQ(copied.size(), 4u);
  EXPECT_EQ(copied[0], (Copied{"pad", "launchpad-x", saved[0].rows[0]}));
  EXPECT_EQ(copied[1].row.control, "pad/1/3");
  EXPECT_EQ(copied[2].row.control, "pad/1/5");
  EXPECT_EQ(copied[3], (Copied{"xl", "launch-control-xl", saved[1].rows[1]}));
}

}  // namespace
}  // namespace zelmor::control::mapping
