// The kit on a toolkit context of its own, without a screen: fonts built
// into the atlas, frames driven with injected input.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <fstream>

#include "ovanti-base/json.hpp"

#include "ovanti-zelmor/gui/widgets/kit/gain_row.hpp"
#include "ovanti-zelmor/gui/widgets/kit/icons.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/line_edit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/paint.hpp"
#include "ovanti-zelmor/gui/widgets/kit/rename_field.hpp"
#include "ovanti-zelmor/gui/widgets/kit/wave.hpp"
#include "ovanti-zelmor/gui/widgets/kit/widgets.hpp"
#include "platform/desktop/open.hpp"
#include "zelmor-api/taper/taper.hpp"

namespace kit = zelmor::gui::kit;
using kit::Type;

namespace {

class KitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800, 600);
    io.DeltaTime = 1.0F / 60.0F;
    kit::install(kit::typeface::definitions(true), kit::Palette{});
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
  }
  void TearDown() override {
    kit::forget(context_);
    ImGui::DestroyContext(context_);
  }
  // One frame with the pointer at `mouse`, the left button as `down`.
  template <class F>
  void frame(ImVec2 mouse, bool down, F&& draw, bool shift = false, const char* typed = nullptr) {
    ImGuiIO& io = ImGui::GetIO();
    if (typed != nullptr) kit::typing::type(typed);
    kit::typing::deliver(io);
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    io.KeyShift = shift;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(800, 600));
    ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::SetCursorScreenPos(ImVec2(100, 100));
    draw();
    ImGui::End();
    ImGui::Render();
    kit::marks::end_frame(true);
  }
  ImGuiContext* context_ = nullptr;
};

TEST_F(KitTest, CaptionsUpperCaseFullyAndSpaceEachCharacter) {
  EXPECT_EQ(kit::upper("Straße"), "STRASSE");
  EXPECT_EQ(kit::typeface::shown(Type::Caption, "Goes to"), "GOES TO");
  EXPECT_EQ(kit::typeface::shown(Type::Body, "Goes to"), "Goes to");
  // The caption's width is the medium face's advances plus 1.4 a character.
  ImFont* f = kit::typeface::imfont(Type::Caption);
  float plain = 0;
  for (char c : std::string("SS")) plain += f->FindGlyph(static_cast<ImWchar>(c))->AdvanceX;
  EXPECT_NEAR(kit::typeface::width(Type::Caption, "ß"), plain + 2 * 1.4F, 1e-4);
  EXPECT_EQ(kit::typeface::width(Type::Body, ""), 0);
}

TEST_F(KitTest, EveryRoleHasItsOwnFaceAndTheTextsGlyphs) {
  for (int t = 0; t < kit::kTypes; ++t) {
    ImFont* f = kit::typeface::imfont(static_cast<Type>(t));
    ASSERT_NE(f, nullptr);
    EXPECT_FLOAT_EQ(f->FontSize, kit::typeface::font(static_cast<Type>(t)).size);
    // Punctuation, signs and Latin Extended-A, from the face or its fallback.
    for (ImWchar c : {0x00B7, 0x2212, 0x221E, 0x2026, 0x00D7, 0x00F7, 0x0394, 0x03A3, 0x2713, 0x2318, 0x2325,
                      0x2192, 0x0151, 0x00E9})
      EXPECT_NE(f->FindGlyphNoFallback(c), nullptr) << "role " << t << " lacks U+" << std::hex << c;
  }
}

TEST_F(KitTest, AnchorsPlaceTheRectangle) {
  const kit::Point at{200, 100};
  const float w = kit::typeface::width(Type::Body, "Outputs");
  const auto br = kit::typeface::text(nullptr, {2, 2}, Type::Body, "Outputs", at, {});
  EXPECT_EQ(br.max, at);
  const auto cc = kit::typeface::text(nullptr, {1, 1}, Type::Body, "Outputs", at, {});
  EXPECT_FLOAT_EQ(cc.centre().x, at.x);
  EXPECT_FLOAT_EQ(cc.centre().y, at.y);
  EXPECT_FLOAT_EQ(cc.width(), w);
  const auto empty = kit::typeface::text(nullptr, {1, 1}, Type::Body, "", at, {});
  EXPECT_EQ(empty.width(), 0);
  EXPECT_FLOAT_EQ(empty.min.x, at.x);
  // Out of range alignments are right and centre.
  const auto odd = kit::typeface::text(nullptr, {7, 9}, Type::Body, "Outputs", at, {});
  EXPECT_EQ(odd.max.x, at.x);
  EXPECT_FLOAT_EQ(odd.centre().y, at.y);
}

