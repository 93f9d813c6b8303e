// Look edits of a vibe that is open but not running: its [[look]] tables
// change as that vibe would run on this machine (the routing's mixes, the
// vibe's own folder for its shader files), its file is written back like
// any open document's, and the history puts the file back byte for byte.
#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "ovanti-zelmor/control_plane/plane/exec.hpp"
#include "ovanti-zelmor/control_plane/plane/tests/home.hpp"

namespace zelmor::plane::doc_looks_test {
namespace {

namespace fs = std::filesystem;
namespace ly = zelmor_api::layers;
namespace e = ly::edit;
using namespace std::chrono_literals;
using K = ovanti_api::ApiErrorKind;
using testing::read;
using testing::write;
using zelmor_api::ZelmorRequest;

constexpr const char* kCalm =
    "format = 3\n# calm\n\n[link]\ntempo = 80.0\n\n# the warm look\n[[look]]\nmix = \"wall\"\nname = "
    "\"warm\"\nfile = \"warm.wgsl\"\nnote = \"kept\"\n";

// A hub running vibe "live" (no looks) on a routing whose video mix wall is
// fed by cam; vibe "calm" beside it holds a look and a shader file whose
// header declares speed and hue.
struct DocHome : testing::TempHome {
  Instant now = Clock::now();
  std::unique_ptr<Exec> exec;

  explicit DocHome(const char* live = "format = 3\n")
      : TempHome("doc-looks",
                 "[osc]\nlisten_port = 9000\n\n[layers]\nvibe = \"live\"\nrouting = \"live\"\n") {
    write(dir / "inputs" / "default.toml", testing::kMicInputs);
    write(vibe("live"), live);
    write(vibe("calm"), kCalm);
    for (const char* folder : {"calm", "live"})
      write(dir / "vibes" / folder / "glow.wgsl",
            "/*{\"INPUTS\": [{\"NAME\": \"speed\", \"TYPE\": \"float\"}, {\"NAME\": \"hue\", \"TYPE\": "
            "\"float\"}]}*/\n@fragment fn main(in: Frag) -> @location(0) vec4f { return vec4f(1.0); }\n");
    write(dir / "routing" / "live" / "routing.toml", "format = 1\n");
    auto store = Store::make(
        init_running("live", "live", {routing::MixSlots{"wall", {{"cam", "local·cam"}}, std::nullopt}}));
    store->context().set_clock([this] { return now; });
    exec = std::make_unique<Exec>(std::move(store));
  }

  fs::path vibe(const std::string& name) const { return dir / "vibes" / name / "vibe.toml"; }

