// What the window says of the configuration files the hub set aside,
// repaired or read without some keys as it started, and the small notice
// where NDI is offered while its runtime is missing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-zelmor/gui/application/op/op.hpp"
#include "ovanti-zelmor/gui/model/view/view.hpp"
#include "ovanti-zelmor/gui/model/view/words.hpp"
#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tokens.hpp"

namespace zelmor::gui::page {

namespace set_aside {

using zelmor_api::state::Ignored;
using zelmor_api::state::SetAside;

using gui::set_aside::file_name;
using gui::set_aside::problem_words;
// The path with the home folder as "~", only where the home folder ends at
// a path boundary.
std::string shorter(std::string_view path);
// The dropped rows to show: at most 8 lines, the eighth "…" when cut.
std::vector<std::string> dropped_lines(const SetAside& record);

// One file's entry in the notice.
struct Row {
  std::string path;
  std::string second;
  std::string details;
  std::string explanation;
  std::vector<std::string> dropped;
  bool repaired = false;
  bool ignored = false;
  // An entry of the file was left out; the file is where it was.
  bool left_out = false;
  bool operator==(const Row&) const = default;
};
Row ignored_row(const Ignored& record);
Row set_aside_row(const SetAside& record);

// The notice's title and intro for what the view lists.
struct Words {
  std::string title;
  std::string intro;
  bool operator==(const Words&) const = default;
};
Words words(const std::vector<SetAside>& set_aside);
// The rows, set-aside files first, and the height a row takes.
std::vector<Row> rows(const view::View& view);
float row_height(const Row& row);

}  // namespace set_aside

// The modal notice over the page; one per window.
struct Notice {
  bool open = false;
  bool opened_once = false;
  kit::Rect card;
  kit::Rect ok;

  // Opens once, on the first view that lists a file set aside.
  void follow(const view::View& view);
  // Draws the notice while open and the view lists anything to say.
  void ui(const view::View& view, std::vector<op::Op>& pending);
  bool operator==(const Notice&) const = default;
};


}  // namespace zelmor::gui::page
