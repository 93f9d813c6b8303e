// The shader packs block of the Folders section: the packs the maker's web
// service offers and those installed here, an install or update with its
// progress, and removal from a row's context menu. The slow calls run on
// the window's fetch thread; the block collects their answers from slots.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ovanti-zelmor/gui/application/fetch/fetch.hpp"
#include "ovanti-zelmor/gui/application/op/op.hpp"
#include "ovanti-zelmor/gui/widgets/card/card.hpp"
#include "zelmor-api/shaders/library.hpp"

namespace zelmor::gui::shader_packs {

namespace za = zelmor_api;
using kit::Rect;
using za::shaders::ShaderPack;
using za::shaders::ShaderPackList;
using ListSlot = fetch::Slot<fetch::Outcome<ShaderPackList>>;
using InstallSlot = fetch::Slot<fetch::Outcome<ShaderPack>>;

struct Block {
  // The toolkit's frame number when the block was last drawn.
  std::optional<int> shown_last;
  std::optional<double> polled_at;
  std::optional<ShaderPackList> list;
  std::optional<ListSlot> pending;
  std::optional<std::pair<std::string, InstallSlot>> install;
  // Shown by the Settings page under the block.
  std::optional<std::string> error;
  // Asked of the toolkit this frame: draw again after this many seconds.
  std::optional<double> repaint_s;
  struct Rects {
    std::vector<std::pair<std::string, Rect>> rows, buttons;
  } rects;

  // Draws the block in `rect` and appends its edits; the frame number and
  // the time come from the toolkit.
  void ui(Rect rect, const card::Theme& theme, std::vector<op::Op>& ops);
  void listing(ListSlot slot);
  void installing(std::string name, InstallSlot slot);
  void removed(fetch::Outcome<ShaderPack> answer);
  void put(ShaderPack pack);

  // The steps of a frame before drawing, at frame `frame` and time `now_s`.
  void follow(int frame, double now_s, std::vector<op::Op>& ops);
};

std::string version_words(const ShaderPack& pack);
// The row's second line; it warns while the pack installs or has an error.
card::Words line(const ShaderPack& pack, bool installing);

}  // namespace zelmor::gui::shader_packs
