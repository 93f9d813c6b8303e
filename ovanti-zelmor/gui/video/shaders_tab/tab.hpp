// The Shaders tab: every look of every video mix with how it runs, and the
// chosen look's source in the code editor, saved only after the hub checked
// that it compiles.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ovanti-zelmor/gui/main_page/frame/frame.hpp"
#include "ovanti-zelmor/gui/model/rename/renaming.hpp"
#include "ovanti-zelmor/gui/video/shaders_tab/source.hpp"

namespace zelmor::gui::shaders_tab {

// How a look runs, in the chains panel's words.
struct Runs {
  enum class Tone : std::uint8_t { muted, on, error };
  std::string text;
  Tone tone = Tone::muted;
  static Runs words(const view::View& view, const SlotKey& key);
  bool operator==(const Runs&) const = default;
};

// Every look's key, mix by mix in view order, look by look in chain order.
std::vector<SlotKey> slot_keys(const view::View& view);

struct ShadersTab {
  std::optional<SlotKey> chosen;
  std::vector<SlotKey> keys;
  std::optional<rename::Renaming> renaming;
  // Set by the application object when a rename made here failed.
  std::optional<std::string> error;
  std::map<SlotKey, Buffer> buffers;

  // Keeps buffers and the chosen slot on a look whose name changed.
  void follow(const std::vector<SlotKey>& now);
  std::optional<SlotKey> open(const view::View& view) const;
  // The key's buffer, opened (or reopened on a new path while clean) as
  // needed; null when the view has no such look.
  Buffer* buffer(const view::View& view, const SlotKey& key);
  // Looks at the chosen slot's file; whether to repaint.
  bool look();
  // The edited text to check, for an editable buffer.
  std::optional<std::string> source(const SlotKey& key) const;
  void checked(const SlotKey& key, const Answer& answer);
};

// Whether Apply may be pressed for the buffer.
bool can_apply(const Buffer& buffer);

// The tab's body, in `frame.rect`; ⌘S is taken from the keyboard here.
void body(ShadersTab& tab, const frame::Frame& frame);

// The code editor: the gutter, then the field over the coloured text.
// Whether the text changed.
bool editor(Buffer& buffer, const SlotKey& key, const kit::Palette& palette, kit::Rect rect);

}  // namespace zelmor::gui::shaders_tab
