#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"

#include <fontconfig/fontconfig.h>
#include <imgui_freetype.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ovanti-base/file.hpp"
#include "ovanti-base/json.hpp"

#include "ovanti-zelmor/gui/widgets/kit/state.hpp"

namespace zelmor::gui::kit {

namespace detail {

namespace {
std::unordered_map<ImGuiContext*, State>& states() {
  static std::unordered_map<ImGuiContext*, State> all;
  return all;
}
}  // namespace

State& here() { return states()[ImGui::GetCurrentContext()]; }

void lacks(const ImFont* font, unsigned c) {
  // Control characters, the private-use stand-ins of typed text and what
  // lies beyond the toolkit's 16 bits (which its decoder reads as U+FFFD)
  // are never looked up: they stay the box.
  if (c < 0x20 || (c >= 0x7F && c < 0xA0) || (c >= 0xE000 && c <= 0xF8FF) || c >= 0xFFFD) return;
  if (font->FindGlyphNoFallback(static_cast<ImWchar>(c)) != nullptr) return;
  here().lacking.insert(static_cast<ImWchar>(c));
}

}  // namespace detail

namespace {

// Every range the window's texts use: Latin-1 and Latin Extended-A, Greek
// (Δ Σ), punctuation (– — … · •), arrows, − ∞ × ÷, ⌘ ⌥ ⏎ and ✓ ✗.
constexpr ImWchar kRanges[] = {0x0020, 0x017F, 0x0391, 0x03C9, 0x2010, 0x2044, 0x20AC, 0x20AC, 0x2190, 0x21FF,
                               0x2200, 0x2264, 0x2300, 0x23FF, 0x25A0, 0x25CF, 0x2713, 0x2718, 0};

// A character no face has is drawn as an empty box, as the faces draw a
// missing glyph (the toolkit's own choice would be "?"). The box is a glyph
// of each font under the first code after the ranges, one no face has.
constexpr ImWchar kBox = 0x2719;

// The box's size and place in a font of `size` points.
struct BoxShape {
  int width, height;
  float advance, top;
};
BoxShape box_shape(float size) {
  const int height = std::max(4, static_cast<int>(size * 0.7F + 0.5F));
  const int width = std::max(3, static_cast<int>(size * 0.45F + 0.5F));
  return {width, height, static_cast<float>(width) + std::max(2.0F, size * 0.15F), size * 0.8F - static_cast<float>(height)};
}

// Draws each box's outline into the atlas, one pixel wide.
void draw_boxes(ImFontAtlas* atlas, const std::vector<int>& rects) {
  if (atlas->TexPixelsAlpha8 == nullptr) return;
  for (const int index : rects) {
    const ImFontAtlasCustomRect* r = atlas->GetCustomRectByIndex(index);
    if (!r->IsPacked()) continue;
    for (int y = 0; y < r->Height; ++y)
      for (int x = 0; x < r->Width; ++x) {
        const bool edge = x == 0 || y == 0 || x == r->Width - 1 || y == r->Height - 1;
        atlas->TexPixelsAlpha8[(r->Y + y) * atlas->TexWidth + r->X + x] = edge ? 0xFF : 0x00;
      }
  }
}

}  // namespace

void install(const typeface::Definitions& fonts, const Palette& palette) {
  auto& state = detail::here();
  if (!state.fonts_installed) {
    ImGuiIO& io = ImGui::GetIO();
    ImFontAtlas* atlas = io.Fonts;
    atlas->Clear();
    atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    const auto face_of = [&](std::string_view family) -> const typeface::Face* {
      for (const auto& face : fonts.faces)
        if (face.family == family) return &face;
      return nullptr;
    };
    const auto add = [&](std::string_view family, float size) -> ImFont* {
      const typeface::Face* face = face_of(family);
      ImFontConfig config;
      // Read in place: the files are the program's own constant data.
      config.FontDataOwnedByAtlas = false;
      config.OversampleH = 1;
      config.PixelSnapH = true;
      ImFont* font = nullptr;
      if (face != nullptr) {
        std::snprintf(config.Name, sizeof config.Name, "%.*s %.0f", static_cast<int>(family.size()), family.data(),
                      size);
        font = atlas->AddFontFromMemoryTTF(const_cast<std::uint8_t*>(face->data.data()),
                                           static_cast<int>(face->data.size()), size, &config, kRanges);
      }
      if (!fonts.fallback.empty()) {
        ImFontConfig merge;
        merge.FontDataOwnedByAtlas = false;
        merge.MergeMode = font != nullptr;
        merge.OversampleH = 1;
        ImFont* f = atlas->AddFontFromMemoryTTF(const_cast<std::uint8_t*>(fonts.fallback.data()),
                                               static_cast<int>(fonts.fallback.size()), size, &merge, kRanges);
        if (font == nullptr) font = f;
      }
      // Then the faces the system lent, each for the characters it was
      // found for.
      for (auto& lent : state.lent) {
        if (font == nullptr) break;
        ImFontConfig merge;
        merge.FontDataOwnedByAtlas = false;
        merge.MergeMode = true;
        merge.OversampleH = 1;
        merge.FontNo = lent.index;
        atlas->AddFontFromMemoryTTF(lent.data.data(), static_cast<int>(lent.data.size()), size, &merge,
                                    lent.ranges.data());
      }
      return font;
    };
    // The first font is the toolkit's default: text without a role.
    const std::string base = fonts.as_default && !fonts.proportional.empty() ? fonts.proportional.front() : "inter";
    std::vector<std::pair<ImFont*, float>> made;
    made.emplace_back(add(base, typeface::font(Type::Body).size), typeface::font(Type::Body).size);
    for (int t = 0; t < kTypes; ++t) {
      const auto f = typeface::font(static_cast<Type>(t));
      state.fonts[static_cast<std::size_t>(t)] = add(f.family, f.size);
      made.emplace_back(state.fonts[static_cast<std::size_t>(t)], f.size);
    }
    std::vector<int> boxes;
    for (const auto& [font, size] : made) {
      if (font == nullptr) continue;
      const BoxShape b = box_shape(size);
      boxes.push_back(atlas->AddCustomRectFontGlyph(font, kBox, b.width, b.height, b.advance, ImVec2(1, b.top)));
    }
    atlas->Build();
    // The toolkit's pixels are made from these, before it uploads them.
    draw_boxes(atlas, boxes);
    for (const auto& [font, size] : made) {
      if (font == nullptr) continue;
      font->FallbackChar = kBox;
      font->BuildLookupTable();
    }
    state.fonts_installed = true;
    if (!state.definitions || &*state.definitions != &fonts) state.definitions = fonts;
  }
  palette.install();
}

namespace {

// The file and face index of a system face that has `c`, by the system's
// font configuration; none when no face has it.
std::optional<std::pair<std::string, int>> face_with(char32_t c) {
  if (FcInit() == FcFalse) return std::nullopt;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
  FcCharSet* wanted = FcCharSetCreate();
  FcCharSetAddChar(wanted, static_cast<FcChar32>(c));
  FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  std::optional<std::pair<std::string, int>> found;
  FcCharSet* has = nullptr;
  FcChar8* file = nullptr;
  int index = 0;
  if (match != nullptr && FcPatternGetCharSet(match, FC_CHARSET, 0, &has) == FcResultMatch &&
      FcCharSetHasChar(has, static_cast<FcChar32>(c)) == FcTrue &&
      FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
    if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
    found.emplace(reinterpret_cast<const char*>(file), index);
  }
  if (match != nullptr) FcPatternDestroy(match);
  FcCharSetDestroy(wanted);
  FcPatternDestroy(pattern);
  return found;
}

}  // namespace

bool lend_faces() {
  if (ImGui::GetCurrentContext() == nullptr) return false;
  auto& state = detail::here();
  if (!state.fonts_installed || !state.definitions) return false;
  std::map<std::pair<std::string, int>, std::vector<ImWchar>> found;
  for (const ImWchar c : state.lacking)
    if (state.looked_up.insert(c).second)
      if (auto face = face_with(c)) found[*face].push_back(c);
  state.lacking.clear();
  if (found.empty()) return false;
  for (auto& [face, chars] : found) {
    auto lent = std::find_if(state.lent.begin(), state.lent.end(),
                             [&](const auto& l) { return l.file == face.first && l.index == face.second; });
    if (lent == state.lent.end()) {
      auto bytes = ovanti_base::read_all(face.first);
      if (!bytes) continue;
      state.lent.push_back({face.first, face.second, std::vector<std::uint8_t>(bytes->begin(), bytes->end()), {}});
      lent = std::prev(state.lent.end());
    }
    if (!lent->ranges.empty()) lent->ranges.pop_back();
    for (const ImWchar c : chars) lent->ranges.insert(lent->ranges.end(), {c, c});
    lent->ranges.push_back(0);
  }
  state.fonts_installed = false;
  install(*state.definitions, Palette::installed());
  return true;
}

void forget(ImGuiContext* context) { detail::states().erase(context); }

namespace marks {

namespace {
nlohmann::json list(const std::vector<detail::Named>& items, const char* key) {
  const float s = ImGui::GetIO().DisplayFramebufferScale.x > 0 ? ImGui::GetIO().DisplayFramebufferScale.x : 1;
  auto out = nlohmann::json::array();
  for (const auto& item : items)
    out.push_back({{key, item.name}, {"rect", {item.rect.min.x * s, item.rect.min.y * s, item.rect.max.x * s, item.rect.max.y * s}}});
  return out;
}
}  // namespace

void mark(std::string_view id, Rect r) {
  const Rect shown = r.clipped(detail::visible());
  if (shown.empty()) return;
  detail::here().marks.push_back({std::string(id), shown});
}

void record(std::string_view name, Rect r) { detail::here().rects.push_back({std::string(name), r}); }

std::string line() {
  const auto& state = detail::here();
  const nlohmann::json j = {{"frame", state.frame},
                            {"inspector-marks", list(state.marks, "id")},
                            {"rects", list(state.rects, "name")},
                            {"texts", list(state.texts, "text")}};
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void end_frame(bool write) {
  auto& state = detail::here();
  if (write) {
    const char* path = std::getenv("ZELMOR_UI_MARKS");
    if (path != nullptr && *path != '\0') {
      if (std::FILE* file = std::fopen(path, "a")) {
        const std::string l = line() + "\n";
        std::fwrite(l.data(), 1, l.size(), file);
        std::fclose(file);
      }
    }
  }
  ++state.frame;
  state.marks.clear();
  state.rects.clear();
  state.texts.clear();
}

}  // namespace marks

bool drag_began() {
  const ImGuiID id = ImGui::GetItemID();
  ImGuiStorage* kept = ImGui::GetStateStorage();
  const bool dragging = ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left);
  const bool was = kept->GetBool(id, false);
  if (dragging != was) kept->SetBool(id, dragging);
  return dragging && !was;
}

namespace layers {

void front() {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  // In their own order: a menu opened from a menu stays over it, and a
  // tooltip over the menu it explains.
  for (const ImGuiWindowFlags kind : {ImGuiWindowFlags_Popup, ImGuiWindowFlags_Tooltip}) {
    std::vector<ImGuiWindow*> over;
    for (ImGuiWindow* w : g.Windows)
      if ((w->Flags & kind) != 0 && (w->Flags & ImGuiWindowFlags_ChildWindow) == 0) over.push_back(w);
    for (ImGuiWindow* w : over) ImGui::BringWindowToDisplayFront(w);
  }
}

bool escape_closes_menu() {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  ImGuiIO& io = ImGui::GetIO();
  const int key = ImGui::GetKeyIndex(ImGuiKey_Escape);
  if (g.OpenPopupStack.empty() || io.WantTextInput || key < 0 || key >= IM_ARRAYSIZE(io.KeysDown) ||
      !ImGui::IsKeyPressed(key, false))
    return false;
  ImGui::ClosePopupToLevel(g.OpenPopupStack.Size - 1, true);
  io.KeysDown[key] = false;
  io.KeysDownDuration[key] = -1.0F;
  return true;
}

bool popup_below(const char* id, Rect under) {
  // The popup's window as the toolkit names it, and its size as last drawn:
  // a popup is measured on a first frame it does not show.
  char name[24];
  ImFormatString(name, IM_ARRAYSIZE(name), "##Popup_%08x", ImGui::GetID(id));
  const ImGuiViewport* view = ImGui::GetMainViewport();
  const float right = view->WorkPos.x + view->WorkSize.x - 4;
  float x = under.min.x;
  if (const ImGuiWindow* w = ImGui::FindWindowByName(name); w != nullptr && x + w->Size.x > right)
    x = std::max(view->WorkPos.x + 4, right - w->Size.x);
  ImGui::SetNextWindowPos(ImVec2(x, under.max.y + 4));
  if (!ImGui::BeginPopup(id)) return false;
  const ImVec2 at = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  marks::mark(id, {{at.x, at.y}, {at.x + size.x, at.y + size.y}});
  return true;
}

}  // namespace layers
}  // namespace zelmor::gui::kit
