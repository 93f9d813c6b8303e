/*
 * Turns mix names and a channel's status into words for the inspector by giving each a capital.
 */
#include "ovanti-zelmor/gui/side_panel/inspector/words.hpp"

#include "ovanti-zelmor/gui/model/view/words.hpp"

namespace zelmor::gui::inspector {

std::vector<std::string> mix_labels(const std::vector<view::MixRow>& mixes) {
  std::vector<std::string> out;
  out.reserve(mixes.size());
  for (const auto& mix : mixes) out.push_back(view::capital(mix.name));
  return out;
}

// The rows are dereferenced without a test, so none of the pointers may be null; labels keep the
// order given.
std::vector<std::string> mix_labels(const std::vector<const view::MixRow*>& mixes) {
  std::vector<std::string> out;
  out.reserve(mixes.size());
  for (const auto* mix : mixes) out.push_back(view::capital(mix->name));
  return out;
}

std::string gone_words(std::optional<std::string> status) { return status ? view::capital(*status) : "Gone"; }

}  // namespace zelmor::gui::inspector