TEST_F(KitTest, FittingCutsWithAnEllipsis) {
  const std::string text = "Your music, moving pictures";
  const auto whole = kit::typeface::fit(Type::Body, text, 1000);
  EXPECT_FALSE(whole.cut);
  EXPECT_EQ(whole.text, text);
  const float half = kit::typeface::width(Type::Body, text) / 2;
  const auto cut = kit::typeface::fit(Type::Body, text, half);
  EXPECT_TRUE(cut.cut);
  EXPECT_TRUE(cut.text.ends_with("…"));
  EXPECT_LE(kit::typeface::width(Type::Body, cut.text), half);
  EXPECT_TRUE(kit::typeface::fit(Type::Body, text, 0).cut);
  const auto rows = kit::typeface::wrap(Type::Small, text + " " + text + " " + text, 120, 2);
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_TRUE(rows[1].ends_with("…"));
  // By words: no word is split unless it alone is wider than a row.
  const float two = kit::typeface::width(Type::Small, "Double-click to");
  EXPECT_EQ(kit::typeface::wrap_words(Type::Small, "Double-click to rename it", two),
            (std::vector<std::string>{"Double-click to", "rename it"}));
  const auto long_word = kit::typeface::wrap_words(Type::Small, "a Supercalifragilistic b", two / 3);
  ASSERT_GE(long_word.size(), 3U);
  EXPECT_EQ(long_word.front(), "a");
  EXPECT_EQ(long_word.back(), "b");
  for (const auto& row : long_word) EXPECT_LE(kit::typeface::width(Type::Small, row), two / 3 + 0.01F) << row;
  // With a limit on rows the last one is cut where the text goes on.
  EXPECT_EQ(kit::typeface::wrap_words(Type::Small, "Double-click to rename it", two, 2),
            (std::vector<std::string>{"Double-click to", "rename it"}));
  const auto one = kit::typeface::wrap_words(Type::Small, "Double-click to rename it", two, 1);
  ASSERT_EQ(one.size(), 1U);
  EXPECT_TRUE(one[0].starts_with("Double-click") && one[0].ends_with("…")) << one[0];
  EXPECT_LE(kit::typeface::width(Type::Small, one[0]), two + 0.01F);
}

TEST_F(KitTest, PaletteDressesTheToolkit) {
  EXPECT_EQ(kit::selection_fill(kit::Palette{}.accent), (kit::Rgba{51, 67, 69, 89}));
  EXPECT_EQ(kit::selection_fill({10, 10, 10, 0}), (kit::Rgba{0, 0, 0, 0}));
  EXPECT_EQ(kit::hovered(kit::Palette{}.wash), (kit::Rgba{24, 24, 24, 24}));
  EXPECT_EQ(kit::hovered({250, 1, 2, 255}), (kit::Rgba{255, 11, 12, 255}));
  const ImVec4 link = ImGui::GetStyle().Colors[ImGuiCol_NavHighlight];
  EXPECT_NEAR(link.x * 255, 0x92, 0.5);
  kit::Palette other;
  other.accent = {1, 2, 3, 255};
  other.install();
  EXPECT_EQ(kit::Palette::installed().accent, other.accent);
  kit::Palette{}.install();
  EXPECT_EQ(kit::Palette::installed(), kit::Palette{});
}

TEST(KitWords, DecibelsAndRates) {
  struct Case {
    float value;
    const char* db;
    const char* gain;
  };
  for (const Case& c : {Case{1.0F, "0.0", "0 dB"}, Case{0.0F, "−∞", "−∞ dB"}, Case{2.0F, "+6.0", "+6.0 dB"},
                        Case{0.25F, "−12.0", "−12.0 dB"}, Case{NAN, "−∞", "−∞ dB"}, Case{-1.0F, "−∞", "−∞ dB"}}) {
    EXPECT_EQ(kit::fader::db_words(c.value), c.db) << c.value;
    EXPECT_EQ(kit::meter::gain_words(c.value), c.gain) << c.value;
  }
  struct Rate {
    float value;
    const char* words;
  };
  for (const Rate& r : {Rate{0.04F, "0/s"}, Rate{0.5F, "0.5/s"}, Rate{0.95F, "1/s"}, Rate{INFINITY, "0/s"},
                        Rate{NAN, "0/s"}, Rate{12.2F, "12/s"}, Rate{0.3F, "0.3/s"}})
    EXPECT_EQ(kit::meter::rate_words(r.value), r.words) << r.value;
}

