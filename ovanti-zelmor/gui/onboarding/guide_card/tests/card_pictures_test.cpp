// The guide's cards drawn off screen as the window's still renderer draws
// them, one picture for each stage a card passes and one for the card that
// asks two questions at the first run. The pictures are written as PNGs
// (into $ZELMOR_SHOTS when set) for a person to look at; the checks are
// what must hold in every one of them: the card stands at the corner in
// the card colour over the page, has its words, and a button only where
// the stage offers one.
#include <gtest/gtest.h>

#include "ovanti-zelmor/gui/onboarding/guide/tests/status.hpp"
#include <imgui.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ovanti-base/json.hpp"
#include "ovanti-zelmor/gui/desktop/shell/shell.hpp"
#include "ovanti-zelmor/gui/desktop/shell/still.hpp"
#include "ovanti-zelmor/gui/desktop/shell/toolkit.hpp"
#include "ovanti-zelmor/gui/onboarding/guide_card/guide_card.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "platform/window/window.hpp"

namespace zelmor::gui::guide_card {
namespace {

namespace window = ovanti_platform::window;
using guide::PermissionKind;

constexpr float kWidth = 1000, kHeight = 700;

using guide::testing::status;

// The page with nothing on it but the guide at `now` (seconds).
struct CardPage final : shell::App {
  mutable Guide guide;
  view::View view;
  std::vector<PermissionStatus> records;
  double now = 0;
  // The texts the last picture drew.
  mutable std::vector<std::string> texts;

  void set_display_hooks(shell::DisplayHooks) override {}
  std::optional<std::chrono::nanoseconds> ui(std::uint64_t) override { return std::nullopt; }
  std::optional<std::chrono::nanoseconds> poll_at(std::uint64_t) override { return std::nullopt; }
  void follow_seen(bool) override {}
  std::vector<shell::AppOp> app_ops() override { return {}; }
  shell::Still still(std::uint64_t) const override {
    shell::Still s;
    s.width = kWidth;
    s.height = kHeight;
    return s;
  }
  void draw(const shell::Still&) const override {
    std::vector<op::Op> ops;
    guide.ui(view, records, ops, now, {{0, 0}, {kWidth, kHeight}});
    texts.clear();
    const auto line = nlohmann::json::parse(kit::marks::line());
    for (const auto& t : line["texts"]) texts.push_back(t["text"]);
  }
};

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};
Rgb of(kit::Rgba c) { return {c.r, c.g, c.b}; }

struct Picture {
  std::vector<std::uint8_t> rgba;
  Rgb at(float x, float y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(kWidth) + static_cast<std::size_t>(x)) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2]};
  }
  // The pixels inside `r` that differ from `ground`.
  std::size_t differing(kit::Rect r, Rgb ground) const {
    std::size_t n = 0;
    for (float y = r.min.y; y < r.max.y; ++y)
      for (float x = r.min.x; x < r.max.x; ++x)
        if (!close(at(x, y), ground)) ++n;
    return n;
  }
  static bool close(Rgb a, Rgb b) {
    return std::abs(a.r - b.r) <= 2 && std::abs(a.g - b.g) <= 2 && std::abs(a.b - b.b) <= 2;
  }
};

class CardPictures : public ::testing::Test {
 protected:
  void SetUp() override {
    auto display = window::open_headless();
    if (!display) GTEST_SKIP() << "no headless OpenGL: " << display.error().to_string();
    display_ = std::move(*display);
    window::Spec spec;
    spec.title = "cards";
    spec.size = {static_cast<int>(kWidth), static_cast<int>(kHeight)};
    auto opened = display_->open(spec);
    ASSERT_TRUE(opened) << opened.error().to_string();
    window_ = std::move(*opened);
    window_->make_current();
    renderer_.emplace();
    if (const char* shots = std::getenv("ZELMOR_SHOTS"); shots && *shots) {
      folder_ = std::filesystem::path(shots) / "guide-cards";
    } else {
      folder_ = std::filesystem::temp_directory_path() / ("guide-cards-" + std::to_string(::getpid()));
    }
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    if (window_) window_->make_current();
    renderer_.reset();
    window_.reset();
    display_.reset();
  }

