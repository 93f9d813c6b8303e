/*
 * Keeps one State for each ImGui context and looks it up through the current context. Installing
 * fills that state's fonts once and applies the palette on each call. While a frame is drawn,
 * marks and named rectangles collect in the same state; ending the frame can write them out as one
 * JSON line, then empties the lists for the next frame.
 */
#include "ovanti-zelmor/gui/kit/kit.hpp"

#include <imgui_freetype.h>

#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "ovanti-base/json.hpp"

#include "ovanti-zelmor/gui/kit/state.hpp"

namespace zelmor::gui::kit {

namespace detail {

namespace {
// Built on first use. References to a State stay valid when other contexts are added, because the
// map keeps its elements in place; erasing an entry ends them.
std::unordered_map<ImGuiContext*, State>& states() {
  static std::unordered_map<ImGuiContext*, State> all;
  return all;
}
}  // namespace

// Creates an empty State the first time a context is seen. The right context must be current, or
// the state of another one is read and changed.
State& here() { return states()[ImGui::GetCurrentContext()]; }

}  // namespace detail

namespace {

// Every range the window's texts use: Latin-1 and Latin Extended-A, Greek
// (Δ Σ), punctuation (– — … · •), arrows, − ∞ × ÷, ⌘ ⌥ ⏎ and ✓ ✗.
constexpr ImWchar kRanges[] = {0x0020, 0x017F, 0x0391, 0x03C9, 0x2010, 0x2044, 0x20AC, 0x20AC, 0x2190, 0x21FF,
                               0x2200, 0x2264, 0x2300, 0x23FF, 0x25A0, 0x25CF, 0x2713, 0x2718, 0};

}  // namespace

void install(const typeface::Definitions& fonts, const Palette& palette) {
  auto& state = detail::here();
  if (!state.fonts_installed) {
    ImGuiIO& io = ImGui::GetIO();
    ImFontAtlas* atlas = io.Fonts;
    // Removes fonts added before, so ImFont pointers taken from this atlas earlier are no longer
    // valid.
    atlas->Clear();
    atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    const auto face_of = [&](std::string_view family) -> const typeface::Face* {
      for (const auto& face : fonts.faces)
        if (face.family == family) return &face;
      return nullptr;
    };
    // Adds one font at one size: the family's own face first, then the fallback face merged in for
    // characters the first one lacks. If the family is unknown the fallback becomes the font
    // itself; with neither, the result is null.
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
        // Merging adds glyphs to the font added just before, so it is only right when the family's
        // face was added in this call.
        merge.MergeMode = font != nullptr;
        merge.OversampleH = 1;
        ImFont* f = atlas->AddFontFromMemoryTTF(const_cast<std::uint8_t*>(fonts.fallback.data()),
                                               static_cast<int>(fonts.fallback.size()), size, &merge, kRanges);
        if (font == nullptr) font = f;
      }
      return font;
    };
    // The first font is the toolkit's default: text without a role.
    const std::string base = fonts.as_default && !fonts.proportional.empty() ? fonts.proportional.front() : "inter";
    add(base, typeface::font(Type::Body).size);
    // The roles are cast from 0 to kTypes - 1, so the values of Type must be contiguous and start
    // at zero.
    for (int t = 0; t < kTypes; ++t) {
      const auto f = typeface::font(static_cast<Type>(t));
      state.fonts[static_cast<std::size_t>(t)] = add(f.family, f.size);
    }
    atlas->Build();
    state.fonts_installed = true;
  }
  // Outside the guard, so a changed palette takes effect without building the fonts again.
  palette.install();
}

// A later context may get the same address; a leftover entry would make install skip its fonts.
void forget(ImGuiContext* context) { detail::states().erase(context); }

namespace marks {

namespace {
nlohmann::json list(const std::vector<detail::Named>& items, const char* key) {
  // Rectangles are written in framebuffer pixels: at scale 2, x = 10 becomes 20. A scale of zero
  // counts as 1, or every rectangle would collapse to a point.
  const float s = ImGui::GetIO().DisplayFramebufferScale.x > 0 ? ImGui::GetIO().DisplayFramebufferScale.x : 1;
  auto out = nlohmann::json::array();
  for (const auto& item : items)
    out.push_back({{key, item.name}, {"rect", {item.rect.min.x * s, item.rect.min.y * s, item.rect.max.x * s, item.rect.max.y * s}}});
  return out;
}
}  // namespace

void mark(std::string_view id, Rect r) {
  // Only the visible part is kept: a control from y 0 to 100 in a region ending at 60 is recorded
  // as 0 to 60, so its centre can be clicked.
  const Rect shown = r.clipped(detail::visible());
  if (shown.empty()) return;
  detail::here().marks.push_back({std::string(id), shown});
}

// Not clipped, unlike a mark, so a rectangle scrolled out of view is still recorded.
void record(std::string_view name, Rect r) { detail::here().rects.push_back({std::string(name), r}); }

std::string line() {
  const auto& state = detail::here();
  const nlohmann::json j = {{"frame", state.frame},
                            {"inspector-marks", list(state.marks, "id")},
                            {"rects", list(state.rects, "name")},
                            {"texts", list(state.texts, "text")}};
  // The indent of -1 keeps the JSON on one line. Invalid UTF-8 in a drawn text is replaced, where
  // the default handler would throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void end_frame(bool write) {
  auto& state = detail::here();
  if (write) {
    // An unset or empty variable, or a file that can't be opened, skips the writing without an
    // error; the record is still reset below.
    const char* path = std::getenv("ZELMOR_UI_MARKS");
    if (path != nullptr && *path != '\0') {
      if (std::FILE* file = std::fopen(path, "a")) {
        const std::string l = line() + "\n";
        std::fwrite(l.data(), 1, l.size(), file);
        std::fclose(file);
      }
    }
  }
  // Counted after the line is written, so the first frame keeps the counter's starting value. The
  // lists are emptied even when nothing was written, or they would grow and mix frames.
  ++state.frame;
  state.marks.clear();
  state.rects.clear();
  state.texts.clear();
}

}  // namespace marks
}  // namespace zelmor::gui::kit