// A frame's interaction for the gesture logic.
kit::meter::Input input(float x, bool dragging, bool clicked = false, bool fine = false,
                        std::optional<float> press_x = std::nullopt) {
  kit::meter::Input in;
  in.x = x;
  in.dragging = dragging;
  in.clicked = clicked;
  in.fine = fine;
  in.press_x = press_x;
  return in;
}

TEST(KitGestures, GainControl) {
  using zelmor_api::taper::gain_at;
  using zelmor_api::taper::gain_frac;
  std::optional<kit::meter::Held> held = kit::meter::Held{};
  // Double click: exactly 0 dB, whatever the first click did.
  kit::meter::Input dbl = input(10, false, true);
  dbl.double_clicked = true;
  auto m = kit::meter::gain_control(dbl, held, 0, 100, 0.3F);
  EXPECT_TRUE(m.changed);
  EXPECT_EQ(m.gain, 1.0F);
  EXPECT_FALSE(held);
  // Coarse: the knob jumps under the pointer.
  m = kit::meter::gain_control(input(90, true), held, 0, 100, 1.0F);
  EXPECT_FLOAT_EQ(m.gain, gain_at(0.9F));
  ASSERT_TRUE(held);
  // Fine from the start: a tenth as fast, from where the knob was.
  held.reset();
  m = kit::meter::gain_control(input(60, true, false, true, 40), held, 0, 100, 1.0F);
  EXPECT_NEAR(held->frac, gain_frac(1.0F) + 0.02F, 1e-5);
  // Letting Shift go keeps the knob at its distance from the pointer.
  const float offset = held->offset;
  m = kit::meter::gain_control(input(70, true), held, 0, 100, m.gain);
  EXPECT_NEAR(held->frac, 0.7F + offset, 1e-5);
  // Clicks 5 points outside the track: silence and +6 dB.
  held.reset();
  EXPECT_EQ(kit::meter::gain_control(input(-5, false, true), held, 0, 100, 1.0F).gain, 0.0F);
  EXPECT_NEAR(kit::meter::gain_control(input(105, false, true), held, 0, 100, 1.0F).gain, 2.0F, 0.01F);
  // Nothing happened: nothing changes, even from NaN.
  EXPECT_FALSE(kit::meter::gain_control(input(50, false), held, 0, 100, NAN).changed);
}

TEST_F(KitTest, FaderGesturesWithInjectedInput) {
  float gain = 0.5F;
  const auto draw = [&] { kit::fader::fader("gain", gain, std::nullopt, 220, 40); };
  // Track from 110 to 310: a press at 210 and a move is a coarse drag there.
  frame({210, 115}, false, draw);
  frame({210, 115}, true, draw);
  frame({250, 115}, true, draw);
  EXPECT_FLOAT_EQ(gain, zelmor_api::taper::gain_at(0.7F));
  // Shift mid-drag: 100 more points move the knob 10.
  frame({350, 115}, true, draw, true);
  EXPECT_NEAR(zelmor_api::taper::gain_frac(gain), 0.75F, 0.01F);
  frame({350, 115}, false, draw);
  // Double click: 0 dB, and its release moves nothing.
  frame({150, 115}, true, draw);
  frame({150, 115}, false, draw);
  frame({150, 115}, true, draw);
  EXPECT_EQ(gain, 1.0F);
  frame({150, 115}, false, draw);
  EXPECT_EQ(gain, 1.0F);
  // A gain past +6 dB stays what it is until moved.
  gain = 8.0F;
  frame({600, 500}, false, draw);
  EXPECT_EQ(gain, 8.0F);
}

TEST_F(KitTest, MarksFileHoldsTheFramesControlsAndTexts) {
  const auto path = std::filesystem::temp_directory_path() / ("kit-marks-" + std::to_string(::getpid()));
  std::filesystem::remove(path);
  ::setenv("ZELMOR_UI_MARKS", path.c_str(), 1);
  bool on = false;
  frame({0, 0}, false, [&] {
    kit::button::button(kit::ButtonKind::Filled, "Add", false);
    kit::button::toggle("limiter", on);
    kit::typeface::text(ImGui::GetWindowDrawList(), {}, Type::Caption, "Goes to", {10, 20}, {});
  });
  ::unsetenv("ZELMOR_UI_MARKS");
  std::ifstream in(path);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  const auto j = nlohmann::json::parse(line);
  ASSERT_EQ(j["inspector-marks"].size(), 2U);
  EXPECT_EQ(j["inspector-marks"][0]["id"], "Add");
  EXPECT_EQ(j["inspector-marks"][0]["rect"][0], 100);
  EXPECT_EQ(j["inspector-marks"][1]["id"], "limiter");
  bool caption = false;
  for (const auto& t : j["texts"]) caption = caption || t["text"] == "GOES TO";
  EXPECT_TRUE(caption);
  std::filesystem::remove(path);
}