  std::expected<zelmor_api::ZelmorResponse, ApiError> run(ZelmorRequest request) {
    return exec->execute(std::move(request), Author::ctl);
  }
  void edit(ly::LayerEdit edit) {
    auto done = run(zelmor_api::ZelmorApiLayerEditParams{ly::Layer::vibe, "calm", std::move(edit)});
    EXPECT_TRUE(done.has_value()) << (done ? "" : done.error().message);
  }
  void later(std::chrono::milliseconds ms) {
    now += ms;
    exec->lock()->tick(now);
  }
};

TEST(DocLooks, EditsOfAVibeNotRunningAreWrittenIntoItsLookTablesAndUndoneByteForByte) {
  DocHome home;
  home.edit(e::AddShader{"wall", "glow.wgsl", std::nullopt, 0u});
  home.edit(e::ShaderAmount{"wall", "glow", 0.12345f});
  home.edit(e::ShaderParam{"wall", "glow", "speed", 0.25f});
  home.later(600ms);
  EXPECT_EQ(read(home.vibe("calm")),
            "format = 3\n# calm\n\n[link]\ntempo = 80.0\n\n[[look]]\nmix = \"wall\"\nname = \"glow\"\nfile = "
            "\"glow.wgsl\"\namount = 0.123\n\n[[look.param]]\nname = \"speed\"\nvalue = 0.25\n\n# the warm "
            "look\n[[look]]\nmix = \"wall\"\nname = \"warm\"\nfile = \"warm.wgsl\"\nnote = \"kept\"\n");
  EXPECT_TRUE(home.exec->lock()->video_setup().looks().empty())
      << "the running vibe's looks stay as they were";
  EXPECT_EQ(read(home.vibe("live")), "format = 3\n");

  // The checks and texts of the running mixes' edits, the mix's inputs
  // from the routing and the header from calm's own folder; a level
  // drive's audio mix is asked before the video mix.
  const std::vector<std::pair<ly::LayerEdit, std::string>> refusals = {
      {e::AddShader{"nope", "glow.wgsl", std::nullopt, std::nullopt},
       "no video mix \"nope\" in the routing (there is: wall)"},
      {e::AddShader{"wall", "x.wgsl", std::string("cam"), std::nullopt},
       "wall has a shader or an input \"cam\" already"},
      {e::RemoveShader{"wall", "cold"}, "wall has no shader \"cold\" (it has: glow, warm)"},
      {e::ShaderParamSource{"nope", "glow", "hue", zelmor_api::shaders::param_source::Level{"band"}},
       "no audio mix \"band\" (main, replays)"},
      {e::ShaderParam{"wall", "glow", "size", 1.0f},
       "\"size\" is not a setting of glow.wgsl (its settings: speed, hue)"},
      {e::ShaderBind{"wall", "glow", {{"src", "warm"}}},
       "src can't read \"warm\": it is neither an input of wall nor a shader before glow"},
  };
  for (const auto& [edit, text] : refusals) {
    auto refused = home.run(zelmor_api::ZelmorApiLayerEditParams{ly::Layer::vibe, "calm", edit});
    ASSERT_FALSE(refused) << text;
    EXPECT_EQ(refused.error().kind, K::invalid_params) << text;
    EXPECT_EQ(refused.error().message, text);
  }

  for (int n = 0; n < 3; ++n) ASSERT_TRUE(home.run(zelmor_api::ZelmorApiUndoParams{}));
  home.later(600ms);
  EXPECT_EQ(read(home.vibe("calm")), kCalm);

  // Redone and switched to, the vibe runs the looks it was given.
  for (int n = 0; n < 3; ++n) ASSERT_TRUE(home.run(zelmor_api::ZelmorApiRedoParams{}));
  home.later(600ms);
  ASSERT_TRUE(home.exec->lock()->switch_late("calm", ly::SwitchAt::now, 0, 0));
  testing::settle(*home.exec);
  const auto looks = home.exec->lock()->video_setup().looks();
  ASSERT_EQ(looks.size(), 1u);
  ASSERT_EQ(looks[0].shaders.size(), 2u);
  const auto& glow = looks[0].shaders[0];
  EXPECT_EQ(glow.name, "glow");
  EXPECT_FLOAT_EQ(glow.amount, 0.123f);
  ASSERT_EQ(glow.params.size(), 1u);
  EXPECT_EQ(glow.params[0].value, 0.25f);
  EXPECT_EQ(looks[0].shaders[1].name, "warm");
}

// An edit of a vibe that is not running changes that vibe's document and
// commits nothing while the edit is open: only the capture taken after the
// call sees the change, and the state the call leaves shows its entry.
TEST(DocLooks, AnEditThatCommitsNothingWhileOpenIsSeenByTheCaptureAfterIt) {
  DocHome home;
  const auto before = home.exec->lock()->patches().state();
  home.edit(e::ShaderAmount{"wall", "warm", 0.5f});
  const auto after = home.exec->lock()->patches().state();
  EXPECT_GT(after.rev, before.rev);
  EXPECT_NE(after.history.at, before.history.at);
  EXPECT_EQ(after.history.undo, std::optional<std::string>("edit vibe calm"));
  EXPECT_EQ(home.exec->lock()->history().list().entries.size(), 1u);
  ASSERT_TRUE(home.run(zelmor_api::ZelmorApiUndoParams{}));
  home.later(600ms);
  EXPECT_EQ(read(home.vibe("calm")), kCalm);
}

// The running vibe with a look on wall, laid out by hand.
constexpr const char* kLive =
    "format = 3\n# the show\n\n# the glow, by hand\n[[look]]\nmix = \"wall\"\nname = \"glow\"\nfile = "
    "\"glow.wgsl\"\namount = 0.5   # half\n\n[[look.param]]\nname = \"speed\"\nvalue = 0.25   # slow\n";

// Each edit of the running vibe's look through a request: one entry, the
// file written back once due, the state showing it, and the undo putting the file
// back byte for byte. A parameter's value and an amount reach the engine as
// values (no video apply); one that adds or drops a setting is the chain's.
TEST(DocLooks, TheRunningLooksSettingsAreUndoneByteForByte) {
  using zelmor_api::ZelmorApiSetShaderAmountParams;
  using zelmor_api::ZelmorApiSetShaderParamParams;
  struct Case {
    const char* what;
    ZelmorRequest request;
    bool as_value;
    std::optional<float> speed;
    float amount;
  };
  const std::vector<Case> cases{
      {"a value", ZelmorApiSetShaderParamParams{"wall", "glow", "speed", 0.75F}, true, 0.75F, 0.5F},
      {"an amount", ZelmorApiSetShaderAmountParams{"wall", "glow", 0.25F}, true, 0.25F, 0.25F},
      {"a setting added", ZelmorApiSetShaderParamParams{"wall", "glow", "hue", 0.5F}, false, 0.25F, 0.5F},
      {"a setting dropped", ZelmorApiSetShaderParamParams{"wall", "glow", "speed", std::nullopt}, false,
       std::nullopt, 0.5F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DocHome home(kLive);
    const std::uint64_t applied = home.exec->lock()->video_setup().applied();
    ASSERT_TRUE(home.run(c.request));
    EXPECT_EQ(home.exec->lock()->video_setup().applied() == applied, c.as_value);
    const auto shown = home.exec->lock()->state().video_mixes.at(0).shaders.at(0);
    const auto speed = std::ranges::find(shown.params, "speed", &zelmor_api::shaders::ShaderParam::name);
    EXPECT_EQ(speed == shown.params.end() ? std::nullopt : speed->value, c.speed);
    EXPECT_FLOAT_EQ(shown.amount, c.amount);
    EXPECT_EQ(home.exec->lock()->history().list().entries.size(), 1u);
    home.later(600ms);
    const std::string edited = read(home.vibe("live"));
    EXPECT_NE(edited, kLive);

    ASSERT_TRUE(home.run(zelmor_api::ZelmorApiUndoParams{}));
    home.later(600ms);
    EXPECT_EQ(read(home.vibe("live")), kLive);
    EXPECT_FLOAT_EQ(home.exec->lock()->state().video_mixes.at(0).shaders.at(0).amount, 0.5F);
    ASSERT_TRUE(home.run(zelmor_api::ZelmorApiRedoParams{}));
    home.later(600ms);
    EXPECT_EQ(read(home.vibe("live")), edited);
  }
}

}  // namespace
}  // namespace zelmor::plane::doc_looks_test
