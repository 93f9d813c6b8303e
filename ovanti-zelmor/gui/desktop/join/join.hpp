// The question a link from outside the window raises before anything
// happens: a join link the window cannot read is refused in a small modal
// dialog that says why; one it can read is handed back for the page to open.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"
#include "ovanti-zelmor/mesh/join_link/join_link.hpp"

namespace zelmor::gui::join {

// What the dialog's buttons did this frame.
struct Dialog {
  bool clicked = false;
  std::size_t button = 0;  // the label's index in the list
  std::vector<kit::Rect> buttons;
};

// The kit's small modal dialog, centred in the window, marked under `id`;
// its buttons laid right to left, the last label the primary button.
Dialog dialog(std::string_view id, std::string_view title, std::string_view body,
              std::span<const std::string_view> labels);

// The reason as the dialog shows it: its first letter upper-cased.
std::string sentence(std::string_view reason);

class JoinAsk {
 public:
  struct Refusal {
    std::string title;
    std::string reason;
    bool operator==(const Refusal&) const = default;
  };

  // Reads a join link; a link it cannot read is refused with the reader's
  // reason and nothing comes back.
  std::optional<join_link::Invite> open(std::string_view link);
  void refuse(std::string title, std::string_view reason);
  void close() { refusal_.reset(); }
  const std::optional<Refusal>& refusal() const { return refusal_; }
  // Draws the refusal while there is one; its button closes it.
  void ui();

 private:
  std::optional<Refusal> refusal_;
};

}  // namespace zelmor::gui::join