TEST(KitIcons, RasterisedAtTheirPixelSize) {
  EXPECT_EQ(kit::kind::pixels(0.2F, 1), 1U);
  EXPECT_EQ(kit::kind::pixels(18, 2), 36U);
  EXPECT_EQ(kit::kind::pixels(14, 2), 28U);
  EXPECT_EQ(kit::kind::pixels(NAN, 1), 1U);
  for (int k = 0; k < 20; ++k) {
    const auto image = kit::kind::raster(static_cast<kit::kind::Kind>(k), 36);
    ASSERT_TRUE(image) << k << ": " << image.error().to_string();
    ASSERT_EQ(image->rgba.size(), 36U * 36U * 4U);
    // White line art: every drawn pixel is white, some are drawn, the
    // corners are not.
    int drawn = 0;
    for (std::size_t i = 0; i < image->rgba.size(); i += 4) {
      if (image->rgba[i + 3] == 0) continue;
      ++drawn;
      EXPECT_GE(image->rgba[i], 250) << k;
    }
    EXPECT_GT(drawn, 30) << k;
    EXPECT_EQ(image->rgba[3], 0) << k;
  }
  EXPECT_EQ(kit::kind::raster(kit::kind::Kind::Mic, 0).error().message(), "bad size");
}

TEST(KitRename, FollowTable) {
  struct Case {
    std::vector<std::string> after;
    const char* remembered;
  };
  const std::vector<std::string> before{"A", "B"};
  for (const Case& c : {Case{{"A", "C"}, "C"}, Case{{"B", "A"}, "B"}, Case{{"A", "C", "D"}, "B"}, Case{{"A", "A"}, "B"}}) {
    std::string name = "B";
    zelmor::gui::rename::follow(name, before, c.after);
    EXPECT_EQ(name, c.remembered);
  }
}

TEST_F(KitTest, RenameFieldCommitsATrimmedNewName) {
  namespace rename = zelmor::gui::rename;
  const rename::Target mic = rename::target::Input{"mic"};
  std::optional<rename::Renaming> renaming = rename::Renaming::start(mic, 0, "mic");
  std::optional<zelmor::gui::op::Op> edit;
  const auto draw = [&] {
    if (auto e = rename::field({{100, 100}, {300, 120}}, renaming, mic, 0, Type::Strong, kit::Palette{})) edit = e;
    // The same item's header is not a field.
    EXPECT_FALSE(rename::field({{100, 200}, {300, 220}}, renaming, mic, 1, Type::Heading, kit::Palette{}));
  };
  frame({0, 0}, false, draw);
  frame({0, 0}, false, draw);
  ASSERT_TRUE(renaming);
  EXPECT_TRUE(renaming->started);
  // Typing replaces the selected name.
  frame({0, 0}, false, draw, false, "  é·ß−x ");
  frame({0, 0}, false, draw);
  ASSERT_TRUE(renaming);
  EXPECT_EQ(renaming->text, "  é·ß−x ");
  // A click elsewhere ends it with the trimmed name.
  frame({700, 500}, true, draw);
  frame({700, 500}, false, draw);
  EXPECT_FALSE(renaming);
  ASSERT_TRUE(edit);
  EXPECT_EQ(*edit, zelmor::gui::op::Op(zelmor::gui::op::Rename{mic, "é·ß−x"}));

  // Left at once, or with only blanks: no edit.
  for (const char* typed : {static_cast<const char*>(nullptr), "   "}) {
    edit.reset();
    renaming = rename::Renaming::start(mic, 0, "mic");
    frame({0, 0}, false, draw);
    frame({0, 0}, false, draw, false, typed);
    frame({700, 500}, true, draw);
    frame({700, 500}, false, draw);
    EXPECT_FALSE(renaming);
    EXPECT_FALSE(edit);
  }
}

TEST(KitTyping, FieldTextsComeBackWhole) {
  namespace typing = kit::typing;
  const std::string guitar = "\xf0\x9f\x8e\xb8";
  for (const std::string& text : {std::string(), std::string("plain"), "bass" + guitar + "\xc3\xa9",
                                 std::string("\xee\x80\x80 private use"), guitar + guitar + "\xf0\x9f\xa5\x81"}) {
    const std::string field = typing::to_field(text);
    // The toolkit sees nothing beyond its 16 bits...
    EXPECT_EQ(field.find('\xf0'), std::string::npos) << text;
    // ...and the text comes back as it was.
    EXPECT_EQ(typing::from_field(field), text);
  }
  EXPECT_EQ(typing::to_field(guitar), typing::to_field(guitar));
  EXPECT_EQ(typing::from_field(std::string("ab\0cd", 5)), "ab");
}

