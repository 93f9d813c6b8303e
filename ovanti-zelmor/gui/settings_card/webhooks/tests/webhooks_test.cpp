/*
 * Checks the webhooks page, first the words it builds from settings and status, then the page
 * itself drawn frame by frame in a headless toolkit. The fake service keeps the settings in memory
 * and makes changes with the same applied() as the program, so a click can be followed from the
 * page through the service and back into the next frame. The tests aim at the rectangles the page
 * recorded when it was last drawn, so a frame has to run before a click.
 */
#include "ovanti-zelmor/gui/settings_card/webhooks/webhooks.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <optional>

#include "ovanti-zelmor/gui/widgets/card/draw.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tests/headless.hpp"

namespace zelmor::gui::webhooks {
namespace {

const std::vector<std::string> all{"app.started", "jam.started", "jam.ended"};

TEST(WebhookWords, DestinationStatusAndTheSecretsHint) {
  // The URL is trimmed before it is judged, so two spaces count as none. A missing secret warns
  // while the webhooks are on and stays quiet while they are off, and with a URL of one's own the
  // linked member plays no part.
  struct Case {
    Settings s;
    std::optional<std::string> member;
    card::Words words;
  } cases[] = {
      {{true, " https://my.example/in ", "", all}, std::nullopt,
       {"your own receiver, https://my.example/in · it has no secret, so no event goes there", true}},
      {{false, "https://my.example/in", "", all}, std::nullopt,
       {"your own receiver, https://my.example/in · it has no secret, so no event goes there", false}},
      {{true, "https://my.example/in", "s3cret", all}, "ada",
       {"your own receiver, https://my.example/in · signed with your secret", false}},
      {{true, "", "", all}, "ada",
       {"the zelmor service · signed as this zelmor, linked to Discord as ada", false}},
      {{true, "  ", "", all}, std::nullopt,
       {"the zelmor service · this zelmor isn’t linked to Discord, so no event goes yet", true}},
  };
  for (const auto& c : cases) EXPECT_EQ(destination_words(c.s, c.member), c.words) << c.words.text;

  EXPECT_EQ(status_words({false, "", "", all}, {}), (card::Words{"off · nothing is sent", false}));
  // The counts add up over the targets: 3 + 2 sent and 1 + 0 given up. The error comes from the
  // second target, as the first has none.
  const Status busy{{{3, 1, std::nullopt}, {2, 0, "503 from my.example"}}, 4};
  EXPECT_EQ(status_words({true, "", "", all}, busy),
            (card::Words{"on · 5 sent since zelmor started · 4 waiting · 1 given up · \nlast try: 503 from my.example",
                         true}));
  // "other" is not an event the page offers, so the list counts as having none picked.
  EXPECT_EQ(status_words({true, "", "", {"other"}}, {}),
            (card::Words{"on · 0 sent since zelmor started · no event picked, so nothing goes", false}));

  EXPECT_EQ(secret_hint(""), "not set");
  // Eleven characters are still too few for a hint and twelve are enough. The thirteen "é" below
  // take 26 bytes, which shows that characters are counted and none is cut in half.
  EXPECT_EQ(secret_hint("elevenchars"), "set");
  EXPECT_EQ(secret_hint("twelve chars"), "set · ends …hars");
  EXPECT_EQ(secret_hint("ééééééééééééé"), "set · ends …éééé");
}

// The service as the page reaches it, kept in memory.
struct FakeService : Service {
  Settings kept{true, "", "", all};
  std::optional<std::string> refuse;
  std::vector<Change> changes;
  Settings settings() override { return kept; }
  std::optional<std::string> change(const Change& c) override {
    // Recorded before the refusal, so a test can see what the page asked for even when nothing was
    // kept.
    changes.push_back(c);
    if (refuse) return refuse;
    kept = applied(kept, c);
    return std::nullopt;
  }
  std::optional<std::string> member() override { return std::nullopt; }
  void refresh_link() override {}
  Status status() override { return {}; }
};

class WebhookFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    headless_.emplace(ImVec2(800, 440));
    // Must be the index that frame() sets in KeysDown, or Enter would not reach the fields.
    ImGui::GetIO().KeyMap[ImGuiKey_Enter] = 257;
  }
  void TearDown() override { headless_.reset(); }
  bool frame(ImVec2 mouse = {-100, -100}, bool down = false, bool enter = false, const char* typed = nullptr) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    io.KeysDown[257] = enter;
    if (typed != nullptr) io.AddInputCharactersUTF8(typed);
    ImGui::NewFrame();
    bool link = false;
    card::draw::area("t", {{0, 0}, {792, 432}}, [&] { link = page.ui({{0, 0}, {792, 432}}, card::Theme{}); });
    ImGui::Render();
    return link;
  }
  // Hover, press and release each take a frame. The link may be reported in any of them, so the
  // answers are joined.
  bool click(Rect rect) {
    const ImVec2 at(rect.centre().x, rect.centre().y);
    bool link = frame(at);
    link = frame(at, true) || link;
    return frame(at) || link;
  }
  void type_into(Rect rect, const char* text) {
    click(rect);
    // The text arrives a frame after the click, when the field already has the focus.
    frame({-100, -100}, false, false, text);
  }
  std::optional<kit::testing::Headless> headless_;
  Page page;
};

TEST_F(WebhookFrames, WithoutTheServiceOnlyTheLineShows) {
  EXPECT_FALSE(frame());
  EXPECT_TRUE(page.rects.on.empty());
  EXPECT_TRUE(page.rects.events.empty());
}

TEST_F(WebhookFrames, EventsFieldsAndTheRefusedChange) {
  auto service = std::make_shared<FakeService>();
  page.service = service;
  frame();
  // "Link…" while nothing is linked and no URL is set.
  EXPECT_TRUE(click(page.rects.link));
  ASSERT_EQ(page.rects.events.size(), 3U);
  click(page.rects.events[1].second);
  // Switching an event off takes its name out and leaves the others in their order.
  EXPECT_EQ(service->kept.events, (std::vector<std::string>{"app.started", "jam.ended"}));
  click(page.rects.fold);
  ASSERT_TRUE(page.unfolded);
  frame();
  // A secret typed and left without Enter changes nothing and stays a draft.
  type_into(page.rects.secret, "hush-hush");
  click(page.rects.url);
  EXPECT_EQ(page.secret_draft, "hush-hush");
  EXPECT_EQ(service->kept.secret, "");
  // With Enter it is kept, and the draft emptied.
  click(page.rects.secret);
  frame({-100, -100}, false, true);
  EXPECT_EQ(service->kept.secret, "hush-hush");
  EXPECT_EQ(page.secret_draft, "");
  // A URL the service refuses says so, and the setting stays.
  service->refuse = "can't write hooks.toml: read-only";
  type_into(page.rects.url, " https://my.example/in ");
  frame({-100, -100}, false, true);
  EXPECT_EQ(service->changes.back(), Change(SetUrl{"https://my.example/in"}));
  EXPECT_EQ(page.error, "\nnot kept: can't write hooks.toml: read-only");
  EXPECT_EQ(service->kept.url, "");
  service->refuse.reset();
  click(page.rects.on);
  EXPECT_FALSE(service->kept.enabled);
  EXPECT_FALSE(page.error);
}

}  // namespace
}  // namespace zelmor::gui::webhooks
