// The window's files as the application object uses them: the page
// settings it starts from, the restart and what the next start resumes.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "ovanti-zelmor/gui/application/app/app.hpp"
#include "ovanti-zelmor/gui/application/app/tests/recording.hpp"

namespace zelmor::gui::app {
namespace {

using testing::Recording;
namespace za = zelmor_api;
namespace fs = std::filesystem;

// Runs a ZelmorUi against a recording API and a temporary directory, to check the two files the
// window reads and writes: the resume a restart leaves behind and the window's own page settings.
// The constructor only makes the directory, so a test calls make() before it touches ui. A restart
// is then steered from two sides: hook() decides what the reopening answers, and api->failing
// makes a named call fail. Results are read from the recorded calls, the queued app ops and the
// text of the files. The destructor removes the directory with whatever the test left in it.
struct Kept : ::testing::Test {
  std::shared_ptr<Recording> api = std::make_shared<Recording>();
  std::unique_ptr<ZelmorUi> ui;
  fs::path root;
  int hook_calls = 0;
  Kept() {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/zelmor-app-kept-XXXXXX";
    root = mkdtemp(name);
  }
  ~Kept() override { fs::remove_all(root); }
  // The state answer is set before the window is built, and the calls recorded up to then are
  // cleared, so asked() sees only what the test itself causes. Calling it again replaces the
  // window but keeps the same api.
  void make(za::layers::LayerOrigin origin = za::layers::LayerOrigin::shipped, bool autosave = false) {
    za::state::HubState state;
    state.layers.vibe.origin = origin;
    state.layers.vibe.autosave = autosave;
    api->answer_with("get_state", state);
    ui = std::make_unique<ZelmorUi>(api, std::make_shared<za::ring::Rings>(za::ring::rings().second));
    api->clear();
  }
  // hook({}) is a value-initialised expected, so it means success; pass std::unexpected for a
  // reopening that fails.
  void hook(std::expected<void, std::string> answer) {
    ui->set_restart_hook([this, answer] {
      ++hook_calls;
      return answer;
    });
  }
  bool quit_queued() {
    for (const auto& op : ui->app_ops())
      if (std::holds_alternative<shell::Quit>(op)) return true;
    return false;
  }
  bool asked(const std::string& op) const {
    const auto ops = api->ops();
    return std::find(ops.begin(), ops.end(), op) != ops.end();
  }
  // The stream is a temporary that closes at the end of its statement, so the text is on disk
  // before the path is handed on. An existing file is replaced.
  fs::path put(const std::string& name, std::string_view text) {
    std::ofstream(root / name) << text;
    return root / name;
  }
  // A file that can't be opened reads as an empty string, so a missing file shows up as a failed
  // comparison.
  static std::string slurp(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(Kept, ARestartKeepsWhereTheUserWasThenQuits) {
  make();
  // No file is there yet, so nothing is resumed; the call only tells the restart where to write.
  ui->resume_at(root / "resume.toml");
  ui->page().tab = Tab::video;
  ui->settings().open = true;
  ui->settings().page = settings::Page::setup;
  ui->guide().show(op::Ask::camera, std::nullopt);
  hook({});
  ASSERT_TRUE(ui->restart());
  EXPECT_EQ(hook_calls, 1);
  EXPECT_TRUE(asked("create_user_config"));
  EXPECT_TRUE(quit_queued());
  EXPECT_EQ(slurp(root / "resume.toml"), "tab = \"Video\"\nsetup = true\nguide = [\"camera\"]\n");

  ui->settings().page = settings::Page::discord;  // open on another page
  ASSERT_TRUE(ui->restart());
  // The settings are still open here, so setup = true stands for the setup page in particular, not
  // for open settings.
  EXPECT_EQ(kept::read_resume(root / "resume.toml")->setup, false);
}

TEST_F(Kept, ARestartThatCannotGoOnSaysWhyAndKeepsRunning) {
  make();
  // No hook: nothing kept, nothing quits.
  auto answered = ui->restart();
  ASSERT_FALSE(answered);
  EXPECT_EQ(answered.error().message, "this window can't restart zelmor: quit and open it again");
  EXPECT_FALSE(asked("create_user_config"));

  // No resume_at() has run in this test yet: the restart gets as far as the hook without a place
  // for its resume.
  hook(std::unexpected("No such file or directory"));
  answered = ui->restart();
  ASSERT_FALSE(answered);
  EXPECT_EQ(answered.error().kind, ovanti_api::ApiErrorKind::failed);
  EXPECT_EQ(answered.error().message, "can't reopen zelmor: No such file or directory");
  EXPECT_FALSE(quit_queued());

  // Settings that cannot be kept: the resume is written, the hook not called.
  hook_calls = 0;
  hook({});
  ui->resume_at(root / "resume.toml");
  api->failing["create_user_config"] = "the disk is full";
  answered = ui->restart();
  ASSERT_FALSE(answered);
  EXPECT_EQ(answered.error().message, "can't keep your settings before restarting: the disk is full");
  EXPECT_EQ(hook_calls, 0);
  EXPECT_FALSE(quit_queued());
  EXPECT_TRUE(kept::read_resume(root / "resume.toml"));
}

TEST_F(Kept, SettingsAreKeptOnlyForAShippedSetupWithoutAutosave) {
  const struct {
    za::layers::LayerOrigin origin;
    bool autosave, made;
  } cases[] = {
      {za::layers::LayerOrigin::shipped, false, true},
      {za::layers::LayerOrigin::shipped, true, false},
      {za::layers::LayerOrigin::file, false, false},
  };
  for (const auto& c : cases) {
    make(c.origin, c.autosave);
    // The answer tests false in all three cases, whether the call was made or not, so only the
    // recorded call tells them apart.
    EXPECT_FALSE(ui->keep_settings());
    EXPECT_EQ(asked("create_user_config"), c.made) << static_cast<int>(c.origin) << c.autosave;
  }
}

TEST_F(Kept, TheResumeIsUsedOnceAndOnlyWithATabItNames) {
  make();
  const struct {
    const char* text;
    Tab tab;
    bool setup;
  } cases[] = {
      {"tab = \"Video\"\nsetup = true\nguide = [\"camera\", \"camera\"]\n", Tab::video, true},
      {"tab = \"video\"\n", Tab::mix, false},
      {"setup = true\n", Tab::mix, false},  // no tab: no resume at all
  };
  for (const auto& c : cases) {
    // Page, settings and guide are reset each round; otherwise the Video tab and open settings of
    // the first case would still be there in the two that expect nothing resumed.
    ui->page().tab = Tab::mix;
    ui->settings() = Settings{};
    ui->guide().cards.clear();
    const auto path = put("resume.toml", c.text);
    ui->resume_at(path);
    EXPECT_EQ(ui->page().tab, c.tab) << c.text;
    EXPECT_EQ(ui->settings().open, c.setup) << c.text;
  }
  ui->page().tab = Tab::mix;
  // The same guide card named twice is shown once, and reading the resume removes the file.
  ui->resume_at(put("resume.toml", "tab = \"Video\"\nguide = [\"camera\", \"camera\"]\n"));
  EXPECT_EQ(ui->guide().cards.size(), 1u);
  EXPECT_FALSE(fs::exists(root / "resume.toml"));
  ui->page().tab = Tab::mix;
  ui->resume_at(root / "resume.toml");  // the second start finds nothing
  EXPECT_EQ(ui->page().tab, Tab::mix);
}

TEST_F(Kept, PageSettingsStartFromTheWindowFileAndAreSavedBack) {
  make();
  const struct {
    const char* text;
    std::optional<float> panel;
    const char* mix;
    bool messages;
  } cases[] = {
      {"panel = 300.0\nalign_mix = \"stage\"\nmessages = true\n", 300.0f, "stage", true},
      {"panel = 0.0\nalign_mix = \"\"\n", std::nullopt, "main", false},
      {"panel = -4.0\n", std::nullopt, "main", false},
      {"panel = nan\n", std::nullopt, "main", false},
      {"panel = [\n", std::nullopt, "main", false},
  };
  for (const auto& c : cases) {
    // One window takes all five files in turn, so falling back must also overwrite: the second
    // case has to undo the 300, "stage" and messages tab of the first. Zero, negative and NaN
    // widths count as none, and a file that doesn't parse gives the defaults throughout.
    ui->keep_window_settings_at(put("window.toml", c.text));
    EXPECT_EQ(ui->page().panel_width, c.panel) << c.text;
    EXPECT_EQ(ui->page().align_mix, c.mix) << c.text;
    EXPECT_EQ(ui->messages_tab(), c.messages) << c.text;
  }
  ASSERT_TRUE(ui->send(op::SetPanelWidth{280.4f}));
  ASSERT_TRUE(ui->send(op::SetAlignMix{std::nullopt}));
  ASSERT_TRUE(ui->send(op::SetMessagesTab{true}));
  // The width 280.4 is written as the whole number 280.0, and an align mix of nullopt leaves its
  // line out.
  EXPECT_EQ(slurp(root / "window.toml"), "messages = true\npanel = 280.0\n");

  // Hiding the tab while it shows goes back to Mix and empties its list.
  const zelmor_api::frames::OscFrame heard{.address = "/drums/kick", .t_us = 5, .key = {}, .value = 1};
  ui->page().messages.ingest(std::span(&heard, 1));
  ui->page().tab = Tab::messages;
  ASSERT_FALSE(ui->page().messages.recent.empty());
  ASSERT_TRUE(ui->send(op::SetMessagesTab{false}));
  EXPECT_EQ(ui->page().tab, Tab::mix);
  EXPECT_TRUE(ui->page().messages.recent.empty());
  EXPECT_TRUE(ui->page().messages.seen.empty());
}

}  // namespace
}  // namespace zelmor::gui::app