// A character no face has is drawn as a box, never as "?".
TEST_F(KitTest, MissingCharactersAreBoxes) {
  for (const Type t : {Type::Body, Type::Mono, Type::Title}) {
    const ImFont* f = kit::typeface::imfont(t);
    ASSERT_NE(f, nullptr);
    const ImFontGlyph* missing = f->FindGlyph(static_cast<ImWchar>(0xE5E5));
    ASSERT_NE(missing, nullptr);
    EXPECT_NE(missing->Codepoint, static_cast<unsigned>('?'));
    EXPECT_TRUE(missing->Visible);
    EXPECT_GT(f->GetCharAdvance(static_cast<ImWchar>(0xE5E5)), 0);
  }
}

// A character the faces lack, once drawn, is drawn from a face the system
// has for it, looked up once; one beyond the toolkit's 16 bits stays a box.
TEST_F(KitTest, CharactersTheFacesLackComeFromTheSystemsFaces) {
  const auto zhe = static_cast<ImWchar>(0x0416);
  ASSERT_EQ(kit::typeface::imfont(Type::Body)->FindGlyphNoFallback(zhe), nullptr);
  frame({0, 0}, false, [] {
    kit::typeface::text(ImGui::GetWindowDrawList(), {0, 0}, Type::Body, "\xd0\x96uk \xf0\x9f\x8e\xb8", {100, 100},
                        kit::Palette{}.ink);
  });
  if (!kit::lend_faces()) GTEST_SKIP() << "no face of this system has U+0416";
  const ImFont* body = kit::typeface::imfont(Type::Body);
  const ImFontGlyph* lent = body->FindGlyphNoFallback(zhe);
  ASSERT_NE(lent, nullptr);
  EXPECT_TRUE(lent->Visible);
  // The emoji, which the toolkit reads as U+FFFD, stays the box.
  EXPECT_EQ(body->FindGlyph(static_cast<ImWchar>(0xFFFD)), body->FindGlyph(static_cast<ImWchar>(0xE5E5)));
  EXPECT_NE(body->FindGlyph(static_cast<ImWchar>(0xE5E5))->Codepoint, static_cast<unsigned>('?'));
  frame({0, 0}, false, [] {
    kit::typeface::text(ImGui::GetWindowDrawList(), {0, 0}, Type::Body, "\xd0\x96", {100, 100}, kit::Palette{}.ink);
  });
  EXPECT_FALSE(kit::lend_faces());
}

