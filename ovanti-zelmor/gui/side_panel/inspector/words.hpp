// The inspector panel's words cut from the view: its mix pickers' labels and
// the state of a video channel that is gone.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ovanti-zelmor/gui/model/view/view.hpp"

namespace zelmor::gui::inspector {

// Each mix's name with a capital, in order.
std::vector<std::string> mix_labels(const std::vector<view::MixRow>& mixes);
std::vector<std::string> mix_labels(const std::vector<const view::MixRow*>& mixes);

// "Gone", or the channel's status with a capital.
std::string gone_words(std::optional<std::string> status);

}  // namespace zelmor::gui::inspector
