/*
 * Exercises the shader block's rules by feeding them small hand-built values and comparing the
 * words, numbers, ops and state that come back. The fixtures at the top build one declared
 * parameter, one slot and a view with one three-look mix; from that view tests cut a chain, which
 * is then handed to the preview, polling and learning functions. A chain holds pointers, not
 * copies, so the view stays in a local for as long as the chain is used. Functions that act append
 * to a caller's op list, which several tests keep across calls, so the sizes they expect are
 * running totals.
 */
#include "ovanti-zelmor/gui/side_panel/shaders/shaders.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace sh = zelmor::gui::shaders;
namespace op = zelmor::gui::op;
namespace ps = zelmor_api::shaders::param_source;
namespace za = zelmor_api;

namespace {

// The fixed name "p" is what lets a setting pushed under "p" match this parameter. The bounds are
// stored as given, so min may exceed max or be NaN.
za::shaders::ShaderParamStatus declared(std::string kind, float min = 0, float max = 1) {
  za::shaders::ShaderParamStatus d;
  d.name = "p";
  d.kind = std::move(kind);
  d.min = min;
  d.max = max;
  return d;
}

za::shaders::ShaderSlot slot(std::string name, float amount) {
  za::shaders::ShaderSlot s;
  s.name = std::move(name);
  // Built from the member, since the argument has already been moved from.
  s.file = "shaders/" + s.name + ".wgsl";
  s.amount = amount;
  return s;
}

TEST(Words, ValuesByKind) {
  // Halves of a long round away from zero (2.5 to 3, -2.5 to -3), NaN becomes 0 and 1e30 stops at
  // the largest 64-bit integer. Kinds match by exact case, so "Bool" falls through to two
  // decimals. A bool or event turns on at 0.5, and NaN counts as off.
  const struct {
    std::string kind;
    float x;
    std::string words;
  } cases[] = {
      {"long", 2.5f, "3"},
      {"long", -2.5f, "-3"},
      {"long", 2.4999f, "2"},
      {"long", NAN, "0"},
      {"long", 1e30f, "9223372036854775807"},
      {"float", 1, "1.00"},
      {"Bool", 1, "1.00"},
      {"", 440, "440.00"},
      {"bool", 0.5f, "on"},
      {"event", 0.49f, "off"},
      {"bool", NAN, "off"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sh::value_words(declared(c.kind), c.x), c.words) << c.kind << " " << c.x;
}

TEST(Words, OnRange) {
  // A bool ignores its range and gives 0 or 1. Reversed bounds are put in order first: 2 to -2 at
  // 0.25 is -2 + 0.25 * 4 = -1, where the bounds as written would give 1. Positions outside 0 to 1
  // are clamped, floats are kept to thousandths, and a long rounds to a whole number (2.5 to 3).
  const struct {
    za::shaders::ShaderParamStatus d;
    float t;
    float v;
  } cases[] = {
      {declared("bool", 0, 10), 0.5f, 1},    {declared("bool", 0, 10), 0.49f, 0},
      {declared("float", 2, -2), 0.25f, -1}, {declared("float", 0, 8), 1.7f, 8},
      {declared("float", 0, 8), -3, 0},      {declared("float"), 0.12345f, 0.123f},
      {declared("float"), 0.1235f, 0.124f},  {declared("long", 0, 10), 0.25f, 3},
      {declared("float", 1, 0), 0.5f, 0.5f},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(sh::on_range(c.d, c.t), c.v) << c.d.kind << " " << c.t;
  // A NaN bound must not spread into the value: the usable bound, 4, is what comes out.
  auto nan_min = declared("float", NAN, 4);
  EXPECT_FLOAT_EQ(sh::on_range(nan_min, 0.3f), 4);
}

TEST(Words, AmountsSourcesLevelsNames) {
  EXPECT_EQ(sh::amount_words(0.0039f), "off");
  // On or off is decided on the raw amount, before rounding, so an amount right at the threshold
  // reads as on although its two decimals show 0.00.
  EXPECT_EQ(sh::amount_words(0.004f), "on \u00b7 0.00");
  EXPECT_EQ(sh::amount_words(0.5f), "on \u00b7 0.50");
  EXPECT_EQ(sh::amount_words(1.5f), "on");
  EXPECT_EQ(sh::amount_words(NAN), "off");

  // The mix name's first character is raised by Unicode rules, not byte by byte: a leading sharp s
  // becomes two letters, so the result can be longer than the name.
  const std::pair<za::shaders::ParamSource, std::string> sources[] = {
      {ps::Fixed{}, "Fixed"},
      {ps::Controller{}, "Controller"},
      {ps::Beat{}, "Beat"},
      {ps::Bar{}, "Bar"},
      {ps::AlignedBeat{}, "Beat \u00b7 heard"},
      {ps::AlignedBar{}, "Bar \u00b7 heard"},
      {ps::Osc{"/a/b"}, "OSC /a/b"},
      {ps::Level{""}, "\u03a3 Silence"},
      {ps::Level{"main"}, "\u03a3 Main level"},
      {ps::Level{"\u00dfand"}, "\u03a3 SSand level"},
  };
  for (const auto& [s, w] : sources) EXPECT_EQ(sh::source_words(s), w);

  za::shaders::ShaderParam p;
  EXPECT_EQ(sh::level_words(p), (std::pair<std::string, std::string>{"0\u2013100%", "none"}));
  p.range = std::array<float, 2>{0.25f, 0.8f};
  // A stored smoothing of 0 reads the same as no smoothing at all.
  p.smooth_ms = 0;
  EXPECT_EQ(sh::level_words(p), (std::pair<std::string, std::string>{"25\u201380%", "none"}));
  p.smooth_ms = 120;
  EXPECT_EQ(sh::level_words(p).second, "120 ms");

  EXPECT_EQ(sh::words(""), "");
  EXPECT_EQ(sh::words("__"), "  ");
  EXPECT_EQ(sh::words("speed_max"), "Speed max");
  // Only underscores separate words; an inner capital is left where it is.
  EXPECT_EQ(sh::words("hueShift"), "HueShift");
}

zelmor::gui::view::View three_looks() {
  zelmor::gui::view::View v;
  za::shaders::VideoMix mix;
  mix.name = "stage";
  // Look b rests at 0.003, under the off threshold, so previews must skip it. Only c has a running
  // status, and it sits at index 0 of the status list while c is at index 2 of the mix, so pairing
  // by position would go wrong.
  mix.shaders = {slot("a", 1), slot("b", 0.003f), slot("c", 0.5f)};
  v.video_mixes.push_back(mix);
  za::shaders::ShaderChainStatus running;
  running.mix = "stage";
  za::shaders::ShaderStatus c;
  c.name = "c";
  running.shaders.push_back(c);
  v.chain_status.push_back(running);
  return v;
}

TEST(Chain, PairsLooksWithStatusAndBuildsThePreview) {
  const auto v = three_looks();
  const auto chain = sh::chain(v, "stage");
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_EQ(chain[0].status, nullptr);
  ASSERT_NE(chain[2].status, nullptr);
  EXPECT_EQ(chain[2].status->name, "c");
  EXPECT_TRUE(sh::chain(v, "other").empty());

  // The preview opens a gesture and leaves it open, because it lasts until the hold is let go.
  // Look b is already off and gets no op.
  const std::vector<op::Op> want{op::GestureBegin{"before a"}, op::SetShaderAmount{"stage", "a", 0},
                                 op::SetShaderAmount{"stage", "c", 0}};
  EXPECT_EQ(sh::before("stage", chain, "a"), want);
  // Starting at b still gives the begin and the op for c. An unknown look gives nothing, so no
  // gesture is opened without a look to preview.
  EXPECT_EQ(sh::before("stage", chain, "b").size(), 2u);
  EXPECT_TRUE(sh::before("stage", chain, "nope").empty());
}

TEST(Chain, TroubleLanguageTitlesAndClear) {
  za::shaders::ShaderStatus s;
  EXPECT_EQ(sh::trouble(nullptr), std::nullopt);
  EXPECT_EQ(sh::trouble(&s), std::nullopt);
  s.error = za::shaders::ShaderErrorInfo{12, "bad token"};
  s.running = true;
  // The closing words depend on the look still running, and the line prefix on the error having a
  // line.
  EXPECT_EQ(sh::trouble(&s), "Line 12: bad token \u00b7 last good runs");
  s.error->line.reset();
  s.running = false;
  EXPECT_EQ(sh::trouble(&s), "bad token");

  // Extensions compare without regard to case, a dot in a folder name is not an extension, and a
  // byte that is not UTF-8 falls back to GLSL.
  const std::pair<std::string, std::string> langs[] = {{"a/TINT.WGSL", "WGSL"}, {"x.Fs", "ISF"},
                                                       {"x.frag", "GLSL"},      {"noext", "GLSL"},
                                                       {"a.b/c", "GLSL"},       {"x.\xff", "GLSL"}};
  for (const auto& [path, word] : langs) EXPECT_EQ(sh::language(path), word) << path;

  za::shaders::ShaderLibrary lib{"Standard", "/s", true, std::nullopt, {}};
  EXPECT_EQ(sh::library_title(lib), (std::pair<std::string, std::string>{
                                        "Standard (ships with zelmor, read-only):", "shader-standard"}));
  lib.pack = "neon";
  lib.name = "Neon";
  EXPECT_EQ(sh::library_title(lib).second, "shader-pack-neon");
  EXPECT_EQ(sh::library_title({"mine", "/m", false, std::nullopt, {}}).first, "In your shader library:");

  za::shaders::ShaderParam x, y;
  x.name = "x";
  y.name = "y";
  // Unlike the preview, this gesture is closed in the same list and committed. An absent value is
  // what takes a setting off.
  const std::vector<op::Op> want{op::GestureBegin{"clear a\u2019s stray settings"},
                                 op::SetShaderParam{"stage", "a", "x", std::nullopt},
                                 op::SetShaderParam{"stage", "a", "y", std::nullopt}, op::GestureEnd{true}};
  EXPECT_EQ(sh::clear_unknown("stage", "a", {x, y}), want);
}

TEST(Card, AmountPowerDropAndReadOnly) {
  EXPECT_FLOAT_EQ(sh::amount_at(0.01f), 0);
  EXPECT_FLOAT_EQ(sh::amount_at(0.99f), 1);
  EXPECT_FLOAT_EQ(sh::amount_at(0.504f), 0.5f);
  // 0.505 is 50.5 hundredths, and the half goes up to 0.51.
  EXPECT_FLOAT_EQ(sh::amount_at(0.505f), 0.51f);
  EXPECT_FLOAT_EQ(sh::power_toggled(0.003f), 1);
  EXPECT_FLOAT_EQ(sh::power_toggled(0.004f), 0);
  EXPECT_EQ(sh::drop_index(10, 100, 3), 0u);
  // 78 below the top is one and a half cards of 52, the middle of the second card, hence index 1.
  // Pointers beyond either end stop at the first or last index, never at the count.
  EXPECT_EQ(sh::drop_index(100 + 52 * 1.5f, 100, 3), 1u);
  EXPECT_EQ(sh::drop_index(9000, 100, 3), 2u);

  za::shaders::ShaderStatus s;
  s.path = "/home/u/.local/share/ovanti-zelmor/shaders/standard/tint.fs";
  const std::vector<std::string> folders{"", "/home/u/.local/share/ovanti-zelmor/shaders/standard"};
  EXPECT_TRUE(sh::read_only(&s, folders));
  s.path = "/home/u/shaders/tint.fs";
  EXPECT_FALSE(sh::read_only(&s, folders));
  // This folder shares its leading text with the read-only one but is a sibling, so a plain prefix
  // comparison would wrongly match.
  s.path = "/home/u/.local/share/ovanti-zelmor/shaders/standard-x/tint.fs";
  EXPECT_FALSE(sh::read_only(&s, folders));
  EXPECT_FALSE(sh::read_only(nullptr, folders));

  // The fixed value: the setting's, else the running one, else the default.
  auto look = slot("a", 1);
  // Reversed bounds again: with 0 and 1 put in order, 0.75 sits at position 0.75, not 0.25. Each
  // value added below outranks the one before it.
  auto d = declared("float", 1, 0);
  d.default_ = 0.25f;
  EXPECT_FLOAT_EQ(sh::fixed_value(look, d), 0.25f);
  d.value = 0.5f;
  EXPECT_FLOAT_EQ(sh::fixed_value(look, d), 0.5f);
  look.params.push_back({"p", 0.75f, ps::Fixed{}, std::nullopt, std::nullopt, std::nullopt});
  EXPECT_FLOAT_EQ(sh::fixed_value(look, d), 0.75f);
  EXPECT_FLOAT_EQ(sh::position_of(d, 0.75f), 0.75f);
}

TEST(Block, LettingGoOfAHeldPreviewNeverCommitsIt) {
  // Whatever clears the hold (another selection, the inspector closing, the
  // window hiding) ends the preview without keeping it.
  sh::Shaders state;
  std::vector<op::Op> ops;
  state.reset(ops);
  EXPECT_TRUE(ops.empty());
  state.held = "a";
  state.path = "x";
  state.reset(ops);
  EXPECT_EQ(ops, (std::vector<op::Op>{op::GestureEnd{false}}));
  // The defaulted comparison covers every field, so a field that reset leaves behind fails here,
  // including one added later.
  EXPECT_EQ(state, sh::Shaders{});
  state.held = "a";
  state.let_go(ops);
  // The first call cleared the hold, so the second adds no further end.
  state.let_go(ops);
  EXPECT_EQ(ops.size(), 2u);
  // A frame that drew the block keeps the hold; one that did not (the
  // inspector closed, another tab) lets it go.
  state.held = "a";
  state.shown = true;
  state.unless_shown(ops);
  EXPECT_EQ(ops.size(), 2u);
  // The call above used up the shown flag, so a block has to set it again in each frame it is
  // drawn.
  state.unless_shown(ops);
  EXPECT_EQ(ops.back(), op::Op(op::GestureEnd{false}));
  EXPECT_EQ(state.held, std::nullopt);
}

TEST(Block, PollsControllersOnlyWhileSomethingFollowsThem) {
  auto v = three_looks();
  sh::Shaders state;
  std::vector<op::Op> ops;
  sh::poll(state, sh::chain(v, "stage"), 0, ops);
  EXPECT_TRUE(ops.empty());
  v.video_mixes[0].shaders[0].params.push_back({"p", std::nullopt, ps::Controller{}, {}, {}, {}});
  const auto chain = sh::chain(v, "stage");
  // Times are in microseconds. The first call polls since nothing was polled before, 5.5 s is too
  // early, 6.0 s is exactly one second on and counts, and 6.1 s waits: two ops.
  for (std::uint64_t now : {5'000'000u, 5'500'000u, 6'000'000u, 6'100'000u}) sh::poll(state, chain, now, ops);
  EXPECT_EQ(ops.size(), 2u);
  state.learn = std::pair{std::string("a"), std::string("p")};
  // Learning shortens the interval to 100,000 at once, so this time, refused a moment ago, now
  // polls. The next call is 50,000 later and waits; the one after polls.
  sh::poll(state, chain, 6'100'000, ops);
  sh::poll(state, chain, 6'150'000, ops);
  sh::poll(state, chain, 6'200'000, ops);
  EXPECT_EQ(ops.size(), 4u);
  // A clock behind the last poll waits.
  sh::poll(state, chain, 1, ops);
  // Subtracting the times as unsigned numbers would wrap to a huge interval and poll here.
  EXPECT_EQ(ops.size(), 4u);
}

TEST(Block, ALearnTakesItsSnapshotThenTheControlThatMoves) {
  auto v = three_looks();
  za::shaders::ShaderParamStatus hue = declared("float");
  hue.name = "hue";
  hue.action = "video/stage/c/hue";
  // Added before the chain is cut, on c, the look that has a status to carry the declared
  // parameter and its action.
  v.chain_status[0].shaders[0].params.push_back(hue);
  const auto chain = sh::chain(v, "stage");
  sh::Shaders state;
  state.learn = std::pair{std::string("c"), std::string("hue")};
  std::vector<op::Op> ops;
  // No controllers listed yet: no snapshot, nothing learned.
  sh::learn_step(state, chain, {}, ops);
  EXPECT_EQ(state.snapshot, std::nullopt);
  za::control::ControllerInfo pad;
  pad.name = "pad";
  pad.connected = true;
  pad.controls.push_back({"fader/1", "fader", 0.2f, {}, false, false, {}});
  std::vector<za::control::ControllerInfo> listed{pad};
  // The first step with a controller listed only records where the controls rest. The next sees no
  // movement, and the one after sees the fader go from 0.2 to 0.6.
  sh::learn_step(state, chain, listed, ops);
  ASSERT_TRUE(state.snapshot.has_value());
  sh::learn_step(state, chain, listed, ops);
  EXPECT_TRUE(ops.empty());
  listed[0].controls[0].value = 0.6f;
  sh::learn_step(state, chain, listed, ops);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_NE(op::get_if<op::LearnMapping>(&ops[0]), nullptr);
  EXPECT_EQ(state.learned, (std::pair<std::string, std::string>{"pad", "fader/1"}));
  // Both the request and its snapshot are cleared, so the moving fader is not learned again on the
  // next frame.
  EXPECT_EQ(state.learn, std::nullopt);
  EXPECT_EQ(state.snapshot, std::nullopt);
}

TEST(Block, AddPanelPicks) {
  EXPECT_EQ(sh::add_op("stage", "f.fs", sh::Adding::copy), op::Op(op::AddShader{"stage", "f.fs", true}));
  EXPECT_EQ(sh::add_op("stage", "f.fs", sh::Adding::link), op::Op(op::AddShader{"stage", "f.fs", false}));
  EXPECT_EQ(sh::add_op("stage", "f.fs", sh::Adding::copy_to_edit),
            op::Op(op::CopyShaderToEdit{"stage", "f.fs"}));
  EXPECT_EQ(sh::library_mode(2, false), sh::Adding::link);
  EXPECT_EQ(sh::library_mode(2, true), sh::Adding::copy_to_edit);
  EXPECT_EQ(sh::library_mode(1, false), sh::Adding::copy);
  const za::shaders::ShaderLibrary standard{"Standard", "/data/standard", true, std::nullopt, {"grade.fs"}};
  EXPECT_EQ(sh::library_file(standard, "grade.fs"), "/data/standard/grade.fs");
  // An absolute file path replaces the library's folder instead of being joined to it.
  EXPECT_EQ(sh::library_file(standard, "/else/grade.fs"), "/else/grade.fs");
  EXPECT_EQ(sh::typed("  \t "), std::nullopt);
  EXPECT_EQ(sh::typed("  a b.fs\n"), "a b.fs");
  // The single bad byte turns into the three bytes that encode U+FFFD.
  EXPECT_EQ(sh::dropped_text(std::filesystem::path("/tmp/a \xff.fs")), "/tmp/a \xEF\xBF\xBD.fs");
}

TEST(Drive, RowsAndSources) {
  // Heard and plain timing share one row; the pills tell them apart. A click on the row itself
  // sets the plain kind.
  EXPECT_EQ(sh::current_row(ps::AlignedBar{}), sh::Row::bar);
  EXPECT_EQ(sh::current_row(ps::AlignedBeat{}), sh::Row::beat);
  EXPECT_EQ(sh::current_row(ps::Level{"x"}), sh::Row::level);
  EXPECT_EQ(sh::row_source(sh::Row::beat, "stage", "hue", "main", ""), za::shaders::ParamSource(ps::Beat{}));
  EXPECT_EQ(sh::row_source(sh::Row::osc, "stage", "hue", "main", "/x/y"),
            za::shaders::ParamSource(ps::Osc{"/x/y"}));
  // Text without a leading slash is no address, so the row falls back to one made from the mix and
  // the parameter.
  EXPECT_EQ(sh::row_source(sh::Row::osc, "stage", "hue", "main", "x/y"),
            za::shaders::ParamSource(ps::Osc{"/stage/hue"}));
  EXPECT_EQ(sh::row_source(sh::Row::level, "stage", "hue", "drums", ""),
            za::shaders::ParamSource(ps::Level{"drums"}));
  EXPECT_TRUE(sh::when_on(sh::Row::bar, true, ps::AlignedBar{}));
  EXPECT_FALSE(sh::when_on(sh::Row::bar, false, ps::AlignedBar{}));
  EXPECT_EQ(sh::when_source(sh::Row::bar, false), za::shaders::ParamSource(ps::Bar{}));

  EXPECT_EQ(sh::osc_entered(ps::Fixed{}, "nope"), std::nullopt);
  EXPECT_EQ(sh::osc_entered(ps::Fixed{}, ""), std::nullopt);
  EXPECT_EQ(sh::osc_entered(ps::Osc{"/a"}, "/a"), std::nullopt);
  EXPECT_EQ(sh::osc_entered(ps::Osc{"/a"}, "/b"), "/b");
  EXPECT_EQ(sh::osc_text_for(ps::Fixed{}, "stage", "hue"), "/stage/hue");

  // The mix at hand comes first, then main, then the one in force if it differs; duplicates appear
  // once.
  EXPECT_EQ(sh::level_mixes("drums", ps::Level{"keys"}), (std::vector<std::string>{"drums", "main", "keys"}));
  EXPECT_EQ(sh::level_mixes("main", ps::Fixed{}), (std::vector<std::string>{"main"}));
  EXPECT_EQ(sh::level_mixes("main", ps::Level{""}), (std::vector<std::string>{"main", ""}));
  EXPECT_EQ(sh::mix_pill(""), "\u03a3 Silence");
  EXPECT_EQ(sh::mix_pill("drums"), "\u03a3 Drums");
}

TEST(Drive, LevelSliders) {
  za::shaders::ShaderParam p;
  p.name = "hue";
  p.smooth_ms = 300;
  using L = sh::Level;
  using R = std::optional<std::array<float, 2>>;
  // From without a range takes To as 1 and keeps the smoothing.
  EXPECT_EQ(sh::level_moved(p, L::from, 0.3f), (sh::LevelShape{R{{0.3f, 1}}, 300}));
  p.range = std::array<float, 2>{0.2f, 0.6f};
  // From past To stops 0.01 below; To past From 0.01 above.
  EXPECT_EQ(sh::level_moved(p, L::from, 0.9f).range, (R{{0.59f, 0.6f}}));
  EXPECT_EQ(sh::level_moved(p, L::to, 0.05f).range, (R{{0.2f, 0.21f}}));
  EXPECT_EQ(sh::level_moved(p, L::to, 1.7f).range, (R{{0.2f, 1}}));
  // The slider spans 0 to 2000 ms in steps coarser than one: 0.333 would be 666 and lands on 660.
  EXPECT_EQ(sh::level_moved(p, L::smooth, 1).smooth_ms, 2000u);
  EXPECT_EQ(sh::level_moved(p, L::smooth, 0).smooth_ms, 0u);
  EXPECT_EQ(sh::level_moved(p, L::smooth, 0.333f).smooth_ms, 660u);
  EXPECT_EQ(sh::level_moved(p, L::smooth, 0.5f).range, p.range);
  // A move that leaves the shaping as stored is no edit.
  EXPECT_EQ(sh::level_op("stage", "a", p, L::from, 0.2f), std::nullopt);
  // The op carries range and smoothing together, so the half that was not moved goes along as
  // stored, here 300.
  EXPECT_EQ(sh::level_op("stage", "a", p, L::from, 0.25f),
            std::optional<op::Op>(op::SetShaderLevel{"stage", "a", "hue", R{{0.25f, 0.6f}}, 300}));
  // A stored value beyond the slider's span shows at its end.
  p.smooth_ms = 5000;
  EXPECT_FLOAT_EQ(sh::level_position(p, L::smooth), 1);
  EXPECT_FLOAT_EQ(sh::level_position({}, L::to), 1);
}

TEST(Drive, ControllersAndPlacement) {
  za::control::ControllerInfo a, b;
  a.name = "a";
  b.name = "b";
  EXPECT_EQ(sh::mapping_controller({}), std::nullopt);
  std::vector<za::control::ControllerInfo> both{a, b};
  // With none connected the first is taken; once b connects it wins over the earlier a.
  EXPECT_EQ(sh::mapping_controller(both), "a");
  both[1].connected = true;
  EXPECT_EQ(sh::mapping_controller(both), "b");
  EXPECT_EQ(sh::bound_word(both, "shader/stage/a/hue"), std::nullopt);
  both[1].controls.push_back({"fader/1", "fader", std::nullopt, {"shader/stage/a/hue"}, false, false, {}});
  EXPECT_TRUE(sh::bound_word(both, "shader/stage/a/hue").has_value());

  EXPECT_FLOAT_EQ(sh::drive_height(ps::Osc{"/a"}), 436);
  EXPECT_FLOAT_EQ(sh::drive_height(ps::Level{"main"}), 490);
  EXPECT_FLOAT_EQ(sh::drive_height(ps::Beat{}), 396);
  // 700 + 436 would run past 800, so the top moves up to 352, keeping the margin of 12.
  EXPECT_FLOAT_EQ(sh::drive_top(700, 436, 0, 800), 800 - 436 - 12);
  EXPECT_FLOAT_EQ(sh::drive_top(-50, 436, 0, 800), 12);
  EXPECT_FLOAT_EQ(sh::drive_top(200, 436, 0, 800), 200);
}

}  // namespace