// What a field ends with is what was typed, byte for byte, however it came:
// a long name a few characters a frame over a selected one, characters
// beyond the 16-bit plane, a pasted-over shorter text.
TEST_F(KitTest, TextFieldKeepsWhatWasTypedWhole) {
  namespace rename = zelmor::gui::rename;
  const rename::Target mic = rename::target::Input{"mic"};
  struct Case {
    std::string was;
    std::vector<std::string> typed;  // one piece a frame
    std::string kept;
  };
  std::string long_name;
  std::vector<std::string> long_pieces;
  for (int i = 0; i < 100; ++i) long_pieces.push_back("abcde");
  for (const auto& piece : long_pieces) long_name += piece;
  const std::vector<Case> cases{
      {"mic", long_pieces, long_name},
      {"mic", {"bass", "\xf0\x9f\x8e\xb8", "\xc3\xa9"}, "bass\xf0\x9f\x8e\xb8\xc3\xa9"},
      {"drums \xf0\x9f\xa5\x81 kit", {"\xf0\x9f\xa5\x81\xf0\x9f\x8e\xb9"}, "\xf0\x9f\xa5\x81\xf0\x9f\x8e\xb9"},
      {long_name, {"ab"}, "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kept.substr(0, 20));
    std::optional<rename::Renaming> renaming = rename::Renaming::start(mic, 0, c.was);
    std::optional<zelmor::gui::op::Op> edit;
    const auto draw = [&] {
      if (auto e = rename::field({{100, 100}, {300, 120}}, renaming, mic, 0, Type::Strong, kit::Palette{})) edit = e;
    };
    // The field asks for the keyboard and takes it, its text selected.
    frame({0, 0}, false, draw);
    frame({0, 0}, false, draw);
    for (const auto& piece : c.typed) frame({0, 0}, false, draw, false, piece.c_str());
    frame({0, 0}, false, draw);
    ASSERT_TRUE(renaming);
    EXPECT_EQ(renaming->text, c.kept);
    frame({700, 500}, true, draw);
    frame({700, 500}, false, draw);
    ASSERT_TRUE(edit);
    EXPECT_EQ(*edit, zelmor::gui::op::Op(zelmor::gui::op::Rename{mic, c.kept}));
  }
}

TEST_F(KitTest, RowsLeaveRoomForTheirRightHandPart) {
  const std::string name(200, 'n');
  kit::row::RowLayout layout;
  float name_right = 0;
  frame({0, 0}, false, [&] {
    kit::row::RowContent content;
    content.name = name;
    content.detail = "detail";
    content.button = "Open";
    layout = kit::row::paint_keeping(ImGui::GetWindowDrawList(), {{0, 0}, {400, 44}}, content, false, false, false,
                                     40, kit::Palette{});
    const auto marks = nlohmann::json::parse(kit::marks::line());
    for (const auto& t : marks["texts"])
      if (t["text"].get<std::string>().starts_with("nnn")) name_right = t["rect"][2].get<float>();
  });
  ASSERT_TRUE(layout.button);
  EXPECT_FLOAT_EQ(layout.right, layout.button->min.x - 10);
  EXPECT_LE(name_right, layout.button->min.x - 60);
  EXPECT_GT(name_right, layout.button->min.x - 80);
}

TEST_F(KitTest, FittedTextsAndTheirTips) {
  kit::Tips tips;
  frame({0, 0}, false, [&] {
    ImDrawList* d = ImGui::GetWindowDrawList();
    EXPECT_TRUE(kit::paint::fit(d, {}, "Outputs", Type::Body, {0, 0}, 0, {}).cut);
    tips.fit(d, {}, "Outputs", Type::Body, {0, 0}, 500, {});
    EXPECT_TRUE(tips.entries.empty());
    tips.fit(d, {}, "Outputs and more outputs", Type::Body, {0, 0}, 40, {});
    ASSERT_EQ(tips.entries.size(), 1U);
    EXPECT_EQ(tips.entries[0].second, "Outputs and more outputs");
    // A transparent stroke draws nothing.
    const int before = d->VtxBuffer.Size;
    kit::paint::fold_chevron(d, true, {1.5F, {0, 0, 0, 0}}, {50, 50});
    kit::paint::dropdown_chevron(d, false, {0, {255, 255, 255, 255}}, {50, 50});
    EXPECT_EQ(d->VtxBuffer.Size, before);
    kit::paint::fold_chevron(d, true, {1.5F, {255, 255, 255, 255}}, {50, 50});
    EXPECT_GT(d->VtxBuffer.Size, before);
    tips.show();
  });
}

TEST_F(KitTest, AsksAnswerOnlyByTheirButtons) {
  const kit::Rect window{{0, 0}, {800, 600}};
  kit::ask::Asked asked;
  std::string line;
  const std::string long_label = "Delete the take and every file it made";
  const auto draw = [&](std::string_view confirm) {
    return [&, confirm] {
      asked = kit::ask::ask(window, 10, "delete-take", std::string(300, 't'), "body", confirm);
      line = kit::marks::line();
    };
  };
  // A click on the backdrop outside the box: still open.
  frame({20, 20}, false, draw("Delete"));
  frame({20, 20}, true, draw("Delete"));
  frame({20, 20}, false, draw("Delete"));
  EXPECT_EQ(asked.choice, kit::ask::Choice::Open);
  EXPECT_FLOAT_EQ(asked.no.max.x, asked.yes.min.x - 10);
  const kit::Point yes = asked.yes.centre();
  frame({yes.x, yes.y}, true, draw("Delete"));
  frame({yes.x, yes.y}, false, draw("Delete"));
  EXPECT_EQ(asked.choice, kit::ask::Choice::Confirm);
  const float short_no = asked.no.min.x;
  frame({0, 0}, false, draw(long_label));
  EXPECT_LT(asked.no.min.x, short_no);
  EXPECT_FLOAT_EQ(asked.no.max.x, asked.yes.min.x - 10);
  const kit::Point no = asked.no.centre();
  frame({no.x, no.y}, true, draw(long_label));
  frame({no.x, no.y}, false, draw(long_label));
  EXPECT_EQ(asked.choice, kit::ask::Choice::Cancel);
  // The long title is cut to one line ending in "…".
  bool cut = false;
  const auto marks = nlohmann::json::parse(line);
  for (const auto& t : marks["texts"]) cut = cut || (t["text"].get<std::string>().ends_with("…") && t["text"].get<std::string>().starts_with("ttt"));
  EXPECT_TRUE(cut);
}

TEST(KitWave, RecordsFoldIntoPixelColumns) {
  namespace wave = kit::wave;
  std::array<zelmor_api::frames::WaveSlice, 8> loud{};
  for (auto& slice : loud) slice = {{-0.5F, 0.25F, 0.2F}, {-0.25F, 0.75F, 0.4F}};
  const double block = 16000.0 / 3;
  // 100 points for 100 ms: one column is 1 ms, a slice 0.67 ms.
  const wave::Window window{0, 100000, 10, 100};
  const wave::Record records[] = {{50000, &loud}};
  const auto cols = wave::fold(window, records, block, 1);
  ASSERT_EQ(cols.columns.size(), 100U);
  int marked = 0;
  for (const auto& c : cols.columns) marked += c.data ? 1 : 0;
  // Eight slices of 0.67 ms over 5.3 ms: each touches at least one column.
  EXPECT_GE(marked, 6);
  EXPECT_LE(marked, 8);
  const auto& c = cols.columns[50];
  EXPECT_TRUE(c.data);
  EXPECT_FLOAT_EQ(c.low, -0.5F);
  EXPECT_FLOAT_EQ(c.high, 0.75F);
  EXPECT_NEAR(c.rms, std::sqrt((0.04F + 0.16F) / 2), 1e-6);
  // A lane 0 points wide still has a finite column width.
  const auto none = wave::fold({0, 1000, 0, 0}, records, block, 2);
  EXPECT_TRUE(none.columns.empty());
  EXPECT_TRUE(std::isfinite(none.us_per_column));
  // A record before the window marks nothing.
  const wave::Record early[] = {{-200000, &loud}};
  marked = 0;
  for (const auto& col : wave::fold(window, early, block, 1).columns) marked += col.data ? 1 : 0;
  EXPECT_EQ(marked, 0);
}

TEST_F(KitTest, OpenSettingsOpensItsAddressOnAClickAndAnEmptyOneNothing) {
  std::vector<std::string> opened;
  const auto before = ovanti_platform::desktop::set_opener([&](const std::string& a) -> ovanti_base::Result<void> {
    opened.push_back(a);
    return {};
  });
  std::string address = "settings:privacy";
  kit::Rect r;
  std::string line;
  const auto draw = [&] {
    r = kit::button::open_settings("channel-7", {1, 1}, {300, 200}, "Camera", address, kit::Palette{});
    line = kit::marks::line();
  };
  frame({0, 0}, false, draw);
  // Centred on the point, the label's body width + 20 by 26, marked by its label.
  const float w = kit::typeface::width(Type::Body, "Open Camera settings") + 20;
  EXPECT_FLOAT_EQ(r.width(), w);
  EXPECT_FLOAT_EQ(r.min.x, 300 - w / 2);
  EXPECT_FLOAT_EQ(r.min.y, 187);
  EXPECT_EQ(nlohmann::json::parse(line)["inspector-marks"][0]["id"], "Open Camera settings");
  frame({300, 200}, true, draw);
  EXPECT_TRUE(opened.empty());
  frame({300, 200}, false, draw);
  EXPECT_EQ(opened, std::vector<std::string>{"settings:privacy"});
  // Anchored at its bottom right, and with no address a click opens nothing.
  address.clear();
  const auto corner = [&] { r = kit::button::open_settings(7U, {2, 2}, {400, 300}, "Camera", address, kit::Palette{}); };
  frame({390, 290}, false, corner);
  EXPECT_EQ(r.max, (kit::Point{400, 300}));
  frame({390, 290}, true, corner);
  frame({390, 290}, false, corner);
  EXPECT_EQ(opened.size(), 1U);
  ovanti_platform::desktop::set_opener(before);
}

TEST_F(KitTest, GainRowMakesOneGestureOfADragAndFlipsMute) {
  namespace op = zelmor::gui::op;
  float gain = 0.5F;
  bool muted = false;
  std::vector<op::Op> edits;
  std::string line;
  const auto draw = [&] {
    ImGui::SetNextItemWidth(-1);
    ImGui::BeginChild("inspector", ImVec2(334, 40));
    const std::size_t from = edits.size();
    kit::meter::gain_row("local\u00b7mic", gain, muted, edits, kit::Palette{});
    // The page's view follows its own edits.
    for (std::size_t i = from; i < edits.size(); ++i) {
      if (const auto* set = op::get_if<op::SetGain>(&edits[i])) gain = set->gain;
      if (const auto* flip = op::get_if<op::UpdateInput>(&edits[i])) muted = flip->mute.value_or(muted);
    }
    line = kit::marks::line();
    ImGui::EndChild();
  };
  frame({0, 0}, false, draw);
  std::map<std::string, std::vector<float>> at;
  const auto marks = nlohmann::json::parse(line);
  for (const auto& m : marks["inspector-marks"]) at[m["id"]] = m["rect"].get<std::vector<float>>();
  // The fader takes the width less 34, its track 10 in from each end.
  ASSERT_TRUE(at.contains("gain") && at.contains("M")) << line;
  EXPECT_FLOAT_EQ(at["gain"][0], 110);
  EXPECT_FLOAT_EQ(at["gain"][2], 100 + 300 - 10);
  EXPECT_FLOAT_EQ(at["M"][0], 410);
  EXPECT_FLOAT_EQ(at["M"][2] - at["M"][0], 24);

  // Track 110..390: a press at 250 and a drag to 278 and 306.
  frame({250, 115}, true, draw);
  frame({278, 115}, true, draw);
  frame({306, 115}, true, draw);
  frame({306, 115}, false, draw);
  ASSERT_EQ(edits.size(), 4U) << edits.size();
  EXPECT_EQ(edits[0], (op::Op{op::GestureBegin{"gain local\u00b7mic"}}));
  EXPECT_EQ(edits[1], (op::Op{op::SetGain{"local\u00b7mic", zelmor_api::taper::gain_at(0.6F)}}));
  EXPECT_EQ(edits[2], (op::Op{op::SetGain{"local\u00b7mic", zelmor_api::taper::gain_at(0.7F)}}));
  EXPECT_EQ(edits[3], (op::Op{op::GestureEnd{true}}));
  // A click is one step, which the double click that may follow joins: the
  // gesture stays open while a second press could come, then closes.
  namespace taper = zelmor_api::taper;
  const auto idle = [&](int frames) {
    for (int i = 0; i < frames; ++i) frame({0, 0}, false, draw);
  };
  struct Click {
    std::vector<float> presses;  // where each press of the gesture lands
    std::vector<op::Op> then;
  };
  const std::vector<Click> clicks{
      {{390}, {op::GestureBegin{"gain local\u00b7mic"}, op::SetGain{"local\u00b7mic", taper::gain_at(1.0F)},
               op::GestureEnd{true}}},
      {{180, 180}, {op::GestureBegin{"gain local\u00b7mic"}, op::SetGain{"local\u00b7mic", taper::gain_at(0.25F)},
                    op::SetGain{"local\u00b7mic", 1.0F}, op::GestureEnd{true}}},
  };
  for (const auto& c : clicks) {
    SCOPED_TRACE(c.presses.front());
    gain = 0.5F;
    idle(30);
    edits.clear();
    for (const float x : c.presses) {
      frame({x, 115}, true, draw);
      frame({x, 115}, false, draw);
    }
    idle(30);
    EXPECT_EQ(edits, c.then);
  }
  // A press elsewhere on the track while a click's gesture is open closes it
  // first: two clicks apart are two steps.
  idle(30);
  edits.clear();
  frame({180, 115}, true, draw);
  frame({180, 115}, false, draw);
  frame({250, 115}, true, draw);
  frame({250, 115}, false, draw);
  idle(30);
  ASSERT_EQ(edits.size(), 6U);
  EXPECT_EQ(edits[2], (op::Op{op::GestureEnd{true}}));
  EXPECT_EQ(edits[3], (op::Op{op::GestureBegin{"gain local\u00b7mic"}}));

  // The mute button flips only the mute, both ways, named as it reads.
  edits.clear();
  const float m = (at["M"][0] + at["M"][2]) / 2;
  for (int i = 0; i < 2; ++i) {
    frame({m, 118}, true, draw);
    frame({m, 118}, false, draw);
  }
  op::UpdateInput mute;
  mute.input = "local\u00b7mic";
  mute.mute = true;
  op::UpdateInput unmute = mute;
  unmute.mute = false;
  EXPECT_EQ(edits, (std::vector<op::Op>{op::GestureBegin{"mute local\u00b7mic"}, mute, op::GestureEnd{true},
                                        op::GestureBegin{"unmute local\u00b7mic"}, unmute, op::GestureEnd{true}}));
}

TEST_F(KitTest, AwayWordsAreFittedInTheSmallRole) {
  const std::string text = "Studio Monitors isn't plugged in";
  const float small = kit::typeface::width(Type::Small, text);
  ASSERT_LT(small, kit::typeface::width(Type::Body, text));
  // Wide enough in the small role, though not in the body's: unchanged.
  EXPECT_EQ(kit::paint::fit_away(text, small + 0.5F), text);
  EXPECT_EQ(kit::paint::fit_away(text, kit::typeface::width(Type::Small, "Not plugged in")), "Not plugged in");
  EXPECT_EQ(kit::paint::fit_away(text, 5), text);
}

}  // namespace