  // Draws the page once, writes it as `name`.png and returns its pixels.
  Picture draw(CardPage& page, const std::string& name) {
    auto pixels = renderer_->render(page, page.still(0));
    EXPECT_TRUE(pixels) << pixels.error().to_string();
    if (!pixels) return {};
    auto png = shell::encode_png(*pixels, static_cast<int>(kWidth), static_cast<int>(kHeight));
    EXPECT_TRUE(png);
    if (png) std::ofstream(folder_ / (name + ".png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    return {std::move(*pixels)};
  }

  std::unique_ptr<window::Headless> display_;
  std::unique_ptr<window::Window> window_;
  std::optional<shell::StillRenderer> renderer_;
  std::filesystem::path folder_;
};

TEST_F(CardPictures, EachStageDrawsItsCardWithItsWordsAndButton) {
  struct Case {
    std::string name;
    Ask ask;
    std::vector<PermissionStatus> records;
    std::optional<double> asked, settings_opened;
    double now;
    guide::Stage stage;
    std::optional<std::string_view> button;
  };
  const auto mic = [](std::string state, bool prompts = true) {
    return std::vector{status(PermissionKind::microphone, std::move(state), prompts)};
  };
  const std::vector<Case> cases{
      {"2-about-to-ask", Ask::microphone, mic("not_yet"), {}, {}, 1, 2, "Continue"},
      {"2-asked-before", Ask::microphone, mic("not_yet", false), {}, {}, 1, 2, "Show me how"},
      {"0-asked", Ask::microphone, mic("not_yet"), 0.0, {}, 1, 0, {}},
      {"1-asked-long-ago", Ask::microphone, mic("not_yet"), 0.0, {}, 25, 1, {}},
      {"4-play-some-music", Ask::system_audio_recording,
       {status(PermissionKind::system_audio_recording, "not_yet")}, 0.0, {}, 25, 4, {}},
      {"5-refused", Ask::microphone, mic("denied"), 0.0, {}, 1, 5, "Show me how"},
      {"6-fix-it", Ask::camera, {status(PermissionKind::camera, "denied")}, 0.0, 0.0, 1, 6, "Restart zelmor"},
      {"6-fix-it-no-restart", Ask::microphone, mic("denied"), 0.0, 0.0, 1, 6, {}},
      {"7-restart", Ask::screen_recording, {status(PermissionKind::screen_recording, "denied")}, 0.0, {}, 25, 7,
       "Restart zelmor"},
      {"8-done", Ask::camera, {status(PermissionKind::camera, "granted")}, 0.0, {}, 1, guide::kDone, {}},
  };
  const kit::Palette palette;
  std::vector<std::vector<std::uint8_t>> seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CardPage page;
    page.records = c.records;
    page.now = c.now;
    page.guide.show(c.ask, c.asked);
    page.guide.cards[0].settings_opened = c.settings_opened;
    const Picture p = draw(page, c.name);
    ASSERT_FALSE(p.rgba.empty());
    const Guide& g = page.guide;
    EXPECT_EQ(g.current_stage, c.stage);
    // At the bottom right, in the card's colour over the page's.
    EXPECT_FLOAT_EQ(g.card_rect.max.x, kWidth - 16);
    EXPECT_FLOAT_EQ(g.card_rect.max.y, kHeight - 16);
    EXPECT_EQ(p.at(g.card_rect.min.x + 8, g.card_rect.centre().y), of(palette.surface));
    EXPECT_EQ(p.at(g.card_rect.min.x - 8, g.card_rect.centre().y), of(palette.ground));
    // Its heading and words: ink between the card's edges.
    const kit::Rect inked{{g.card_rect.min.x + 18, g.card_rect.min.y + 14},
                          {g.card_rect.max.x - 30, g.card_rect.min.y + 60}};
    EXPECT_GT(p.differing(inked, of(palette.surface)), 200u);
    // Its sentence in rows of whole words.
    const auto shown = g.shown(page.records, hearing(page.view), c.now);
    ASSERT_TRUE(shown);
    std::set<std::string> words;
    std::istringstream sentence(shown->first);
    for (std::string w; sentence >> w;) words.insert(w);
    std::size_t rows = 0;
    for (const auto& t : page.texts) {
      if (t.empty() || shown->first.find(t) == std::string::npos) continue;
      if (shown->button && t == guide::label(*shown->button)) continue;
      ++rows;
      std::istringstream row(t);
      for (std::string w; row >> w;) EXPECT_TRUE(words.contains(w)) << "\"" << w << "\" in \"" << t << "\"";
    }
    EXPECT_GE(rows, 1u);
    // A button where the stage has one, in its own fill; none elsewhere.
    if (c.button) {
      ASSERT_FALSE(g.button_rect.empty());
      EXPECT_FALSE(Picture::close(p.at(g.button_rect.min.x + 4, g.button_rect.centre().y), of(palette.surface)));
      ASSERT_TRUE(shown->button);
      EXPECT_EQ(guide::label(*shown->button), *c.button);
    } else {
      EXPECT_TRUE(g.button_rect.empty());
    }
    seen.push_back(p.rgba);
  }
  // Every stage's card reads differently.
  for (std::size_t i = 0; i < seen.size(); ++i)
    for (std::size_t j = i + 1; j < seen.size(); ++j) EXPECT_NE(seen[i], seen[j]) << cases[i].name << " " << cases[j].name;
}

TEST_F(CardPictures, TwoQuestionsAtTheFirstRunShareOneCardWithoutAButton) {
  CardPage page;
  const Ask asks[] = {Ask::system_audio_recording, Ask::camera};
  page.guide.before(asks);
  page.records = {status(PermissionKind::camera, "not_yet"), status(PermissionKind::system_audio_recording, "not_yet")};
  const Picture both = draw(page, "first-run-two-questions");
  ASSERT_FALSE(both.rgba.empty());
  const auto shown = page.guide.shown(page.records, Hearing::none, 0);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->heading, "Your computer's questions");
  EXPECT_TRUE(page.guide.button_rect.empty());
  const kit::Palette palette;
  EXPECT_EQ(both.at(page.guide.card_rect.min.x + 8, page.guide.card_rect.centre().y), of(palette.surface));
  // Its sentence names both things over more lines than one question's card.
  const float two = page.guide.card_rect.height();
  CardPage one;
  one.guide.before(std::span<const Ask>(asks, 1));
  one.records = page.records;
  draw(one, "first-run-one-question");
  EXPECT_GE(two, one.guide.card_rect.height());
}

}  // namespace
}  // namespace zelmor::gui::guide_card
