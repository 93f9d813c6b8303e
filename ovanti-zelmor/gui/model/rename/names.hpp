// The names a page's remembered selections follow across a new view.
#pragma once

#include <string>
#include <vector>

#include "ovanti-zelmor/gui/model/view/view.hpp"

namespace zelmor::gui::rename {

struct Names {
  std::vector<std::string> channels;       // every channel row, in row order
  std::vector<std::string> outputs;        // the Outputs column's rows, in its order
  std::vector<std::string> video_outputs;
  std::vector<std::string> video_mixes;
  std::vector<std::string> mixes;          // the audio mixes
  bool operator==(const Names&) const = default;

  static Names of(const view::View& view);
};

}  // namespace zelmor::gui::rename
